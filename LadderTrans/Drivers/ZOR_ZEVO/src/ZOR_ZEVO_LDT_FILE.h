// Ladder data files: a 32-byte head, then records of a 16-byte header and a
// payload. The structure checks and the record walk are free functions over
// bytes, so tools can use them without a runtime; ZIDE_ZEVO_LDT_FILE holds one
// file in runtime memory and moves it to and from the storage card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "LdTransIf.h"
#include "vexa/bytes.hpp"

inline constexpr std::size_t LDT_FILE_HEAD_SIZE = 32;
inline constexpr std::size_t LDT_PACKET_HEADER_SIZE = 16;
inline constexpr uint16_t LDT_ANY_SUB = 0xFFFF;
inline constexpr std::size_t LDT_FILE_PATH_BEYOND_ROOT = 80;

// Record header, decoded (never overlaid on the bytes).
struct tag_ZOR_ZEVO_LDT_PACKET_HEADER {
    uint16_t id = 0;
    uint8_t reserved1[3] = {};
    uint8_t sub = 0;
    uint8_t reserved2[4] = {};
    uint16_t count = 0;
    uint32_t length = 0;  // header included
};

struct LdtFileHead {
    uint16_t count = 0;
    uint32_t size = 0;
    uint16_t date = 0;
    uint16_t time = 0;
};

bool ReadLdtFileHead(vexa::ByteSpan file, LdtFileHead& head);
bool ReadLdtPacketHeader(vexa::ByteSpan file, std::size_t offset, tag_ZOR_ZEVO_LDT_PACKET_HEADER& h);
bool WriteLdtPacketHeader(vexa::MutableByteSpan file, std::size_t offset, const tag_ZOR_ZEVO_LDT_PACKET_HEADER& h);
// Writes a head with every reserved byte 0.
bool WriteLdtFileHead(vexa::MutableByteSpan file, const LdtFileHead& head);

// Date and time fields of a head, packed from local time.
uint16_t PackLdtDate(int year, int month, int day);
uint16_t PackLdtTime(int hour, int minute, int second);

// True when the bytes are a well-formed file; otherwise `why` (when given)
// says what is wrong.
bool CheckLdtFormat(vexa::ByteSpan file, std::string* why = nullptr);

// Calls `visit(offset, header)` for each record in order while the walk's
// checks hold and visit returns true. Returns false when a check failed.
template <class Visit>
bool WalkLdtRecords(vexa::ByteSpan file, Visit&& visit)
{
    LdtFileHead head;
    if (!ReadLdtFileHead(file, head) || head.size != file.size()) return false;
    std::size_t at = LDT_FILE_HEAD_SIZE;
    for (uint32_t i = 0; i < head.count; ++i) {
        tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
        if (!ReadLdtPacketHeader(file, at, h) || h.length < LDT_PACKET_HEADER_SIZE || h.length > file.size() - at)
            return false;
        if (!visit(at, h)) return true;
        at += h.length;
    }
    return true;
}

// Offset of the first record with `id` (and `sub` unless LDT_ANY_SUB);
// false when there is none or the walk stops first.
bool FindLdtRecord(vexa::ByteSpan file, uint16_t id, uint16_t sub, std::size_t& offset,
                   tag_ZOR_ZEVO_LDT_PACKET_HEADER& header);

// Entry `index` of `len` bytes, after `skip` leading bytes of a payload;
// empty when that entry is not whole inside the payload.
std::span<uint8_t> LdtEntryAt(std::span<uint8_t> payload, std::size_t skip, std::size_t len, std::size_t index);
// A variable-length item at `offset`: a fixed part, a length byte L at
// `lenAt`, then L bytes (column lists: 25, SVB items: 16). Empty when the
// item does not fit; the next item starts at offset + the item's size.
std::span<uint8_t> LdtItemAt(std::span<uint8_t> payload, std::size_t offset, std::size_t lenAt);

class ZIDE_ZEVO_LDT_FILE {
public:
    ZIDE_ZEVO_LDT_FILE(CLdTransHostIf* host, const char* root);
    ZIDE_ZEVO_LDT_FILE(CLdTransHostIf* host, const char* root, const char* path);
    ZIDE_ZEVO_LDT_FILE(CLdTransHostIf* host, const char* root, uint32_t size, const void* data);
    ZIDE_ZEVO_LDT_FILE(CLdTransHostIf* host, const char* root, const char* path, uint32_t size, const void* data);
    ~ZIDE_ZEVO_LDT_FILE();
    ZIDE_ZEVO_LDT_FILE(const ZIDE_ZEVO_LDT_FILE&) = delete;
    ZIDE_ZEVO_LDT_FILE& operator=(const ZIDE_ZEVO_LDT_FILE&) = delete;

    bool Open();
    bool Open(const char* path);
    // A write that fails part way removes what it wrote.
    bool Save();
    bool Save(uint32_t size);
    bool Save(const char* path);
    bool Save(const char* path, uint32_t size);
    bool Add();
    bool Add(const char* path);

    bool Set(uint32_t size, const void* data);
    bool MemAlloc(uint32_t size);
    void MemFree();

    bool CheckFormat() const;
    // The payload of the first matching record (its length is header->length
    // - 16, inside the buffer), or null. `header` may be null.
    uint8_t* GetPacket(uint16_t id, tag_ZOR_ZEVO_LDT_PACKET_HEADER* header, uint16_t sub = LDT_ANY_SUB);
    // The same as a span; empty with a null data() when not found.
    std::span<uint8_t> GetPacketPayload(uint16_t id, uint16_t sub = LDT_ANY_SUB,
                                        tag_ZOR_ZEVO_LDT_PACKET_HEADER* header = nullptr);
    // A fresh head: `count` records, the current size, now as date and time.
    bool SetFileHead(uint16_t count, bool fresh = true);

    uint32_t GetSize() const { return size_; }
    // Shrinks the valid size (a read that received less than it set aside).
    void SetSize(uint32_t size);
    uint8_t* GetBuffer() const { return buffer_; }
    std::span<uint8_t> Data() const { return {buffer_, buffer_ ? size_ : 0}; }
    const char* GetRoot() const { return root_; }
    const char* GetPath() const { return path_; }
    bool SetPath(const char* path);

private:
    bool PathAllowed() const;
    uint8_t* Allocate(uint32_t size, int line);
    void Release(uint8_t* block);
    vexa::ByteSpan Bytes() const { return std::as_bytes(Data()); }

    CLdTransHostIf* host_;
    uint32_t size_ = 0;
    uint8_t* buffer_ = nullptr;
    std::size_t cursor_ = 0;  // offset of the last record found; 0 = none
    char root_[LDT_MAX_PATH] = {};
    char path_[LDT_MAX_PATH] = {};
};
