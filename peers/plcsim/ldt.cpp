/*
 * Writes and reads ladder data files: a 32-byte head with the record count at offset 10 and the
 * total file size at 12, followed by records. Each record has a 16-byte head (id at 0, sub at 5,
 * entry count at 10, length including the head at 12) and then its payload. ComposeLdt produces
 * the same layout that FindRecord checks.
 */
#include "ldt.h"

namespace plcsim {

vexa::Bytes ComposeLdt(const std::vector<Record>& records, uint16_t date, uint16_t time)
{
    vexa::ByteBuilder b;
    std::size_t total = 32;
    for (const auto& r : records) total += 16 + r.payload.size();
    b.fill(std::byte{0}, 10).le16(static_cast<uint16_t>(records.size())).le32(static_cast<uint32_t>(total));
    b.le16(date).le16(time).fill(std::byte{0}, 12);
    for (const auto& r : records) {
        b.le16(r.id).fill(std::byte{0}, 3).u8(r.sub).fill(std::byte{0}, 4).le16(r.count);
        b.le32(static_cast<uint32_t>(16 + r.payload.size())).put(r.payload);
    }
    return b.take();
}

// The declared size must equal the span's size. Each record length must be at least its 16-byte
// head and fit in what remains of the file, so a bad length ends the search instead of reading
// past the end.
bool FindRecord(vexa::ByteSpan file, uint16_t id, int sub, Found& out)
{
    uint16_t count = 0;
    uint32_t size = 0;
    if (!vexa::load_le16(file, 10, count) || !vexa::load_le32(file, 12, size) || size != file.size() || size < 32)
        return false;
    std::size_t at = 32;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t rid = 0, entries = 0;
        uint32_t len = 0;
        if (file.size() - at < 16) return false;
        vexa::load_le16(file, at, rid);
        vexa::load_le16(file, at + 10, entries);
        vexa::load_le32(file, at + 12, len);
        if (len < 16 || len > file.size() - at) return false;
        const auto rsub = static_cast<uint8_t>(file[at + 5]);
        if (rid == id && (sub < 0 || rsub == sub)) {
            out.payload = file.subspan(at + 16, len - 16);
            out.count = entries;
            out.sub = rsub;
            return true;
        }
        at += len;
    }
    return false;
}

}  // namespace plcsim
