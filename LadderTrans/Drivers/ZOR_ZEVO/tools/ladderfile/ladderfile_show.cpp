/*
 * Turns a ladder data file's bytes into readable text: the head fields, each record's header, and
 * decoded contents for the record ids it knows. Show reads the head, walks records from
 * LDT_FILE_HEAD_SIZE, and hands each record's payload to show_contents, which picks a helper by
 * record id. The helpers check the payload size before each read, so a short record gives a
 * shorter listing or a note instead of reading past it. The walk and the format check are
 * separate, and Show adds the check's verdict at the end, so a broken file shows both how far the
 * walk got and why it is not well formed.
 */
#include "ladderfile_show.h"

#include <string>

#include "ZOR_ZEVO_LDT_FILE.h"
#include "ZOR_ZEVO_LDT_PACKET.h"
#include "vexa/format.hpp"

namespace ladderfile {
namespace {

using vexa::ByteSpan;

// A fixed-width text field up to its first zero byte; other bytes shown as \xNN.
std::string text_field(ByteSpan b, std::size_t off, std::size_t width)
{
    // Reads at most `width` bytes from `off`, cut short at the span's end or at the first zero
    // byte. Printable ASCII (0x20 to 0x7E) is kept and any other byte is escaped, so
    // 'M','P',0x01,0 gives "MP\x01".
    std::string out;
    // The `i < b.size()` test lets a caller ask for a field that runs past the payload without
    // reading beyond it.
    for (std::size_t i = off; i < off + width && i < b.size(); ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c == 0) break;
        if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else
            out += vexa::format("\\x%02X", c);
    }
    return out;
}

// Thin wrappers so the helpers below can read little-endian fields by offset.
uint16_t le16(ByteSpan b, std::size_t off) { return vexa::get_le16(b, off); }
uint32_t le32(ByteSpan b, std::size_t off) { return vexa::get_le32(b, off); }

// 0xFF in `main` means the drawing has no main number, and 0xFF in `sub` means it has no sub
// number. Letter 'A' with main 1 and sub 0xFF gives "$GA01"; main 1 and sub 2 gives "$GA01_02".
std::string drawing_name(uint8_t letter, uint8_t main, uint8_t sub)
{
    if (main == 0xFF) return vexa::format("$G%c", letter);
    if (sub == 0xFF) return vexa::format("$G%c%02d", letter, main);
    return vexa::format("$G%c%02d_%02d", letter, main, sub);
}

// Calls each(index, entry) for every whole entry of `len` bytes from `from`.
template <class Each>
void entries(ByteSpan payload, std::size_t from, std::size_t len, Each&& each)
{
    // The test is written as `size - at >= len` after `at <= size` so the unsigned subtraction
    // cannot wrap, and a trailing partial entry is skipped. With a 162-byte payload, from 16 and
    // len 96: at 16 leaves 146 bytes (one entry), at 112 leaves 50 (stop).
    for (std::size_t i = 0, at = from; at <= payload.size() && payload.size() - at >= len; ++i, at += len)
        each(i, payload.subspan(at, len));
}

void show_pcdef(std::string& out, ByteSpan p)
{
    // The model is the first 16 bytes of the payload, read as text.
    out += vexa::format("  PLC information: model \"%s\"\n", text_field(p, 0, 16).c_str());
    zevo::RegCounts c;
    if (!zevo::ReadRegCounts(p, c)) {
        out += "  register counts: payload too short\n";
        return;
    }
    out += vexa::format("  registers: S %u, I %u+%u, O %u+%u, M %u, C %u\n", c.v[0], c.v[1], c.v[6], c.v[2], c.v[7],
                        c.v[3], c.v[5]);
    // A 1024-byte payload plus the 16-byte record header makes the 1040 bytes named in the note.
    if (p.size() < 1024) out += vexa::format("  note: record shorter than the 1040 bytes a load requires\n");
}

// Items vary in length: 17 fixed bytes plus the extra length held in the item's byte 16. The type
// is in byte 11. With byte 16 set to 3, the item takes 20 bytes and the next starts at 20.
void show_svb_items(std::string& out, ByteSpan p, uint16_t count)
{
    std::size_t at = 0;
    uint16_t i = 0;
    for (; i < count; ++i) {
        // The first test makes sure byte 16 can be read before the second test uses it, and the
        // loop stops at the first item that does not fit.
        if (p.size() < at + 17 || p.size() < at + 17 + static_cast<uint8_t>(p[at + 16])) break;
        const auto type = static_cast<uint8_t>(p[at + 11]);
        out += vexa::format("  item %u: type %u%s\n", i + 1, type, type == 2 ? " (has a parameter file)" : "");
        at += 17 + static_cast<uint8_t>(p[at + 16]);
    }
    // `i` is then the number of whole items, e.g. "2 of 5 whole".
    if (i < count) out += vexa::format("  items end early: %u of %u whole\n", i, count);
}

// Eight le16 counters take the first 16 bytes. Then come `count` 12-byte drawing entries: name
// bytes at 0 to 2, offset (le32) at 4, and length (le16) at 8. `count` comes from the record
// header, not from the payload size.
void show_dreg_drawings(std::string& out, ByteSpan p, uint16_t count)
{
    if (p.size() < 16) return;
    out += vexa::format("  counters: total %u, A %u, I %u, H %u, M %u, L %u, B %u, S %u\n", le16(p, 0), le16(p, 2),
                        le16(p, 4), le16(p, 6), le16(p, 8), le16(p, 10), le16(p, 12), le16(p, 14));
    for (uint16_t i = 0; i < count; ++i) {
        const std::size_t at = 16 + std::size_t{i} * 12;
        if (p.size() < at + 12) {
            out += "  drawing entries run past the record\n";
            return;
        }
        const auto name = drawing_name(static_cast<uint8_t>(p[at]), static_cast<uint8_t>(p[at + 1]),
                                       static_cast<uint8_t>(p[at + 2]));
        const uint16_t len = le16(p, at + 8);
        // The shown size is the length less 8, floored at 0, so a length of 40 shows 32 register
        // bytes and a length of 5 shows 0.
        out += vexa::format("  drawing %s: %u register bytes at %u\n", name.c_str(), len >= 8 ? len - 8 : 0,
                            le32(p, at + 4));
    }
}

// Like the drawing list but with no counter block: 16-byte entries with the name (8 bytes) at 0,
// the offset (le32) at 8, and the length (le16) at 12.
void show_dreg_functions(std::string& out, ByteSpan p, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i) {
        const std::size_t at = std::size_t{i} * 16;
        if (p.size() < at + 16) {
            out += "  function entries run past the record\n";
            return;
        }
        const uint16_t len = le16(p, at + 12);
        out += vexa::format("  function %s: %u register bytes at %u\n", text_field(p, at, 8).c_str(),
                            len >= 8 ? len - 8 : 0, le32(p, at + 8));
    }
}

