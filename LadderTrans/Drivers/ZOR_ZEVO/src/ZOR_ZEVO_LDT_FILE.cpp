/*
 * Reads, checks, builds and stores files made of a little-endian head of LDT_FILE_HEAD_SIZE bytes
 * and then head.count records, each a 16-byte header (id, sub, count, and a length that counts the
 * header itself) followed by its payload. The free functions work on plain byte spans, while
 * ZIDE_ZEVO_LDT_FILE owns one host-allocated buffer with its size, a path and a record cursor. The
 * buffer is filled by Open, Set or MemAlloc and written out by Save or Add. Memory and file calls
 * go through the host, so an object without a host allocates, opens and saves nothing. GetPacket
 * keeps the offset of the last record it found in the cursor, which MemFree and SetSize reset.
 */
#include "ZOR_ZEVO_LDT_FILE.h"

#include <cstring>

#include "vexa/format.hpp"

namespace {

constexpr const char* kSource = "LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT_FILE";
constexpr const char* kMemoryError = "Memory allocate error!";

// Copies a text into a 260-character field; false (and empty) when it does not fit.
bool copy_text(char (&dst)[LDT_MAX_PATH], const char* src)
{
    // A null text gives an empty field and still counts as fitting.
    dst[0] = '\0';
    if (src == nullptr) return true;
    const std::size_t n = std::strlen(src);
    if (n >= LDT_MAX_PATH) return false;
    std::memcpy(dst, src, n + 1);
    return true;
}

}  // namespace

bool ReadLdtFileHead(vexa::ByteSpan file, LdtFileHead& head)
{
    if (file.size() < LDT_FILE_HEAD_SIZE) return false;
    // Bytes 0-9 of the head are not read; count, size, date and time lie at 10, 12, 16 and 18.
    vexa::load_le16(file, 10, head.count);
    vexa::load_le32(file, 12, head.size);
    vexa::load_le16(file, 16, head.date);
    vexa::load_le16(file, 18, head.time);
    return true;
}

bool WriteLdtFileHead(vexa::MutableByteSpan file, const LdtFileHead& head)
{
    if (file.size() < LDT_FILE_HEAD_SIZE) return false;
    // The head is zeroed first, so every byte the structure does not carry is written as zero.
    std::memset(file.data(), 0, LDT_FILE_HEAD_SIZE);
    vexa::store_le16(file, 10, head.count);
    vexa::store_le32(file, 12, head.size);
    vexa::store_le16(file, 16, head.date);
    vexa::store_le16(file, 18, head.time);
    return true;
}

bool ReadLdtPacketHeader(vexa::ByteSpan file, std::size_t offset, tag_ZOR_ZEVO_LDT_PACKET_HEADER& h)
{
    if (offset > file.size() || file.size() - offset < LDT_PACKET_HEADER_SIZE) return false;
    auto b = file.subspan(offset, LDT_PACKET_HEADER_SIZE);
    vexa::load_le16(b, 0, h.id);
    // The reserved bytes are kept as they are, so a header that is read and written back comes out
    // unchanged.
    for (int i = 0; i < 3; ++i) h.reserved1[i] = static_cast<uint8_t>(b[2 + i]);
    h.sub = static_cast<uint8_t>(b[5]);
    for (int i = 0; i < 4; ++i) h.reserved2[i] = static_cast<uint8_t>(b[6 + i]);
    vexa::load_le16(b, 10, h.count);
    vexa::load_le32(b, 12, h.length);
    return true;
}

bool WriteLdtPacketHeader(vexa::MutableByteSpan file, std::size_t offset, const tag_ZOR_ZEVO_LDT_PACKET_HEADER& h)
{
    if (offset > file.size() || file.size() - offset < LDT_PACKET_HEADER_SIZE) return false;
    auto b = file.subspan(offset, LDT_PACKET_HEADER_SIZE);
    vexa::store_le16(b, 0, h.id);
    for (int i = 0; i < 3; ++i) b[2 + i] = std::byte{h.reserved1[i]};
    b[5] = std::byte{h.sub};
    for (int i = 0; i < 4; ++i) b[6 + i] = std::byte{h.reserved2[i]};
    vexa::store_le16(b, 10, h.count);
    vexa::store_le32(b, 12, h.length);
    return true;
}

