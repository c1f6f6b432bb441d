/*
 * Builds controller requests in the request area of a fixed-size transfer buffer and reads replies
 * from its reply area. Every builder goes through begin_request, directly or via another builder.
 * begin_request checks sizes, zeroes the bytes it claims, writes the common 16-byte head and
 * stores the request length in the buffer. Small writers then fill the command-specific fields
 * from p[16] on. Reply readers clamp to both the stored reply length and the reply area.
 * ComputeReplyError saves its code in the buffer for later GetReplyError calls. Lookup functions
 * map folders, extensions and register kinds to the codes the requests carry.
 */
#include "ZOR_ZEVO_LDT_PACKET.h"

#include <algorithm>
#include <cstring>

#include "LdTransIf.h"

namespace zevo {

// Ties this file's layout constants to the host's LDT_XFER values, so a mismatch fails to compile
// instead of misplacing bytes.
static_assert(kTransferBufferSize == LDT_XFER_SIZE && kReplyLengthOffset == LDT_XFER_REPLY_LEN &&
              kRequestLengthOffset == LDT_XFER_REQUEST_LEN && kRequestOffset == LDT_XFER_REQUEST &&
              kRequestMax == LDT_XFER_REQUEST_MAX && kReplyOffset == LDT_XFER_REPLY &&
              kReplyMax == LDT_XFER_REPLY_MAX && kReplyErrorOffset == LDT_XFER_REPLY_ERROR);

namespace {

using vexa::ByteSpan;
using vexa::MutableByteSpan;

// Written to p[2] of every request.
constexpr uint8_t kFixed7 = 7;
constexpr std::size_t kHeadSize = 16;  // p[0..15], common to every request

// Folds only a-z to upper case; other bytes must match exactly, and so must the lengths.
bool ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}

bool ascii_istarts(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && ascii_iequal(s.substr(0, prefix.size()), prefix);
}

// Writes the common 16 bytes and the request length; zeroes the whole
// request area it claims. Returns the request payload span, empty on refusal.
MutableByteSpan begin_request(MutableByteSpan buf, uint8_t cmd, uint8_t block, uint8_t typeByte,
                              std::string_view name, uint32_t param, std::size_t length)
{
    // Refuses a buffer smaller than the whole layout, a name over 8 characters, or a length
    // outside 16..2040. Callers treat the empty span as failure.
    if (buf.size() < kTransferBufferSize || name.size() > kNameMax || length > kRequestMax || length < kHeadSize)
        return {};
    MutableByteSpan p = buf.subspan(kRequestOffset, length);
    // Zeroing pads names shorter than 8 in p[4..11], and leaves every field a caller does not
    // write at 0.
    std::fill(p.begin(), p.end(), std::byte{0});
    p[0] = std::byte{cmd};
    p[1] = std::byte{block};
    p[2] = std::byte{kFixed7};
    p[3] = std::byte{typeByte};
    if (!name.empty()) std::memcpy(p.data() + 4, name.data(), name.size());
    // The 32-bit parameter occupies p[12..15]; CreateSourceFileWritePacket later overwrites
    // p[12..14].
    vexa::store_le32(p, 12, param);
    // The length lives in the buffer header at offset 6, not in p; RequestPayload reads it back
    // from there.
    vexa::store_le16(buf, kRequestLengthOffset, static_cast<uint16_t>(length));
    return p;
}

// Layout: kind in p[16], 0x10 in p[17], start in p[18..19], the three code bytes in p[20..22], 0
// in p[23] and count in p[24..25]. That is 26 bytes, the length both register builders use.
void put_reg_block(MutableByteSpan p, uint8_t kind, uint16_t start, const DwgCode& dwg, uint16_t count)
{
    p[16] = std::byte{kind};
    p[17] = std::byte{0x10};
    vexa::store_le16(p, 18, start);
    p[20] = std::byte{dwg[0]};
    p[21] = std::byte{dwg[1]};
    p[22] = std::byte{dwg[2]};
    p[23] = std::byte{0};
    vexa::store_le16(p, 24, count);
}

// The table name fills p[16..23], and callers limit it to kNameMax. The four 32-bit window bounds
// follow at p[24..39], which makes a 40-byte request.
void put_window(MutableByteSpan p, std::string_view table, const TableWindow& w)
{
    if (!table.empty()) std::memcpy(p.data() + 16, table.data(), table.size());
    vexa::store_le32(p, 24, w.firstRow);
    vexa::store_le32(p, 28, w.firstCol);
    vexa::store_le32(p, 32, w.lastRow);
    vexa::store_le32(p, 36, w.lastCol);
}

// The file information block at p[16..31]; p[19..21] and p[28..31] stay zero from begin_request.
void put_bin_info(MutableByteSpan p, uint8_t partsRemaining, uint32_t partSize, uint16_t fileId)
{
    p[16] = std::byte{1};
    p[17] = std::byte{1};
    p[18] = std::byte{partsRemaining};
    vexa::store_le32(p, 22, partSize);
    vexa::store_le16(p, 26, fileId);
}

void put_data(MutableByteSpan p, std::size_t at, ByteSpan data)
{
    if (!data.empty()) std::memcpy(p.data() + at, data.data(), data.size());
}

}  // namespace