// Record ids not listed here add nothing beyond the record line.
void show_contents(std::string& out, const tag_ZOR_ZEVO_LDT_PACKET_HEADER& h, ByteSpan p, std::string_view name)
{
    switch (h.id) {
    case 0x1000: show_pcdef(out, p); break;
    case 0x1037: case 0x1038: case 0x1039: case 0x103A: case 0x103B:
        // Each register takes two bytes and an odd last byte is dropped, so a 20-byte payload
        // shows "10 registers".
        out += vexa::format("  %zu registers\n", p.size() / 2);
        break;
    case 0x103C: show_dreg_drawings(out, p, h.count); break;
    case 0x103D: show_dreg_functions(out, p, h.count); break;
    case 0x1040: {
        // The match on the file name is exact and case-sensitive. The first entry starts 16 bytes
        // into the payload.
        const std::size_t len = name == "$PROMAPT" ? 112 : 96;
        entries(p, 16, len, [&](std::size_t, ByteSpan e) {
            out += vexa::format("  program %s, local D registers %u\n", text_field(e, 0, 8).c_str(), le16(e, 16));
        });
        break;
    }
    case 0x1048:
        entries(p, 0, 64, [&](std::size_t, ByteSpan e) {
            // Each 64-byte entry holds the name at 2, rows (le32) at 10, columns at 14, and total
            // bytes at 20. Byte 18 at zero means every column has the same size.
            out += vexa::format("  table %s: %u rows, %u columns, %u bytes, %s\n", text_field(e, 2, 8).c_str(),
                                le32(e, 10), le32(e, 14), le32(e, 20),
                                e[18] == std::byte{0} ? "columns of one size" : "columns of differing size");
        });
        break;
    case 0x104A: {
        std::size_t at = 0;
        // Column entries are 26 fixed bytes plus the extra length in their byte 25. The column's
        // size is byte 14, and columns are numbered from 1.
        for (uint32_t col = 1; p.size() >= at + 26 && p.size() >= at + 26 + static_cast<uint8_t>(p[at + 25]); ++col) {
            out += vexa::format("  column %u: %u bytes\n", col, static_cast<uint8_t>(p[at + 14]));
            at += 26 + static_cast<uint8_t>(p[at + 25]);
        }
        break;
    }
    case 0x104B: out += vexa::format("  table data: %zu bytes\n", p.size()); break;
    case 0x1084:
        entries(p, 0, 96, [&](std::size_t i, ByteSpan e) {
            // Slots are numbered from 0 in entry order, with the name at byte 32.
            out += vexa::format("  slot %zu: %s\n", i, text_field(e, 32, 16).c_str());
        });
        break;
    case 0x1085:
        entries(p, 0, 96, [&](std::size_t, ByteSpan e) {
            // Byte 1 is shown as the sub-module number and byte 2 as its module.
            out += vexa::format("  sub-module %u (module %u): %s\n", static_cast<uint8_t>(e[1]),
                                static_cast<uint8_t>(e[2]), text_field(e, 32, 16).c_str());
        });
        break;
    case 0x10D0:
        entries(p, 0, 80, [&](std::size_t, ByteSpan e) {
            out += vexa::format("  C table %s\n", text_field(e, 0, 8).c_str());
        });
        break;
    case 0x10D9: show_svb_items(out, p, h.count); break;
    case 0x1113:
    case 0x1114:
        entries(p, 0, 96, [&](std::size_t, ByteSpan e) {
            // Both ids share one layout, with the name at byte 56.
            out += vexa::format("  %s %s\n", h.id == 0x1113 ? "C task" : "C function", text_field(e, 56, 8).c_str());
        });
        break;
    default: break;
    }
}

}  // namespace