uint16_t PackLdtDate(int year, int month, int day)
{
    // Day in bits 0-4, month in bits 5-8, years since 1980 in bits 9-15; the year is clamped to
    // 0..127 so it cannot spill past 16 bits.
    const int y = year < 1980 ? 0 : (year - 1980 > 127 ? 127 : year - 1980);
    return static_cast<uint16_t>((day & 0x1F) | ((month & 0x0F) << 5) | (y << 9));
}

uint16_t PackLdtTime(int hour, int minute, int second)
{
    // Seconds are halved to fit 5 bits, so 59 seconds is stored as 29; minute in bits 5-10, hour
    // in bits 11-15.
    return static_cast<uint16_t>(((second / 2) & 0x1F) | ((minute & 0x3F) << 5) | ((hour & 0x1F) << 11));
}

bool CheckLdtFormat(vexa::ByteSpan file, std::string* why)
{
    auto fail = [&](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    LdtFileHead head;
    if (!ReadLdtFileHead(file, head))
        return fail(vexa::format("file of %zu bytes is shorter than the 32-byte head", file.size()));
    // The size in the head must equal the file's real length.
    if (head.size != file.size())
        return fail(vexa::format("head gives a file size of %u bytes, the file has %zu", head.size, file.size()));
    std::size_t at = LDT_FILE_HEAD_SIZE;
    // Only head.count records are checked; bytes after the last one are not looked at.
    for (uint32_t i = 0; i < head.count; ++i) {
        tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
        if (!ReadLdtPacketHeader(file, at, h))
            return fail(vexa::format("record %u of %u: only %zu bytes left at offset %zu, a header needs 16", i + 1,
                                     head.count, file.size() - at, at));
        // A length shorter than its own header would start the next record inside this one's
        // header.
        if (h.length < LDT_PACKET_HEADER_SIZE)
            return fail(vexa::format("record %u of %u at offset %zu: length %u is shorter than its header", i + 1,
                                     head.count, at, h.length));
        // Compared with the bytes that are left rather than with at + length, so the sum cannot
        // overflow.
        if (h.length > file.size() - at)
            return fail(vexa::format("record %u of %u at offset %zu: length %u runs past the end (%zu bytes left)",
                                     i + 1, head.count, at, h.length, file.size() - at));
        at += h.length;
    }
    return true;
}

bool FindLdtRecord(vexa::ByteSpan file, uint16_t id, uint16_t sub, std::size_t& offset,
                   tag_ZOR_ZEVO_LDT_PACKET_HEADER& header)
{
    bool found = false;
    WalkLdtRecords(file, [&](std::size_t at, const tag_ZOR_ZEVO_LDT_PACKET_HEADER& h) {
        // The first match wins; LDT_ANY_SUB matches any sub, and returning false stops the walk.
        if (h.id == id && (sub == LDT_ANY_SUB || h.sub == sub)) {
            offset = at;
            header = h;
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

std::span<uint8_t> LdtEntryAt(std::span<uint8_t> payload, std::size_t skip, std::size_t len, std::size_t index)
{
    // Bounding index by (size - skip) / len keeps index * len from overflowing. With a payload of
    // 100, skip 16 and len 40, index 1 starts at 56 and fits, while index 2 passes this test but
    // starts at 96 with 4 bytes left and comes back empty.
    if (len == 0 || skip > payload.size() || index > (payload.size() - skip) / len) return {};
    const std::size_t at = skip + index * len;
    if (payload.size() - at < len) return {};
    return payload.subspan(at, len);
}

std::span<uint8_t> LdtItemAt(std::span<uint8_t> payload, std::size_t offset, std::size_t lenAt)
{
    // The length byte at offset + lenAt must itself lie inside the payload, hence <=.
    if (offset > payload.size() || payload.size() - offset <= lenAt) return {};
    const std::size_t size = lenAt + 1 + payload[offset + lenAt];
    if (payload.size() - offset < size) return {};
    return payload.subspan(offset, size);
}

// ---------------------------------------------------------------------------

ZIDE_ZEVO_LDT_FILE::ZIDE_ZEVO_LDT_FILE(CLdTransHostIf* host, const char* root) : host_(host)
{
    // A root that does not fit is left empty.
    copy_text(root_, root);
}

ZIDE_ZEVO_LDT_FILE::ZIDE_ZEVO_LDT_FILE(CLdTransHostIf* host, const char* root, const char* path)
    : ZIDE_ZEVO_LDT_FILE(host, root)
{
    SetPath(path);
}

ZIDE_ZEVO_LDT_FILE::ZIDE_ZEVO_LDT_FILE(CLdTransHostIf* host, const char* root, uint32_t size, const void* data)
    : ZIDE_ZEVO_LDT_FILE(host, root)
{
    Set(size, data);
}

ZIDE_ZEVO_LDT_FILE::ZIDE_ZEVO_LDT_FILE(CLdTransHostIf* host, const char* root, const char* path, uint32_t size,
                                       const void* data)
    : ZIDE_ZEVO_LDT_FILE(host, root)
{
    SetPath(path);
    Set(size, data);
}

ZIDE_ZEVO_LDT_FILE::~ZIDE_ZEVO_LDT_FILE() { MemFree(); }

bool ZIDE_ZEVO_LDT_FILE::SetPath(const char* path)
{
    // A path that does not fit is kept empty, so that nothing can be opened with it.
    return copy_text(path_, path);
}

bool ZIDE_ZEVO_LDT_FILE::PathAllowed() const
{
    const std::size_t p = std::strlen(path_);
    const std::size_t r = std::strlen(root_);
    if (p == 0 || host_ == nullptr) return false;
    // Only lengths are compared: the path may be at most LDT_FILE_PATH_BEYOND_ROOT characters
    // longer than the root. An empty path or a missing host allows nothing.
    return p <= r || p - r <= LDT_FILE_PATH_BEYOND_ROOT;
}

uint8_t* ZIDE_ZEVO_LDT_FILE::Allocate(uint32_t size, int line)
{
    void* block = host_ ? host_->MemAlloc(size) : nullptr;
    if (block == nullptr && host_) host_->SystemErrorReport(kSource, line, kMemoryError);
    return static_cast<uint8_t*>(block);
}

void ZIDE_ZEVO_LDT_FILE::Release(uint8_t* block)
{
    if (block && host_) host_->MemFree(block);
}

bool ZIDE_ZEVO_LDT_FILE::MemAlloc(uint32_t size)
{
    MemFree();
    // A zero size leaves the object empty (null buffer, size 0) and still succeeds.
    if (size == 0) return true;
    buffer_ = Allocate(size, __LINE__);
    if (buffer_ == nullptr) return false;
    size_ = size;
    return true;
}

void ZIDE_ZEVO_LDT_FILE::MemFree()
{
    Release(buffer_);
    buffer_ = nullptr;
    size_ = 0;
    // The cursor is reset with the buffer, since its offset meant a record in the freed bytes.
    cursor_ = 0;
}

bool ZIDE_ZEVO_LDT_FILE::Set(uint32_t size, const void* data)
{
    // The copy is made before the old buffer goes, so data may point into it.
    uint8_t* block = nullptr;
    if (size > 0) {
        if (data == nullptr) return false;
        block = Allocate(size, __LINE__);
        if (block == nullptr) {
            // The old contents go too, so a failed allocation leaves the object empty rather than
            // holding its old data.
            MemFree();
            return false;
        }
        std::memcpy(block, data, size);
    }
    MemFree();
    buffer_ = block;
    size_ = size;
    return true;
}

void ZIDE_ZEVO_LDT_FILE::SetSize(uint32_t size)
{
    // Only shrinks the size in use; the allocation itself is kept.
    if (size < size_) size_ = size;
    cursor_ = 0;
}

bool ZIDE_ZEVO_LDT_FILE::Open(const char* path)
{
    if (!SetPath(path)) return false;
    return Open();
}

bool ZIDE_ZEVO_LDT_FILE::Open()
{
    // Freed first, so any failure below leaves the object empty.
    MemFree();
    if (!PathAllowed()) return false;
    LdtFile f = host_->FileOpen(path_, LDT_OPEN_READ);
    if (f == 0) return false;
    bool ok = false;
    const int32_t size = host_->FileSize(f);
    if (size >= 0 && MemAlloc(static_cast<uint32_t>(size))) {
        uint32_t got = 0;
        // A read may return fewer bytes than asked, so reading goes on until the buffer is full; a
        // read of 0 or an error stops it, and anything short of the file's size fails.
        while (got < size_) {
            const int32_t n = host_->FileRead(f, buffer_ + got, size_ - got);
            if (n <= 0) break;
            got += static_cast<uint32_t>(n);
        }
        ok = got == size_;
    }
    host_->FileClose(f);
    if (!ok) MemFree();
    return ok;
}

bool ZIDE_ZEVO_LDT_FILE::Save(uint32_t size)
{
    // A larger size is ignored, since the buffer cannot grow here.
    if (size < size_) size_ = size;
    return Save();
}

bool ZIDE_ZEVO_LDT_FILE::Save(const char* path)
{
    if (!SetPath(path)) return false;
    return Save();
}

bool ZIDE_ZEVO_LDT_FILE::Save(const char* path, uint32_t size)
{
    if (!SetPath(path)) return false;
    return Save(size);
}

bool ZIDE_ZEVO_LDT_FILE::Save()
{
    if (!PathAllowed()) return false;
    LdtFile f = host_->FileOpen(path_, LDT_OPEN_WRITE);
    if (f == 0) return false;
    // An empty buffer writes nothing, but the file is still created.
    const bool wrote = size_ == 0 || host_->FileWrite(f, buffer_, size_) == static_cast<int32_t>(size_);
    const bool closed = host_->FileClose(f);
    if (wrote && closed) return true;
    // A file cut short (a full or failing card) is no copy of the buffer.
    host_->DeleteTree(path_);
    return false;
}

bool ZIDE_ZEVO_LDT_FILE::Add(const char* path)
{
    if (!SetPath(path)) return false;
    return Add();
}

bool ZIDE_ZEVO_LDT_FILE::Add()
{
    if (!PathAllowed()) return false;
    // An existing file is opened read-write and its end sought, so the buffer goes after what is
    // already there, and a missing file is created. Unlike Save, a failed Add leaves what was
    // written; the dump's SaveItem deletes the file itself.
    LdtFile f = host_->FileExists(path_) ? host_->FileOpen(path_, LDT_OPEN_READWRITE)
                                         : host_->FileOpen(path_, LDT_OPEN_WRITE);
    if (f == 0) return false;
    bool ok = host_->FileSeek(f, 0, LDT_SEEK_END) >= 0;
    if (ok && size_ > 0) ok = host_->FileWrite(f, buffer_, size_) == static_cast<int32_t>(size_);
    const bool closed = host_->FileClose(f);
    return ok && closed;
}

bool ZIDE_ZEVO_LDT_FILE::CheckFormat() const
{
    return buffer_ != nullptr && CheckLdtFormat(Bytes());
}

uint8_t* ZIDE_ZEVO_LDT_FILE::GetPacket(uint16_t id, tag_ZOR_ZEVO_LDT_PACKET_HEADER* header, uint16_t sub)
{
    if (buffer_ == nullptr) return nullptr;
    const vexa::ByteSpan file = Bytes();
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    // The cursor is taken again only while its record still lies inside the buffer.
    if (cursor_ != 0 && ReadLdtPacketHeader(file, cursor_, h) && h.id == id &&
        (sub == LDT_ANY_SUB || h.sub == sub) && h.length >= LDT_PACKET_HEADER_SIZE &&
        h.length <= file.size() - cursor_) {
        if (header) *header = h;
        return buffer_ + cursor_ + LDT_PACKET_HEADER_SIZE;
    }
    std::size_t at = 0;
    if (!FindLdtRecord(file, id, sub, at, h)) return nullptr;
    cursor_ = at;
    if (header) *header = h;
    return buffer_ + at + LDT_PACKET_HEADER_SIZE;
}

std::span<uint8_t> ZIDE_ZEVO_LDT_FILE::GetPacketPayload(uint16_t id, uint16_t sub,
                                                        tag_ZOR_ZEVO_LDT_PACKET_HEADER* header)
{
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    uint8_t* p = GetPacket(id, &h, sub);
    if (p == nullptr) return {};
    if (header) *header = h;
    // The payload is the record's length less its header.
    return {p, h.length - LDT_PACKET_HEADER_SIZE};
}

bool ZIDE_ZEVO_LDT_FILE::SetFileHead(uint16_t count, bool /*fresh*/)
{
    if (buffer_ == nullptr || size_ < LDT_FILE_HEAD_SIZE || host_ == nullptr) return false;
    LdtTime now{};
    host_->GetLocalTime(&now);
    LdtFileHead head;
    head.count = count;
    // The head counts the whole buffer; the caller gives the record count, and the host's local
    // time stamps the date and time.
    head.size = size_;
    head.date = PackLdtDate(now.year, now.month, now.day);
    head.time = PackLdtTime(now.hour, now.minute, now.second);
    return WriteLdtFileHead(std::as_writable_bytes(std::span(buffer_, size_)), head);
}