bool CreateSourceFileReadPacket(MutableByteSpan buf, uint8_t block, uint8_t fileType, std::string_view name)
{
    // The type byte is 0x10 plus the low nibble of fileType. For example, type 5 gives 0x15, and
    // the 15 that GetFileType returns for C folders gives 0x1F.
    auto p = begin_request(buf, kCmdSourceRead, block, static_cast<uint8_t>(0x10 + (fileType & 0x0F)), name, 0, 16);
    return !p.empty();
}

bool CreateSourceFileWritePacket(MutableByteSpan buf, uint8_t block, uint8_t fileType, std::string_view name,
                                 uint32_t fileSize, ByteSpan data, bool writeFlag)
{
    // Keeps head plus data within kRequestMax, so at most 2024 data bytes.
    if (data.size() > kRequestMax - kHeadSize) return false;
    auto p = begin_request(buf, kCmdSourceWrite, block, static_cast<uint8_t>(0x10 + (fileType & 0x0F)), name, 0,
                           kHeadSize + data.size());
    if (p.empty()) return false;
    // Only the low 16 bits of the size are stored. For example, 0x12345 is written as 0x2345, and
    // p[15] stays 0.
    vexa::store_le16(p, 12, static_cast<uint16_t>(fileSize & 0xFFFF));
    p[14] = std::byte{static_cast<uint8_t>(writeFlag ? 1 : 0)};
    put_data(p, kHeadSize, data);
    return true;
}

bool CreateRegReadPacket(MutableByteSpan buf, std::string_view name, const DwgCode& dwg, uint8_t kind, uint32_t start,
                         uint32_t count)
{
    // Both values go into 16-bit fields, so anything larger is refused.
    if (start > 0xFFFF || count > 0xFFFF) return false;
    auto p = begin_request(buf, kCmdRegRead, 0, 0x10, name, 1, 26);
    if (p.empty()) return false;
    put_reg_block(p, kind, static_cast<uint16_t>(start), dwg, static_cast<uint16_t>(count));
    return true;
}

bool CreateRegWritePacket(MutableByteSpan buf, std::string_view name, const DwgCode& dwg, uint8_t kind, uint32_t start,
                          ByteSpan values)
{
    // Values must be whole 16-bit registers, and the count is half the byte length: 6 bytes means
    // 3 registers. At most 2014 bytes (1007 registers) fit after the 26-byte block.
    if (start > 0xFFFF || values.size() % 2 != 0 || values.size() > kRequestMax - 26) return false;
    auto p = begin_request(buf, kCmdRegWrite, 0, 0x10, name, 1, 26 + values.size());
    if (p.empty()) return false;
    put_reg_block(p, kind, static_cast<uint16_t>(start), dwg, static_cast<uint16_t>(values.size() / 2));
    put_data(p, 26, values);
    return true;
}

