// The "$DREG" file layout and the drawing code of a drawing name.
#include <cstdio>
#include <cstring>

#include "ZOR_ZEVO_LDT_DREG.h"
#include "ZOR_ZEVO_LDT_FILE.h"
#include "vexa/format.hpp"

namespace {

using vexa::ByteSpan;
using vexa::MutableByteSpan;

// The drawing record's payload opens with the eight 16-bit counters.
constexpr std::size_t kCountersSize = 16;
// A drawing entry holds 3 code bytes, a zero byte, a 32-bit item offset, a 16-bit item length and
// 2 zero bytes.
constexpr std::size_t kDwgEntry = 12;
// A function entry holds 8 name bytes, a 32-bit item offset, a 16-bit item length and 2 zero
// bytes.
constexpr std::size_t kFuncEntry = 16;
// Each item also begins with an 8-byte name, so a 10-byte drawing costs 10 + 12 + 8 = 30 payload
// bytes.
constexpr uint32_t kDwgOverhead = kDwgEntry + LDT_DREG_NAME;    // entry + item name
constexpr uint32_t kFuncOverhead = kFuncEntry + LDT_DREG_NAME;  // entry + item name

// Sums are kept in 64 bits so that even 65535 maximal items cannot overflow; only the drawing part
// carries the counters.
bool sizes_fit(const DregContent& c, uint64_t& dwgPart, uint64_t& funcPart)
{
    if (c.dwgs.size() > LDT_DREG_MAX_BLOCKS || c.funcs.size() > LDT_DREG_MAX_BLOCKS) return false;
    dwgPart = kCountersSize;
    funcPart = 0;
    for (const auto& d : c.dwgs) {
        if (d.data.size() > LDT_DREG_MAX_BYTES) return false;
        dwgPart += d.data.size() + kDwgOverhead;
    }
    for (const auto& f : c.funcs) {
        if (f.data.size() > LDT_DREG_MAX_BYTES) return false;
        funcPart += f.data.size() + kFuncOverhead;
    }
    return true;
}

void put_name(vexa::ByteWriter& w, std::string_view name)
{
    const std::size_t n = name.size() < LDT_DREG_NAME ? name.size() : LDT_DREG_NAME;
    // Names are cut to 8 bytes and zero-padded, so "$GA" is written as 3 characters and 5 zero
    // bytes.
    w.put(vexa::as_bytes(name.substr(0, n))).fill(std::byte{0}, LDT_DREG_NAME - n);
}

bool fail(std::string* why, std::string text)
{
    if (why) *why = std::move(text);
    return false;
}

// The item an entry points at: at least its 8 name bytes, inside the payload.
bool item_at(ByteSpan payload, uint32_t offset, uint16_t length, ByteSpan& data)
{
    // Testing offset before the subtraction keeps payload.size() - offset from wrapping; with
    // payload 100, offset 90 and length 12, only 10 bytes remain, so the entry is rejected.
    if (length < LDT_DREG_NAME || offset > payload.size() || payload.size() - offset < length) return false;
    // The item's own name prefix is skipped and not compared with its entry.
    data = payload.subspan(offset + LDT_DREG_NAME, length - LDT_DREG_NAME);
    return true;
}

// The payload of the first record `id` when it has entries; `entries` bytes
// each must fit after `skip` bytes. Empty with `found` false when the record
// is absent or has no entries.
bool entries_of(ByteSpan file, uint16_t id, std::size_t skip, std::size_t entry, ByteSpan& payload, uint16_t& count,
                bool& found, std::string* why)
{
    std::size_t at = 0;
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    // A record that exists but has no entries is treated as absent.
    found = FindLdtRecord(file, id, LDT_ANY_SUB, at, h) && h.count > 0;
    if (!found) return true;
    // A record's length includes its own header, matching what EncodeDreg writes.
    payload = file.subspan(at + LDT_PACKET_HEADER_SIZE, h.length - LDT_PACKET_HEADER_SIZE);
    count = h.count;
    // With count at most 65535 and 16-byte entries, this product cannot overflow, and the check
    // lets callers take entry subspans without bounds checks.
    if (payload.size() < skip + entry * count)
        return fail(why, vexa::format("record %04XH: %u entries of %zu bytes do not fit its %zu payload bytes", id,
                                      count, entry, payload.size()));
    return true;
}

}  // namespace

