/*
 * Compares two walked dump trees item by item and formats the result. DiffTrees indexes each
 * report's items by (kind, name) and walks both sorted indexes in step. An item on one side only
 * is described; an item on both sides goes to Differ, which chooses by the items' form: registers
 * value by value, tables by shape then cell by cell, anything else file by file, with a byte
 * change placed in a ladder record or a bin part. The entries are then stably grouped by kind, and
 * FormatDiff renders them as text, brief lines or JSON.
 */
#include "tree_diff.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "ZOR_ZEVO_LDT_FILE.h"
#include "vexa/format.hpp"

namespace ladderfile {
namespace {

using Span = std::span<const uint8_t>;
using Key = std::pair<std::string, std::string>;

// The empty test keeps memcmp from being handed a possibly null pointer.
bool same(Span a, Span b) { return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0); }

uint16_t le16(Span s, std::size_t at) { return static_cast<uint16_t>(s[at] | (s[at + 1] << 8)); }

// Shows at most 16 bytes as hex and adds the full size when longer, so 20 bytes give 32 hex digits
// then "... (20 bytes)".
std::string hex_bytes(Span s)
{
    constexpr std::size_t kShown = 16;
    std::string out;
    for (std::size_t i = 0; i < s.size() && i < kShown; ++i) out += vexa::format("%02X", s[i]);
    if (s.size() > kShown) out += vexa::format("... (%zu bytes)", s.size());
    return out;
}

// `address` is the register's index in the values. Index 12 with letter 'M' gives "MW00012" in
// decimal or "MW000C" in hex, prefixed by the owner for D registers.
std::string reg_name(const TreeItem& item, std::size_t address)
{
    const std::string reg = item.hexAddress ? vexa::format("%cW%04zX", item.regLetter, address)
                                            : vexa::format("%cW%05zu", item.regLetter, address);
    return item.owner.empty() ? reg : item.owner + " " + reg;
}

// Where in a ladder data file an offset lies.
std::string place_of(Span file, std::size_t offset)
{
    if (offset < LDT_FILE_HEAD_SIZE) return "in the head";
    std::string where;
    WalkLdtRecords(std::as_bytes(file), [&](std::size_t at, const tag_ZOR_ZEVO_LDT_PACKET_HEADER& h) {
        if (offset < at || offset >= at + h.length) return true;
        where = vexa::format("in record %04XH", h.id);
        return false;
    });
    return where;
}

// Used for items found on one side only and for a change of form. A files item lists each part
// with its size, or "no files" when it has none.
std::string describe(const TreeItem& item)
{
    switch (item.form) {
    case ItemForm::Registers: return vexa::format("%zu registers", item.values.size() / 2);
    case ItemForm::Table:
        return vexa::format("%u rows, %u columns, %u bytes", item.shape.rows, item.shape.cols, item.shape.size);
    case ItemForm::Files: break;
    }
    std::string out;
    for (const auto& p : item.parts) out += (out.empty() ? "" : ", ") + vexa::format("%s (%zu bytes)", p.rel.c_str(), p.bytes.size());
    return out.empty() ? "no files" : out;
}

// One file of an item in both trees: what differs, or empty.
std::string file_change(const TreeItem::Part& a, const TreeItem::Part& b)
{
    if (same(a.bytes, b.bytes)) return {};
    std::string out = a.rel + ": ";
    if (a.bytes.size() != b.bytes.size()) out += vexa::format("size %zu -> %zu, ", a.bytes.size(), b.bytes.size());
    if (a.bin) {
        const uint64_t partSize = zevo::kBinPartSize;
        // With sizes of 2.5 parts, this gives 3 slices to compare. At an exact multiple, the extra
        // slice is empty on both sides and compares equal.
        const std::size_t parts = std::max(a.bytes.size(), b.bytes.size()) / partSize + 1;
        std::string changed;
        for (std::size_t i = 0; i < parts; ++i) {
            const auto cut = [&](Span s) {
                const std::size_t from = std::min<std::size_t>(s.size(), i * partSize);
                return s.subspan(from, std::min<std::size_t>(s.size() - from, partSize));
            };
            if (!same(cut(a.bytes), cut(b.bytes))) changed += (changed.empty() ? "" : ", ") + std::to_string(i + 1);
        }
        return out + "bin file part " + changed + " of " +
               std::to_string(zevo::BinPartCount(b.bytes.size())) + " changed";
    }
    const std::size_t common = std::min(a.bytes.size(), b.bytes.size());
    // The head changes with any size change: name the first change after it.
    std::size_t first = common, body = common, count = 0;
    for (std::size_t i = 0; i < common; ++i)
        if (a.bytes[i] != b.bytes[i]) {
            first = std::min(first, i);
            if (i >= LDT_FILE_HEAD_SIZE) body = std::min(body, i);
            ++count;
        }
    if (body < common) first = body;
    if (count) {
        out += vexa::format("%zu bytes differ, the first at offset %zu", count, first);
        const std::string where = place_of(a.bytes, first);
        if (!where.empty()) out += " " + where;
    } else {
        out += "the same up to the shorter one's end";
    }
    std::string why;
    // Only a one-sided failure is noted: A bad and B good, or A good and B bad with B's reason.
    // Both bad or both good adds nothing.
    if (!CheckLdtFormat(std::as_bytes(a.bytes)) && CheckLdtFormat(std::as_bytes(b.bytes), nullptr))
        out += "; malformed in A";
    else if (CheckLdtFormat(std::as_bytes(a.bytes)) && !CheckLdtFormat(std::as_bytes(b.bytes), &why))
        out += "; malformed in B: " + why;
    return out;
}

// Appends entries to the caller's vector.
class Differ {
public:
    explicit Differ(std::vector<DiffEntry>& out) : out_(out) {}