bool CreateCpuControlPacket(MutableByteSpan buf, bool run)
{
    // A 32-byte request with parameter 16; p[17] is 1 for run and 2 for stop.
    auto p = begin_request(buf, kCmdCpuControl, 0, 0x10, {}, 16, 32);
    if (p.empty()) return false;
    p[16] = std::byte{1};
    p[17] = std::byte{static_cast<uint8_t>(run ? 1 : 2)};
    return true;
}

bool CreateLoadControlPacket(MutableByteSpan buf, bool open)
{
    // Operation 1, with phase 1 for open and 2 for close.
    return CreateLoadControlPacket(buf, 1, open ? 1 : 2);
}

bool CreateLoadControlPacket(MutableByteSpan buf, uint8_t operation, uint8_t phase)
{
    auto p = begin_request(buf, kCmdLoadControl, 0, 0x10, {}, 16, 32);
    if (p.empty()) return false;
    p[16] = std::byte{operation};
    p[17] = std::byte{phase};
    return true;
}

bool CreateTableDataFileReadPacket(MutableByteSpan buf, std::string_view table, const TableWindow& w)
{
    if (table.size() > kNameMax) return false;
    // The name in the head stays empty; the table name goes into p[16..23] instead.
    auto p = begin_request(buf, kCmdTableRead, 0, 0x10, {}, 24, 40);
    if (p.empty()) return false;
    put_window(p, table, w);
    return true;
}

bool CreateTableDataFileWritePacket(MutableByteSpan buf, std::string_view table, const TableWindow& w, ByteSpan data)
{
    if (table.size() > kNameMax || data.size() > kRequestMax - 40) return false;
    // The parameter is the data size plus 24: 100 data bytes give parameter 124 and a request
    // length of 140.
    auto p = begin_request(buf, kCmdTableWrite, 0, 0x10, {}, static_cast<uint32_t>(data.size() + 24),
                           40 + data.size());
    if (p.empty()) return false;
    put_window(p, table, w);
    put_data(p, 40, data);
    return true;
}

bool CreatePlcInfoPacket(MutableByteSpan buf)
{
    // A head-only request with parameter 0.
    return !begin_request(buf, kCmdPlcInfo, 0, 0x10, {}, 0, 16).empty();
}

bool CreateStatusCheckPacket(MutableByteSpan buf)
{
    // One system register: S register 40, whose bit 1 is the RUN state.
    return CreateRegReadPacket(buf, {}, DwgCode{}, kRegS, 40, 1);
}

bool CreateBinFileReadPacket(MutableByteSpan buf, uint8_t block, std::string_view name, uint8_t partsRemaining,
                             uint16_t fileId)
{
    // Type byte 0x1F and a 32-byte request; the part size in the information block is 0 for a
    // read.
    auto p = begin_request(buf, kCmdBinRead, block, 0x1F, name, 16, 32);
    if (p.empty()) return false;
    put_bin_info(p, partsRemaining, 0, fileId);
    return true;
}

bool CreateBinFileWritePacket(MutableByteSpan buf, uint8_t block, std::string_view name, uint8_t partsRemaining,
                              uint16_t fileId, uint32_t partSize, uint32_t streamRemaining, ByteSpan data)
{
    // The data follows the 32-byte head and information block, so at most 2008 bytes fit. The
    // parameter carries streamRemaining.
    if (data.size() > kRequestMax - 32) return false;
    auto p = begin_request(buf, kCmdBinWrite, block, 0x1F, name, streamRemaining, 32 + data.size());
    if (p.empty()) return false;
    put_bin_info(p, partsRemaining, partSize, fileId);
    put_data(p, 32, data);
    return true;
}