bool ParseDwgCode(std::string_view name, zevo::DwgCode& code)
{
    // The scan needs a terminated text; a drawing name is 8 characters.
    char text[16] = {};
    std::size_t n = 0;
    // The copy stops at a NUL, at the end of the name, or after 15 characters, so text always
    // stays terminated.
    while (n < name.size() && n + 1 < sizeof text && name[n] != '\0') {
        text[n] = name[n];
        ++n;
    }
    char letter = 0;
    int main = 0, sub = 0;
    // "$GA01_02" yields 3 fields and {'A',1,2}; "$GM" yields 1 and {'M',FF,FF}; "$GA5" yields 2
    // and {'A',5,FF}.
    const int got = std::sscanf(text, "$G%c%2d_%2d", &letter, &main, &sub);  // NOLINT: the name's own pattern
    // sscanf returns EOF for empty text and 0 when "$G" does not match, and both are refused.
    if (got < 1) return false;
    code[0] = static_cast<uint8_t>(letter);
    code[1] = got >= 2 ? static_cast<uint8_t>(main) : uint8_t{0xFF};
    code[2] = got >= 3 ? static_cast<uint8_t>(sub) : uint8_t{0xFF};
    return true;
}

std::string DwgCodeName(const zevo::DwgCode& code)
{
    char text[16] = {};  // numbers above 99 make it longer than a name
    const char letter = static_cast<char>(code[0]);
    // FFH in the main or sub number means that part is absent, which mirrors ParseDwgCode.
    if (code[1] == 0xFF)
        std::snprintf(text, sizeof text, "$G%c", letter);
    else if (code[2] == 0xFF)
        std::snprintf(text, sizeof text, "$G%c%02d", letter, code[1]);
    else
        std::snprintf(text, sizeof text, "$G%c%02d_%02d", letter, code[1], code[2]);
    // {'A',1,2} gives exactly "$GA01_02"; a main number of 100 gives "$GA100_02", which is cut
    // here to "$GA100_0".
    text[LDT_DREG_NAME] = '\0';
    return text;
}

std::size_t DregCounterSlot(uint8_t letter)
{
    // Order A, I, H, M, L, B, S gives slots 1 to 7 of DregCounters, and slot 0 is the total.
    constexpr char kLetters[] = "AIHMLBS";
    for (std::size_t i = 0; i < 7; ++i)
        if (letter == static_cast<uint8_t>(kLetters[i])) return i + 1;
    return 0;
}