    // Register and table comparisons need both items in that form. Any mismatch falls to Files,
    // which also reports the change of form.
    void Compare(const TreeItem& a, const TreeItem& b)
    {
        if (a.form == b.form && a.form == ItemForm::Registers) return Registers(a, b);
        if (a.form == b.form && a.form == ItemForm::Table) return Table(a, b);
        Files(a, b);
    }

private:
    void Changed(const TreeItem& item, std::string name, std::string summary)
    {
        out_.push_back({DiffStatus::Changed, item.kind, std::move(name), std::move(summary)});
    }

    // Matches parts by relative path and joins every finding with "; ", so an item yields at most
    // one entry.
    void Files(const TreeItem& a, const TreeItem& b)
    {
        std::string summary;
        auto add = [&](const std::string& s) {
            if (!s.empty()) summary += (summary.empty() ? "" : "; ") + s;
        };
        for (const auto& pa : a.parts) {
            const auto pb = std::find_if(b.parts.begin(), b.parts.end(), [&](const auto& p) { return p.rel == pa.rel; });
            if (pb == b.parts.end())
                add(pa.rel + ": only in A");
            else
                add(file_change(pa, *pb));
        }
        for (const auto& pb : b.parts)
            if (std::none_of(a.parts.begin(), a.parts.end(), [&](const auto& p) { return p.rel == pb.rel; }))
                add(pb.rel + ": only in B");
        if (a.form != b.form) add(vexa::format("%s in A, %s in B", describe(a).c_str(), describe(b).c_str()));
        if (!summary.empty()) Changed(a, a.name, summary);
    }

    // A change in count gives one entry for the item. Then each differing register in the common
    // range gets its own entry, e.g. "0001H -> 0102H", named with A's letter and numbering.
    void Registers(const TreeItem& a, const TreeItem& b)
    {
        if (same(a.values, b.values)) return;
        const std::size_t na = a.values.size() / 2, nb = b.values.size() / 2;
        if (na != nb) Changed(a, a.name, vexa::format("%zu -> %zu registers", na, nb));
        const std::string kind = a.regLetter == 'D' ? "D register" : "register";
        for (std::size_t i = 0; i < std::min(na, nb); ++i) {
            const uint16_t va = le16(a.values, i * 2), vb = le16(b.values, i * 2);
            if (va != vb) out_.push_back({DiffStatus::Changed, kind, reg_name(a, i), vexa::format("%04XH -> %04XH", va, vb)});
        }
    }

    // Part byte changes are listed first. A change of shape or column sizes ends with one "A -> B"
    // entry, since cells no longer line up. Otherwise differing cells get one entry each.
    void Table(const TreeItem& a, const TreeItem& b)
    {
        for (std::size_t i = 0; i < a.parts.size() && i < b.parts.size(); ++i)
            if (!same(a.parts[i].bytes, b.parts[i].bytes)) Changed(a, a.name, file_change(a.parts[i], b.parts[i]));
        if (a.shape.rows != b.shape.rows || a.shape.cols != b.shape.cols || a.shape.size != b.shape.size ||
            a.colSizes != b.colSizes) {
            Changed(a, a.name, describe(a) + " -> " + describe(b));
            return;
        }
        if (same(a.values, b.values)) return;
        uint64_t row = 0;
        // A row's width is the sum of the column sizes: columns of 4, 2 and 2 make an 8-byte row,
        // with row 3 starting at byte 16.
        for (uint32_t c : a.colSizes) row += c;
        for (uint32_t r = 0; r < a.shape.rows; ++r) {
            const std::size_t start = static_cast<std::size_t>(r * row);
            if (same(a.values.subspan(start, row), b.values.subspan(start, row))) continue;
            std::size_t at = start;
            for (uint32_t c = 0; c < a.shape.cols; at += a.colSizes[c], ++c) {
                const Span ca = a.values.subspan(at, a.colSizes[c]), cb = b.values.subspan(at, a.colSizes[c]);
                if (!same(ca, cb))
                    out_.push_back({DiffStatus::Changed, "table", vexa::format("%s row %u column %u", a.name.c_str(), r + 1, c + 1),
                                    hex_bytes(ca) + " -> " + hex_bytes(cb)});
            }
        }
    }