bool CreateBinFileWritePacket(MutableByteSpan buf, uint8_t block, std::string_view name, uint32_t streamRemaining,
                              ByteSpan data)
{
    // Without the information block the data starts at p[16], which allows up to 2024 bytes.
    if (data.size() > kRequestMax - kHeadSize) return false;
    auto p = begin_request(buf, kCmdBinWrite, block, 0x1F, name, streamRemaining, kHeadSize + data.size());
    if (p.empty()) return false;
    put_data(p, kHeadSize, data);
    return true;
}

void MarkBusyRetry(MutableByteSpan buf)
{
    // p[0] sits at buffer offset 8. Setting bit 7 turns command 0x14 into 0x94, and setting it
    // again on a later retry changes nothing.
    if (buf.size() > kRequestOffset) buf[kRequestOffset] |= std::byte{0x80};
}

ByteSpan RequestPayload(ByteSpan buf)
{
    uint16_t len = 0;
    // Empty when the buffer is short or the length cannot be read. A stored length above 2040 is
    // clamped.
    if (buf.size() < kTransferBufferSize || !vexa::load_le16(buf, kRequestLengthOffset, len)) return {};
    return buf.subspan(kRequestOffset, std::min<std::size_t>(len, kRequestMax));
}

uint16_t ReplyLength(ByteSpan buf)
{
    uint16_t len = 0;
    // The load's result is ignored; len starts at 0.
    vexa::load_le16(buf, kReplyLengthOffset, len);
    return len;
}

ByteSpan ReplyPayload(ByteSpan buf)
{
    if (buf.size() < kTransferBufferSize) return {};
    // Clamped to the reply area: a stored reply length of 3000 yields 2048 bytes.
    return buf.subspan(kReplyOffset, std::min<std::size_t>(ReplyLength(buf), kReplyMax));
}

uint8_t ComputeReplyError(MutableByteSpan buf)
{
    if (buf.size() < kTransferBufferSize) return 0;
    ByteSpan r = ReplyPayload(buf);
    uint8_t code = 0;
    // A reply of one byte has no code to give; it counts as an error without one.
    if (!r.empty() && (static_cast<uint8_t>(r[0]) & 0x80) != 0) code = r.size() > 1 ? static_cast<uint8_t>(r[1]) : 0;
    // Saved at offset 4104, so GetReplyError can return it later without recomputing.
    buf[kReplyErrorOffset] = std::byte{code};
    return code;
}

uint8_t GetReplyError(ByteSpan buf)
{
    // 0 when the buffer does not reach the stored code.
    return buf.size() > kReplyErrorOffset ? static_cast<uint8_t>(buf[kReplyErrorOffset]) : 0;
}

uint8_t ReplyBlocksRemaining(ByteSpan buf)
{
    ByteSpan r = ReplyPayload(buf);
    // The same byte that carries the code in an error reply; 0 when the reply is shorter than two
    // bytes.
    return r.size() > 1 ? static_cast<uint8_t>(r[1]) : 0;
}

ByteSpan ReplyData(ByteSpan buf, std::size_t from)
{
    ByteSpan r = ReplyPayload(buf);
    return r.size() > from ? r.subspan(from) : ByteSpan{};
}

bool ReplyStatusWord(ByteSpan buf, uint16_t& word)
{
    // Reads through ReplyPayload, so a word past the reply length counts as too short.
    return vexa::load_le16(ReplyPayload(buf), 26, word);
}

bool ReplyBinInfo(ByteSpan buf, BinInfo& info)
{
    ByteSpan r = ReplyPayload(buf);
    // Needs the whole 32-byte head and block. The fields are read from the same offsets
    // put_bin_info writes.
    if (r.size() < 32) return false;
    info.partsRemaining = static_cast<uint8_t>(r[18]);
    vexa::load_le32(r, 22, info.partSize);
    vexa::load_le16(r, 26, info.fileId);
    return true;
}

