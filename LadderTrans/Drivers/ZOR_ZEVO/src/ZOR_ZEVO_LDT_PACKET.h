// Controller requests and replies as they lie in the transfer buffer.
// Builders fill the request part of the buffer; readers look at the reply
// part, never past the reply length the host stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vexa/bytes.hpp"

namespace zevo {

// Transfer buffer layout.
inline constexpr std::size_t kTransferBufferSize = 4108;
inline constexpr std::size_t kReplyLengthOffset = 4;
inline constexpr std::size_t kRequestLengthOffset = 6;
inline constexpr std::size_t kRequestOffset = 8;
inline constexpr std::size_t kRequestMax = 2040;
inline constexpr std::size_t kReplyOffset = 2056;
inline constexpr std::size_t kReplyMax = 2048;
inline constexpr std::size_t kReplyErrorOffset = 4104;

// Command bytes (p[0]).
enum : uint8_t {
    kCmdSourceRead = 0x10,
    kCmdSourceWrite = 0x11,
    kCmdRegRead = 0x14,
    kCmdRegWrite = 0x15,
    kCmdCpuControl = 0x18,
    kCmdLoadControl = 0x1A,
    kCmdTableRead = 0x1E,
    kCmdTableWrite = 0x1F,
    kCmdPlcInfo = 0x20,
    kCmdBinRead = 0x58,
    kCmdBinWrite = 0x59,
};

inline constexpr uint8_t kReplyBusy = 0x9B;
inline constexpr std::size_t kNameMax = 8;
inline constexpr std::size_t kPlcInfoSize = 16;
inline constexpr std::size_t kBinInfoSize = 16;

// Register kinds.
enum : uint8_t { kRegS = 0, kRegI = 1, kRegO = 2, kRegM = 3, kRegD = 5, kRegC = 7 };

// Bin file identifiers.
inline constexpr uint16_t kBinIdCtd = 0x1110;
inline constexpr uint16_t kBinIdCfd = 0x1111;

using DwgCode = std::array<uint8_t, 3>;

// The driver's transfer buffer as the span the builders and readers take.
inline vexa::MutableByteSpan TransferSpan(uint8_t* buffer)
{
    return buffer ? vexa::MutableByteSpan(reinterpret_cast<std::byte*>(buffer), kTransferBufferSize)  // NOLINT
                  : vexa::MutableByteSpan{};
}

// --- request builders ----------------------------------------------------
// Each fills the buffer (at least kTransferBufferSize bytes) and returns true,
// or returns false and leaves the request unusable: a name over 8 characters,
// data that cannot fit the request area, or a buffer too small.

bool CreateSourceFileReadPacket(vexa::MutableByteSpan buf, uint8_t block, uint8_t fileType, std::string_view name);
bool CreateSourceFileWritePacket(vexa::MutableByteSpan buf, uint8_t block, uint8_t fileType, std::string_view name,
                                 uint32_t fileSize, vexa::ByteSpan data, bool writeFlag);
// Whose registers a request names: a function's local ones by its name, a
// drawing's by its code, the register areas by neither.
struct RegOwner {
    std::string_view name = "";
    DwgCode dwg{};
};
inline RegOwner LocalRegOwner(bool local, bool function, std::string_view name, const DwgCode& dwg)
{
    if (!local)
        return {};
    return function ? RegOwner{name, {}} : RegOwner{"", dwg};
}
// `name` empty for registers that belong to no function; `dwg` zero unless drawing-local.
// Start addresses and counts beyond 16 bits are refused.
bool CreateRegReadPacket(vexa::MutableByteSpan buf, std::string_view name, const DwgCode& dwg, uint8_t kind,
                         uint32_t start, uint32_t count);
// `values` holds count 16-bit little-endian registers (2 x count bytes).
bool CreateRegWritePacket(vexa::MutableByteSpan buf, std::string_view name, const DwgCode& dwg, uint8_t kind,
                          uint32_t start, vexa::ByteSpan values);
bool CreateCpuControlPacket(vexa::MutableByteSpan buf, bool run);
bool CreateLoadControlPacket(vexa::MutableByteSpan buf, bool open);
bool CreateLoadControlPacket(vexa::MutableByteSpan buf, uint8_t operation, uint8_t phase);

struct TableWindow {
    uint32_t firstRow = 0;
    uint32_t firstCol = 0;
    uint32_t lastRow = 0;
    uint32_t lastCol = 0;
};

bool CreateTableDataFileReadPacket(vexa::MutableByteSpan buf, std::string_view table, const TableWindow& w);
bool CreateTableDataFileWritePacket(vexa::MutableByteSpan buf, std::string_view table, const TableWindow& w,
                                    vexa::ByteSpan data);
bool CreatePlcInfoPacket(vexa::MutableByteSpan buf);
bool CreateStatusCheckPacket(vexa::MutableByteSpan buf);
bool CreateBinFileReadPacket(vexa::MutableByteSpan buf, uint8_t block, std::string_view name, uint8_t partsRemaining,
                             uint16_t fileId);
// First block of a part: the file information block, then data.
bool CreateBinFileWritePacket(vexa::MutableByteSpan buf, uint8_t block, std::string_view name, uint8_t partsRemaining,
                              uint16_t fileId, uint32_t partSize, uint32_t streamRemaining, vexa::ByteSpan data);
// Later blocks of a part: data only.
bool CreateBinFileWritePacket(vexa::MutableByteSpan buf, uint8_t block, std::string_view name,
                              uint32_t streamRemaining, vexa::ByteSpan data);

// Sets bit 7 of p[0] before the unchanged request is sent again after a busy reply.
void MarkBusyRetry(vexa::MutableByteSpan buf);
// The request payload p[] as built (bounded by the request length field).
vexa::ByteSpan RequestPayload(vexa::ByteSpan buf);

// --- replies ---------------------------------------------------------------

uint16_t ReplyLength(vexa::ByteSpan buf);
// r[], bounded by both the reply length and the reply area.
vexa::ByteSpan ReplyPayload(vexa::ByteSpan buf);
// Computes the reply error code from the reply and stores it at offset 4104.
uint8_t ComputeReplyError(vexa::MutableByteSpan buf);
uint8_t GetReplyError(vexa::ByteSpan buf);
// r[1]: blocks still to come (source and bin file reads).
uint8_t ReplyBlocksRemaining(vexa::ByteSpan buf);
// Bytes from r[from] to the end of the reply; empty when the reply is shorter.
vexa::ByteSpan ReplyData(vexa::ByteSpan buf, std::size_t from);
// r[26..27] of a status check reply; false when the reply is too short.
bool ReplyStatusWord(vexa::ByteSpan buf, uint16_t& word);

struct BinInfo {
    uint8_t partsRemaining = 0;
    uint32_t partSize = 0;
    uint16_t fileId = 0;
};
// The file information block at r[16..31] of the first reply of a part.
bool ReplyBinInfo(vexa::ByteSpan buf, BinInfo& info);

// --- lookups -----------------------------------------------------------------

// File-type code of a source file from its folder ("PRG/TDEF/") and name.
uint8_t GetFileType(std::string_view folder, std::string_view name);
// Bin file identifier from the extension (".CTD", ".CFD"), letter case ignored.
uint16_t GetBinFileId(std::string_view ext);
// Write flag of a source file write: 0 for ".CTG" and ".CFG", 1 otherwise.
bool GetWriteFlag(std::string_view ext);

// Register counts of the controller, as read from "$PCDEF" record 1000H:
// payload offsets 80H, 82H, 84H, 86H, 8AH, 8EH, A7H, ABH.
struct RegCounts {
    std::array<uint16_t, 8> v{};
};
inline constexpr std::array<std::size_t, 8> kPcDefCountOffsets = {0x80, 0x82, 0x84, 0x86, 0x8A, 0x8E, 0xA7, 0xAB};
// Reads the counts bytewise; false when the payload is too short.
bool ReadRegCounts(vexa::ByteSpan pcdefPayload, RegCounts& out);

std::string_view GetRegFileName(uint8_t kind);
uint16_t GetRegPktId(uint8_t kind);
uint32_t GetRegDataCount(uint8_t kind, const RegCounts& counts);
// First of the two counts of I and O registers; 0 for other kinds.
uint32_t GetRegBoundary(uint8_t kind, const RegCounts& counts);

}  // namespace zevo