    std::vector<DiffEntry>& out_;
};

std::map<Key, const TreeItem*> by_key(const TreeReport& r)
{
    std::map<Key, const TreeItem*> m;
    // emplace keeps the first item of a duplicated (kind, name) and ignores later ones.
    for (const auto& item : r.items) m.emplace(Key{item.kind, item.name}, &item);
    return m;
}

const char* status_word(DiffStatus s)
{
    switch (s) {
    case DiffStatus::OnlyA: return "only in A";
    case DiffStatus::OnlyB: return "only in B";
    case DiffStatus::Changed: break;
    }
    return "changed";
}

}  // namespace

// Both maps order keys by kind then name, so a single lockstep walk pairs equal keys and sends
// each unmatched key to the side it came from.
std::vector<DiffEntry> DiffTrees(const TreeReport& a, const TreeReport& b)
{
    const auto ma = by_key(a), mb = by_key(b);
    std::vector<DiffEntry> out;
    Differ differ(out);
    auto ia = ma.begin(), ib = mb.begin();
    while (ia != ma.end() || ib != mb.end()) {
        if (ib == mb.end() || (ia != ma.end() && ia->first < ib->first)) {
            out.push_back({DiffStatus::OnlyA, ia->second->kind, ia->second->name, describe(*ia->second)});
            ++ia;
        } else if (ia == ma.end() || ib->first < ia->first) {
            out.push_back({DiffStatus::OnlyB, ib->second->kind, ib->second->name, describe(*ib->second)});
            ++ib;
        } else {
            differ.Compare(*ia->second, *ib->second);
            ++ia;
            ++ib;
        }
    }
    // Register entries take the kind "register" or "D register", which may differ from their
    // item's kind. Sorting by kind regroups them, and the stable sort keeps the walk order within
    // a kind.
    std::stable_sort(out.begin(), out.end(), [](const DiffEntry& x, const DiffEntry& y) { return x.kind < y.kind; });
    return out;
}

std::string JsonString(std::string_view s)
{
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            out += vexa::format("\\u%04X", c);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Status strings and counts are indexed by the enum's numeric value: 0 only in A, 1 only in B, 2
// changed.
std::string FormatDiff(const std::vector<DiffEntry>& entries, DiffStyle style, std::string_view dirA,
                       std::string_view dirB)
{
    std::string out;
    if (style == DiffStyle::Json) {
        out = "{\"a\": " + JsonString(dirA) + ", \"b\": " + JsonString(dirB) +
              ", \"same\": " + (entries.empty() ? "true" : "false") + ", \"items\": [";
        const char* sep = "\n  ";
        for (const auto& e : entries) {
            static constexpr const char* kStatus[] = {"only_a", "only_b", "changed"};
            out += sep;
            out += "{\"status\": \"" + std::string(kStatus[static_cast<int>(e.status)]) + "\", \"kind\": " +
                   JsonString(e.kind) + ", \"name\": " + JsonString(e.name) + ", \"summary\": " + JsonString(e.summary) + "}";
            sep = ",\n  ";
        }
        // With no entries, "items" closes straight away as "[]".
        return out + (entries.empty() ? "]}\n" : "\n]}\n");
    }
    std::size_t counts[3] = {};
    for (const auto& e : entries) {
        ++counts[static_cast<int>(e.status)];
        // The status word is padded to nine columns, e.g. "changed    registers $CREG". Brief
        // output drops the summary and the closing count line.
        out += vexa::format("%-9s  %s %s", status_word(e.status), e.kind.c_str(), e.name.c_str());
        if (style == DiffStyle::Text && !e.summary.empty()) out += ": " + e.summary;
        out += '\n';
    }
    if (style == DiffStyle::Text)
        out += entries.empty() ? "the trees hold the same items\n"
                               : vexa::format("%zu changed, %zu only in A, %zu only in B\n", counts[2], counts[0], counts[1]);
    return out;
}

}  // namespace ladderfile