uint8_t GetFileType(std::string_view folder, std::string_view name)
{
    // Checked first, and with exact case, so "$GRPDEF" gives 3 in any folder.
    if (name == "$GRPDEF") return 3;
    if (ascii_iequal(folder, "PRG/TDEF/")) return 5;
    if (ascii_iequal(folder, "PRG/DEFTBL/")) return 3;
    if (ascii_iequal(folder, "PRG/FUNCTION/")) return 2;
    if (ascii_iequal(folder, "PRG/IOMAP/")) return name == "$SLOTCFG" ? 4 : 3;
    if (ascii_iequal(folder, "PRG/TBLDATA/")) return 6;
    if (ascii_iequal(folder, "PRG/CTBDATA/")) return 7;
    if (ascii_iequal(folder, "PRG/DWGH/MOTION/")) return 9;
    // Prefix tests, so any subfolder below these two folders also gives 15.
    if (ascii_istarts(folder, "PRG/CTASK/") || ascii_istarts(folder, "PRG/CFUNC/")) return 15;
    // A drawing folder is "PRG/DWG", one letter, then "/". For example, "PRG/DWGA/" gives 1.
    // "PRG/DWGH/MOTION/" was matched earlier, giving 9, and anything unmatched gives 0.
    if (folder.size() == 9 && ascii_istarts(folder, "PRG/DWG") && folder[8] == '/' &&
        ((folder[7] >= 'A' && folder[7] <= 'Z') || (folder[7] >= 'a' && folder[7] <= 'z')))
        return 1;
    return 0;
}

uint16_t GetBinFileId(std::string_view ext)
{
    if (ascii_iequal(ext, ".CTD")) return kBinIdCtd;
    if (ascii_iequal(ext, ".CFD")) return kBinIdCfd;
    // 0 for any other extension.
    return 0;
}

bool GetWriteFlag(std::string_view ext)
{
    return !(ascii_iequal(ext, ".CTG") || ascii_iequal(ext, ".CFG"));
}

bool ReadRegCounts(ByteSpan payload, RegCounts& out)
{
    for (std::size_t i = 0; i < kPcDefCountOffsets.size(); ++i) {
        const std::size_t off = kPcDefCountOffsets[i];
        // Every offset needs two bytes. The largest, 0xAB, needs a payload of 0xAD bytes, and
        // counts read before a failure stay in `out`.
        if (payload.size() < off + 2) return false;
        // Two of the offsets are odd: read bytewise, never as an aligned word.
        out.v[i] = static_cast<uint16_t>(static_cast<uint8_t>(payload[off]) |
                                         (static_cast<uint8_t>(payload[off + 1]) << 8));
    }
    return true;
}

std::string_view GetRegFileName(uint8_t kind)
{
    switch (kind) {
    case kRegS: return "$SREG";
    case kRegI: return "$IREG";
    case kRegO: return "$OREG";
    case kRegM: return "$MREG";
    case kRegD: return "$DREG";
    case kRegC: return "$CREG";
    // An empty name for kinds outside the six listed.
    default: return {};
    }
}

uint16_t GetRegPktId(uint8_t kind)
{
    switch (kind) {
    case kRegS: return 0x1038;
    case kRegI: return 0x1039;
    case kRegO: return 0x103A;
    case kRegM: return 0x103B;
    case kRegD: return 0x103C;
    case kRegC: return 0x1037;
    // 0xFFFF for kinds outside the six listed.
    default: return 0xFFFF;
    }
}

uint32_t GetRegDataCount(uint8_t kind, const RegCounts& c)
{
    switch (kind) {
    case kRegS: return c.v[0];
    case kRegI: return uint32_t{c.v[1]} + c.v[6];
    case kRegO: return uint32_t{c.v[2]} + c.v[7];
    case kRegM: return c.v[3];
    case kRegC: return c.v[5];
    default: return 0;  // D registers come from the program maps
    }
}

uint32_t GetRegBoundary(uint8_t kind, const RegCounts& c)
{
    if (kind == kRegI) return c.v[1];
    if (kind == kRegO) return c.v[2];
    return 0;
}

}  // namespace zevo