// CheckLdtFormat fills `why` only on failure, so an empty result means well formed.
std::string Check(ByteSpan file)
{
    std::string why;
    return CheckLdtFormat(file, &why) ? std::string{} : why;
}

std::string Show(ByteSpan file, std::string_view name)
{
    std::string out = vexa::format("%zu bytes\n", file.size());
    LdtFileHead head;
    // Without a readable head there is nothing to walk, so only the size line and the check's
    // reason are returned.
    if (!ReadLdtFileHead(file, head)) return out + "not a ladder data file: " + Check(file) + "\n";
    out += vexa::format("head: %u records, file size %u, ", head.count, head.size);
    // The date and time use the DOS packing, with seconds stored halved. For example, 3A62H gives
    // year 1980+29, month 3, day 2, and 68A3H gives 13:05 and 3×2 = 6 seconds.
    if (head.date == 0 && head.time == 0)
        out += "no date and time\n";
    else
        out += vexa::format("date %04d-%02d-%02d (%04XH), time %02d:%02d:%02d (%04XH)\n", 1980 + (head.date >> 9),
                            (head.date >> 5) & 0x0F, head.date & 0x1F, head.date, head.time >> 11,
                            (head.time >> 5) & 0x3F, (head.time & 0x1F) * 2, head.time);

    // Walk as far as the records allow, even past a wrong head size, so a
    // broken file still shows where it breaks.
    std::size_t at = LDT_FILE_HEAD_SIZE;
    // The head's record count bounds the walk even when more bytes follow.
    for (uint32_t i = 0; i < head.count; ++i) {
        tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
        // Comparing against `file.size() - at` avoids overflow in `at + length`. Refusing lengths
        // below the header size means `at` always moves forward and the payload size below cannot
        // wrap.
        if (!ReadLdtPacketHeader(file, at, h) || h.length < LDT_PACKET_HEADER_SIZE || h.length > file.size() - at)
            break;
        out += vexa::format("record %u at %zu: id %04XH, sub-id %u, entries %u, length %u\n", i + 1, at, h.id, h.sub,
                            h.count, h.length);
        show_contents(out, h, file.subspan(at + LDT_PACKET_HEADER_SIZE, h.length - LDT_PACKET_HEADER_SIZE), name);
        at += h.length;
    }
    // A walk that reaches every record can still fail the check (e.g. a head size that differs
    // from the file's), so the check runs on its own.
    if (const auto why = Check(file); !why.empty()) out += "not well formed: " + why + "\n";
    return out;
}

}  // namespace ladderfile
