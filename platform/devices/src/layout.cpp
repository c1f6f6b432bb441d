/*
 * Key-path, case and value helpers for the device registry layout. They join backslash key paths,
 * map ASCII case, and encode and parse multi-string values in their hex(7) text form. They also
 * read class names, hardware ids and the instance ids under Enum. Readers go through reg::Registry
 * and turn a missing or malformed value into nullopt or an empty list rather than an error.
 * multi_sz_value and read_multi_sz share one text form, in which each UTF-16 code unit is written
 * as two little-endian hex bytes.
 */
#include "layout.hpp"

#include "vexa/inf_file.hpp"
#include "vexa/text.hpp"

namespace vexa::devices::layout {
namespace {

// Pairs a class GUID with the class name used when Control\Class has no Class value for it.
struct BuiltinClass {
    const char* guid;
    const char* name;
};
constexpr BuiltinClass kBuiltin[] = {
    {"{4D36E978-E325-11CE-BFC1-08002BE10318}", "Ports"},
    {"{4D36E97D-E325-11CE-BFC1-08002BE10318}", "System"},
    {"{4D36E97E-E325-11CE-BFC1-08002BE10318}", "Other"},
};

// Value of one hex digit in either case, or -1 so callers can tell separators from digits.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Adds one backslash only when both parts are non-empty: join("A","B") is "A\B", join("","B") is
// "B" and join("A","") is "A".
std::string join(std::string_view a, std::string_view b)
{
    std::string s(a);
    if (!s.empty() && !b.empty()) s.push_back('\\');
    s.append(b);
    return s;
}

std::string enum_key(std::string_view instance_id) { return join(kEnum, instance_id); }

// ASCII-only; every byte outside a-z, including UTF-8 sequences, passes through unchanged, and
// lower below works the same way.
std::string upper(std::string_view s)
{
    std::string o(s);
    for (char& c : o)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return o;
}

std::string lower(std::string_view s)
{
    std::string o(s);
    for (char& c : o)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return o;
}

// Example: {"ab"} becomes "hex(7):61,00,62,00,00,00,00,00". Each item ends in a NUL code unit and
// one more NUL closes the list, so an empty list gives "hex(7):00,00".
reg::Value multi_sz_value(const std::vector<std::string>& items)
{
    static const char digits[] = "0123456789abcdef";
    std::u16string all;
    for (const std::string& i : items) {
        all += u16(i);
        all.push_back(u'\0');
    }
    all.push_back(u'\0');
    std::string text = "hex(7):";
    bool first = true;
    for (char16_t c : all) {
        // Low byte first, so each code unit is written as two little-endian bytes.
        for (unsigned b : {static_cast<unsigned>(c & 0xFF), static_cast<unsigned>(c >> 8)}) {
            if (!first) text.push_back(',');
            first = false;
            text.push_back(digits[b >> 4]);
            text.push_back(digits[b & 0xF]);
        }
    }
    return reg::Value{reg::Type::other, text, 0};
}

std::optional<std::vector<std::string>> read_multi_sz(reg::Registry& r, std::string_view key, std::string_view name)
{
    reg::Value v;
    if (r.get(key, name, v) != reg::Status::ok) return std::nullopt;
    // A plain string value reads as a one-item list.
    if (v.type == reg::Type::sz) return std::vector<std::string>{v.text};
    if (v.type != reg::Type::other) return std::nullopt;
    std::string_view t = v.text;
    constexpr std::string_view prefix = "hex(7):";
    if (t.size() < prefix.size() || !iequals(t.substr(0, prefix.size()), prefix)) return std::nullopt;
    t.remove_prefix(prefix.size());
    std::vector<uint8_t> bytes;
    int hi = -1;
    for (char c : t) {
        int d = hex_digit(c);
        if (d < 0) {
            // Commas, backslashes and whitespace between digits are skipped, so line-continued
            // export text parses; any other character rejects the whole value.
            if (c != ',' && c != '\\' && c != ' ' && c != '\r' && c != '\n' && c != '\t') return std::nullopt;
            continue;
        }
        // Digits pair up across separators, and a trailing lone digit is dropped.
        if (hi < 0) {
            hi = d;
        } else {
            bytes.push_back(static_cast<uint8_t>(hi * 16 + d));
            hi = -1;
        }
    }
    std::vector<std::string> items;
    std::u16string cur;
    // Byte pairs rebuild little-endian code units; an odd trailing byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == u'\0') {
            // An empty item ends the list: bytes 61,00,00,00,00,00 give {"a"}, and anything after
            // a double NUL is ignored.
            if (cur.empty()) break;
            items.push_back(u8(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // Keeps a last item that has no closing NUL.
    if (!cur.empty()) items.push_back(u8(cur));
    return items;
}

std::optional<std::string> class_name_of(reg::Registry& r, std::string_view guid)
{
    std::string name;
    // The Class value under Control\Class\<guid> wins when present and non-empty; only otherwise
    // is the built-in table searched via iequals.
    if (r.get_string(join(kClass, guid), "Class", name) == reg::Status::ok && !name.empty()) return name;
    for (const BuiltinClass& b : kBuiltin)
        if (iequals(b.guid, guid)) return std::string(b.name);
    return std::nullopt;
}

std::vector<std::string> hardware_ids_of(reg::Registry& r, std::string_view instance_id)
{
    // Falls back when HardwareID is missing, malformed or an empty list: "ACPI\PNP0503\3" gives
    // {"ACPI\PNP0503"}, and an id with no backslash gives {}.
    if (auto ids = read_multi_sz(r, enum_key(instance_id), "HardwareID"); ids && !ids->empty()) return *ids;
    std::size_t cut = instance_id.rfind('\\');
    if (cut == std::string_view::npos) return {};
    return {std::string(instance_id.substr(0, cut))};
}

// Walks exactly three levels of subkeys below Enum and returns ids relative to it, such as
// "ROOT\SYSTEM\0000". Order follows what subkeys returns, and its statuses are not checked.
std::vector<std::string> all_instances(reg::Registry& r)
{
    std::vector<std::string> out, enumerators;
    r.subkeys(kEnum, enumerators);
    for (const std::string& e : enumerators) {
        std::vector<std::string> devs;
        r.subkeys(join(kEnum, e), devs);
        for (const std::string& d : devs) {
            std::vector<std::string> insts;
            r.subkeys(join(join(kEnum, e), d), insts);
            for (const std::string& i : insts) out.push_back(join(join(e, d), i));
        }
    }
    return out;
}

}  // namespace vexa::devices::layout
