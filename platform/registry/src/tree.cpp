/*
 * Holds the key tree with case-insensitive lookups and converts between it and the export text.
 * parse_text turns a text into a list of Op records without touching a tree. apply_ops then
 * replays them in order through create, remove and set_value. write_text walks a key depth first
 * and emits one section per key. Keys and values sit in vectors, so lookups are linear scans, and
 * creation order is also the order of enumeration and export.
 */
#include "tree.hpp"

#include <cstdio>

namespace vexa::reg {

namespace {

constexpr std::string_view kHive = "HKEY_LOCAL_MACHINE";
// The header write_text emits and parse_text accepts, alongside REGEDIT4.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// Lowers ASCII only; every other byte, including UTF-8 bytes, compares exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Puts a backslash before each backslash and double quote, so C:\x becomes "C:\\x"; unquote
// reverses this.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Also drops a trailing CR, so text with CRLF endings parses like text with LF endings.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Reads a quoted string at the start of `s`; returns the rest after the
// closing quote, or false when it is not closed.
bool unquote(std::string_view& s, std::string& out) {
    if (s.empty() || s.front() != '"') return false;
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        // A backslash takes the next character literally. A backslash as the last character is
        // kept as an ordinary character, and the string then counts as unclosed.
        if (c == '\\' && i + 1 < s.size()) {
            out += s[++i];
        } else if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

bool parse_hex32(std::string_view s, std::uint32_t& v) {
    // At most 8 hex digits, so the result always fits: "0000ffff" gives 65535, while the
    // nine-digit "1ffffffff" is refused. Letters may be in either case.
    if (s.empty() || s.size() > 8) return false;
    v = 0;
    for (char c : s) {
        c = lower(c);
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else
            return false;
        v = (v << 4) | d;
    }
    return true;
}

// Other value types ("hex:", "hex(2):" ...) are kept as their raw text.
bool raw_data_ok(std::string_view data) {
    // Requires a "hex" start and a colon but does not check the tag between them, so "hex:" and
    // "hex(7):" both pass. The data after the colon may be empty or contain only hex digits,
    // commas and spaces.
    if (data.substr(0, 3) != "hex") return false;
    const auto colon = data.find(':');
    if (colon == std::string_view::npos) return false;
    for (char c : data.substr(colon + 1))
        if (!(c == ',' || c == ' ' || (lower(c) >= 'a' && lower(c) <= 'f') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Writes the section header with the full path, then the values, then a blank line, then each
// child with path extended and restored. As a result, a parent's whole subtree comes before its
// next sibling.
void write_key(const Key& key, std::vector<std::string>& path, std::string& out) {
    out += '[';
    out += kHive;
    for (const auto& p : path) {
        out += '\\';
        out += p;
    }
    out += "]\n";
    for (const auto& [name, v] : key.values) {
        out += name.empty() ? std::string("@") : quote(name);
        out += '=';
        switch (v.type) {
        case Type::sz: out += quote(v.text); break;
        case Type::dword: {
            char buf[16];
            // Eight lower-case hex digits with leading zeros: 255 becomes dword:000000ff, which
            // parse_hex32 reads back.
            std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
            out += buf;
            break;
        }
        case Type::other: out += v.text; break;
        }
        out += '\n';
    }
    out += '\n';
    for (const auto& c : key.children) {
        path.push_back(c->name);
        write_key(*c, path, out);
        path.pop_back();
    }
}

}  // namespace

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Returns the first case-insensitive match. Children are added only through child_or_create, which
// reuses a match, so no key has two children differing only in case.
Key* Key::child(std::string_view n) const {
    for (const auto& c : children)
        if (equal_nocase(c->name, n)) return c.get();
    return nullptr;
}

// The new child keeps the spelling n had at creation; later calls in another case find it and
// leave that spelling.
Key& Key::child_or_create(std::string_view n) {
    if (Key* k = child(n)) return *k;
    children.push_back(std::make_unique<Key>());
    children.back()->name = std::string(n);
    return *children.back();
}

bool Key::remove_child(std::string_view n) {
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (equal_nocase((*it)->name, n)) {
            children.erase(it);
            return true;
        }
    }
    return false;
}

const Value* Key::value(std::string_view n) const {
    for (const auto& [vname, v] : values)
        if (equal_nocase(vname, n)) return &v;
    return nullptr;
}

// Replacing keeps the value's position and its first spelling; only a new name is appended, which
// gives the order first set.
void Key::set_value(std::string_view n, Value v) {
    for (auto& [vname, old] : values) {
        if (equal_nocase(vname, n)) {
            old = std::move(v);
            return;
        }
    }
    values.emplace_back(std::string(n), std::move(v));
}

bool Key::remove_value(std::string_view n) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (equal_nocase(it->first, n)) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

// The empty string is the root, with no parts. Otherwise every component between backslashes must
// be non-empty, so a doubled, leading or trailing backslash fails.
bool split_path(std::string_view key, std::vector<std::string>& parts) {
    parts.clear();
    if (key.empty()) return true;
    if (has_line_break(key) || key.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = key.find('\\', start);
        const auto part = key.substr(start, sep == std::string_view::npos ? sep : sep - start);
        if (part.empty()) return false;
        parts.emplace_back(part);
        if (sep == std::string_view::npos) return true;
        start = sep + 1;
    }
}

// The empty path returns the root. The const_cast lets write paths get a changeable key from find.
Key* Tree::find(const std::vector<std::string>& parts) const {
    const Key* k = &root;
    for (const auto& p : parts) {
        k = k->child(p);
        if (!k) return nullptr;
    }
    return const_cast<Key*>(k);
}

Key& Tree::create(const std::vector<std::string>& parts) {
    Key* k = &root;
    for (const auto& p : parts) k = &k->child_or_create(p);
    return *k;
}

// Removes the last component from its parent; the root (empty parts) and a missing parent both
// give false.
bool Tree::remove(const std::vector<std::string>& parts) {
    if (parts.empty()) return false;
    std::vector<std::string> parent(parts.begin(), parts.end() - 1);
    Key* p = find(parent);
    return p && p->remove_child(parts.back());
}

// Works line by line. Blank and ';' lines are skipped anywhere, and the header must come before
// anything else. Then each key line or value line becomes one Op.
bool parse_text(std::string_view text, std::vector<Op>& ops, std::string& error) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    bool header = false;
    bool in_key = false;  // false also after "[-KEY]": values there go nowhere
    std::vector<std::string> current;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(line_no) + ": " + why;
        return false;
    };
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string line(trim(text.substr(pos, end - pos)));
        pos = end + 1;
        ++line_no;
        if (line.empty() || line.front() == ';') continue;
        if (!header) {
            if (line != kHeader && line != "REGEDIT4") return fail("expected \"" + std::string(kHeader) + "\"");
            header = true;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') return fail("key line without ']'");
            std::string_view path(line);
            path = path.substr(1, path.size() - 2);
            const bool del = !path.empty() && path.front() == '-';
            if (del) path.remove_prefix(1);
            // The hive must match case-insensitively and must be either the whole path or be
            // followed by '\'. "[HKEY_LOCAL_MACHINE]" gives the root, while "[HKLM\X]" is refused.
            if (!equal_nocase(path.substr(0, kHive.size()), kHive) ||
                (path.size() > kHive.size() && path[kHive.size()] != '\\'))
                return fail("only HKEY_LOCAL_MACHINE keys are kept here");
            path.remove_prefix(std::min(path.size(), kHive.size() + 1));
            if (!split_path(path, current)) return fail("empty key name in the path");
            if (del) {
                if (current.empty()) return fail("HKEY_LOCAL_MACHINE itself cannot be deleted");
                ops.push_back({Op::delete_key, current, {}, {}});
                in_key = false;
            } else {
                ops.push_back({Op::create_key, current, {}, {}});
                in_key = true;
            }
            continue;
        }
        std::string name;
        std::string_view rest(line);
        // '@' is the default value and leaves name empty.
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (!unquote(rest, name)) {
            return fail("expected a key in brackets or a \"Name\"=value line");
        }
        rest = trim(rest);
        if (rest.empty() || rest.front() != '=') return fail("expected '=' after the value name");
        rest = trim(rest.substr(1));
        if (!in_key) return fail("value outside a key");
        // Binary data continues over lines ending in '\'.
        std::string joined;
        // Hex data ending in a backslash pulls in following lines, with the backslash removed,
        // until a line without one or the end of the text. line_no advances so later errors point
        // at the right line. For example, "hex:01,\" followed by "  02" joins to "hex:01,02".
        if (rest.substr(0, 3) == "hex" && !rest.empty() && rest.back() == '\\') {
            joined = std::string(rest);
            while (!joined.empty() && joined.back() == '\\' && pos < text.size()) {
                joined.pop_back();
                end = text.find('\n', pos);
                if (end == std::string_view::npos) end = text.size();
                joined += trim(text.substr(pos, end - pos));
                pos = end + 1;
                ++line_no;
            }
            rest = trim(joined);  // an empty last line leaves the blank before the backslash
        }
        Op op{Op::set_value, current, name, {}};
        if (rest == "-") {
            op.kind = Op::delete_value;
        } else if (!rest.empty() && rest.front() == '"') {
            std::string s;
            // Only blanks may follow the closing quote.
            if (!unquote(rest, s) || !trim(rest).empty()) return fail("bad string value");
            op.value = Value::sz(std::move(s));
        } else if (rest.substr(0, 6) == "dword:") {
            std::uint32_t d;
            if (!parse_hex32(rest.substr(6), d)) return fail("bad dword value");
            op.value = Value::of_dword(d);
        } else if (raw_data_ok(rest)) {
            op.value = Value{Type::other, std::string(rest), 0};
        } else {
            return fail("unknown value data");
        }
        ops.push_back(std::move(op));
    }
    // A text with no header line, such as one that is empty or holds only comments, fails.
    if (!header) return fail("empty; expected \"" + std::string(kHeader) + "\"");
    return true;
}

// Ops run in text order. Deleting a missing key or value is ignored, and set_value creates its key
// first, so applying never fails.
void apply_ops(Tree& tree, const std::vector<Op>& ops) {
    for (const auto& op : ops) {
        switch (op.kind) {
        case Op::create_key: tree.create(op.key); break;
        case Op::delete_key: tree.remove(op.key); break;
        case Op::set_value: tree.create(op.key).set_value(op.name, op.value); break;
        case Op::delete_value:
            if (Key* k = tree.find(op.key)) k->remove_value(op.name);
            break;
        }
    }
}

// For a subtree, parts is its stored path, and one recursive section is written. For the whole
// store (empty parts), an empty root section is skipped, and each top-level key is written with a
// one-element path.
std::string write_text(const Key& key, const std::vector<std::string>& parts) {
    std::string out(kHeader);
    out += "\n\n";
    std::vector<std::string> path = parts;
    // The hive's own section only when it holds values.
    if (!parts.empty() || !key.values.empty()) {
        write_key(key, path, out);
    } else {
        for (const auto& c : key.children) {
            path.assign(1, c->name);
            write_key(*c, path, out);
        }
    }
    return out;
}

}  // namespace vexa::reg