uint32_t DregFileSize(const DregContent& content)
{
    uint64_t dwgPart = 0, funcPart = 0;
    if (!sizes_fit(content, dwgPart, funcPart)) return 0;
    // Both records and their headers are always counted, even when empty.
    const uint64_t size = LDT_FILE_HEAD_SIZE + 2 * LDT_PACKET_HEADER_SIZE + dwgPart + funcPart;
    return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

bool EncodeDreg(MutableByteSpan file, const DregContent& c)
{
    uint64_t dwgPart = 0, funcPart = 0;
    const uint32_t size = DregFileSize(c);
    // sizes_fit is run again to get the two payload sizes, and the buffer must match the size
    // exactly.
    if (size == 0 || file.size() != size || !sizes_fit(c, dwgPart, funcPart)) return false;

    LdtFileHead head;
    head.count = 2;
    head.size = size;
    WriteLdtFileHead(file, head);

    std::size_t at = LDT_FILE_HEAD_SIZE;
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    h.id = LDT_DREG_DWG_ID;
    h.count = static_cast<uint16_t>(c.dwgs.size());
    // The record length includes its packet header.
    h.length = static_cast<uint32_t>(dwgPart + LDT_PACKET_HEADER_SIZE);
    WriteLdtPacketHeader(file, at, h);
    vexa::ByteWriter dw(file.subspan(at + LDT_PACKET_HEADER_SIZE, static_cast<std::size_t>(dwgPart)));
    for (uint16_t v : c.counters) dw.le16(v);
    // Item offsets count from the start of the record's payload.
    uint32_t item = static_cast<uint32_t>(kCountersSize + kDwgEntry * c.dwgs.size());
    for (const auto& d : c.dwgs) {
        const auto len = static_cast<uint16_t>(d.data.size() + LDT_DREG_NAME);
        dw.u8(d.code[0]).u8(d.code[1]).u8(d.code[2]).u8(0).le32(item).le16(len).le16(0);
        item += len;
    }
    // Items follow in entry order, so the running offsets above line up; names are rebuilt from
    // the code.
    for (const auto& d : c.dwgs) {
        put_name(dw, DwgCodeName(d.code));
        dw.put(d.data);
    }

    // The function record starts right after the drawing record.
    at += h.length;
    h.id = LDT_DREG_FUNC_ID;
    h.count = static_cast<uint16_t>(c.funcs.size());
    h.length = static_cast<uint32_t>(funcPart + LDT_PACKET_HEADER_SIZE);
    WriteLdtPacketHeader(file, at, h);
    vexa::ByteWriter fw(file.subspan(at + LDT_PACKET_HEADER_SIZE, static_cast<std::size_t>(funcPart)));
    // Function offsets start right after the entries, because this record has no counters.
    item = static_cast<uint32_t>(kFuncEntry * c.funcs.size());
    for (const auto& f : c.funcs) {
        const auto len = static_cast<uint16_t>(f.data.size() + LDT_DREG_NAME);
        fw.put(std::as_bytes(std::span(f.name))).le32(item).le16(len).le16(0);
        item += len;
    }
    for (const auto& f : c.funcs) fw.put(std::as_bytes(std::span(f.name))).put(f.data);
    // The size checks confirm that the writers filled exactly the payload that sizes_fit computed.
    return dw.ok() && fw.ok() && dw.size() == dwgPart && fw.size() == funcPart;
}

bool DecodeDreg(ByteSpan file, DregContent& out, std::string* why)
{
    // Earlier contents of out are dropped; on a later failure, out may still hold items decoded
    // before it.
    out = DregContent{};
    if (!CheckLdtFormat(file, why)) return false;

    ByteSpan payload;
    uint16_t count = 0;
    bool found = false;
    if (!entries_of(file, LDT_DREG_DWG_ID, kCountersSize, kDwgEntry, payload, count, found, why)) return false;
    if (found) {
        // entries_of has already confirmed that the payload holds the counters and every entry.
        for (std::size_t i = 0; i < out.counters.size(); ++i) out.counters[i] = vexa::get_le16(payload, 2 * i);
        out.countersRead = true;
        for (uint16_t i = 0; i < count; ++i) {
            const ByteSpan e = payload.subspan(kCountersSize + kDwgEntry * i, kDwgEntry);
            DregDwgItem d;
            for (std::size_t k = 0; k < 3; ++k) d.code[k] = static_cast<uint8_t>(e[k]);
            // A drawing entry keeps the offset at byte 4 and the length at byte 8.
            if (!item_at(payload, vexa::get_le32(e, 4), vexa::get_le16(e, 8), d.data))
                return fail(why, vexa::format("record 103CH entry %u: item of %u bytes at %u lies outside the %zu "
                                              "payload bytes",
                                              i + 1, vexa::get_le16(e, 8), vexa::get_le32(e, 4), payload.size()));
            out.dwgs.push_back(d);
        }
    }

    if (!entries_of(file, LDT_DREG_FUNC_ID, 0, kFuncEntry, payload, count, found, why)) return false;
    if (found) {
        for (uint16_t i = 0; i < count; ++i) {
            const ByteSpan e = payload.subspan(kFuncEntry * i, kFuncEntry);
            DregFuncItem f;
            std::memcpy(f.name.data(), e.data(), LDT_DREG_NAME);
            // A function entry keeps the offset at byte 8 and the length at byte 12.
            if (!item_at(payload, vexa::get_le32(e, 8), vexa::get_le16(e, 12), f.data))
                return fail(why, vexa::format("record 103DH entry %u: item of %u bytes at %u lies outside the %zu "
                                              "payload bytes",
                                              i + 1, vexa::get_le16(e, 12), vexa::get_le32(e, 8), payload.size()));
            out.funcs.push_back(f);
        }
    }
    return true;
}
