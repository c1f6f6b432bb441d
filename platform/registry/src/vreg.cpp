// vreg: the command-line face of the registry store under the machine root.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "vexa/registry.hpp"

namespace {

using namespace vexa::reg;

constexpr const char* kUsage =
    "usage: vreg query KEY [NAME]\n"
    "       vreg set KEY NAME REG_SZ|REG_DWORD DATA\n"
    "       vreg delete KEY [NAME]\n"
    "       vreg import FILE        (\"-\" reads standard input)\n"
    "       vreg export [KEY]\n"
    "\n"
    "Works on the HKEY_LOCAL_MACHINE store in $VEXA_ROOT/registry/HKLM.reg\n"
    "(default root ~/.local/state/vexa). KEY is a path below HKEY_LOCAL_MACHINE,\n"
    "with or without the HKEY_LOCAL_MACHINE\\ or HKLM\\ prefix; names compare without\n"
    "regard to case; NAME \"\" is the key's default value.\n"
    "\n"
    "query KEY NAME prints the data: a text as it is, a dword in decimal.\n"
    "query KEY prints one line per value (NAME<tab>TYPE<tab>DATA, (Default) for the\n"
    "default value), then the full path of each subkey.\n"
    "set takes a dword in decimal or as 0x hex. export writes the registry editor's\n"
    "text form to standard output. Exit 0 on success, 1 with a one-line error.\n";

int fail(const std::string& why) {
    std::cerr << "vreg: " << why << '\n';
    return 1;
}

// Prints only the detail for a not_found that carries one; otherwise prints the status name, with
// the detail in parentheses when there is one. In both cases it yields exit code 1.
int fail(Registry& r, Status s) {
    const std::string& d = r.error_detail();
    if (s == Status::not_found && !d.empty()) return fail(d);
    return fail(d.empty() ? std::string(to_string(s)) : std::string(to_string(s)) + " (" + d + ")");
}

// Base 10 unless the text starts with 0x or 0X followed by at least one more character, so "010"
// is ten, not octal. "0x10" gives 16. "4294967296" and "12abc" fail.
bool parse_dword(const std::string& s, std::uint32_t& out) {
    // strtoull would skip leading blanks and accept a sign, negating the result, so these are
    // refused before parsing.
    if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, hex ? 16 : 10);
    // errno catches ERANGE past unsigned long long, *end catches trailing text, and the bound
    // keeps the value within 32 bits.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Values of other types are shown by their stored text, for example "hex:01,02,03".
std::string show(const Value& v) {
    switch (v.type) {
    case Type::sz: return v.text;
    case Type::dword: return std::to_string(v.dword);
    case Type::other: return v.text;
    }
    return {};
}

const char* type_name(const Value& v) {
    switch (v.type) {
    case Type::sz: return "REG_SZ";
    case Type::dword: return "REG_DWORD";
    case Type::other: return "OTHER";
    }
    return "?";
}

// With a name, prints that one value. Without a name, lists all values and then all subkeys. A
// value that cannot be read between the two calls is skipped, not reported.
int query(Registry& r, const std::string& key, const std::string* name) {
    if (name) {
        Value v;
        const Status s = r.get(key, *name, v);
        if (s != Status::ok) return fail(r, s);
        std::cout << show(v) << '\n';
        return 0;
    }
    std::vector<std::string> values, subs;
    Status s = r.value_names(key, values);
    // Subkeys are only asked for when the value names succeeded, so a missing key reports its
    // first failure once.
    if (s == Status::ok) s = r.subkeys(key, subs);
    if (s != Status::ok) return fail(r, s);
    for (const auto& n : values) {
        Value v;
        if (r.get(key, n, v) != Status::ok) continue;
        std::cout << (n.empty() ? "(Default)" : n) << '\t' << type_name(v) << '\t' << show(v) << '\n';
    }
    // The key is printed as the user typed it, after the prefix is stripped, but the subkey in its
    // stored spelling. The root, an empty key, gets no extra backslash.
    for (const auto& sub : subs) std::cout << "HKEY_LOCAL_MACHINE" << (key.empty() ? "" : "\\") << key << '\\' << sub << '\n';
    return 0;
}

// Chooses the command by its name and its argument count together. Any other count falls through
// to the bad command line error. The registry is opened before the command is checked.
int run(const std::vector<std::string>& a) {
    if (a.empty()) return fail("no command; see vreg --help");
    const std::string& cmd = a[0];
    auto reg = open_machine_registry();
    Registry& r = *reg;
    auto key = [&](std::size_t i) { return strip_hive(a[i]); };

    if (cmd == "query" && (a.size() == 2 || a.size() == 3)) {
        return query(r, key(1), a.size() == 3 ? &a[2] : nullptr);
    }
    if (cmd == "set" && a.size() == 5) {
        Status s;
        if (a[3] == "REG_SZ") {
            s = r.set_string(key(1), a[2], a[4]);
        } else if (a[3] == "REG_DWORD") {
            std::uint32_t d;
            if (!parse_dword(a[4], d)) return fail("not a 32-bit number: " + a[4]);
            s = r.set_dword(key(1), a[2], d);
        } else {
            return fail("type must be REG_SZ or REG_DWORD, not " + a[3]);
        }
        return s == Status::ok ? 0 : fail(r, s);
    }
    if (cmd == "delete" && (a.size() == 2 || a.size() == 3)) {
        // The root can only be named as an empty key after stripping, so this one case is refused
        // here with a clearer message.
        if (a.size() == 2 && key(1).empty()) return fail("HKEY_LOCAL_MACHINE itself cannot be deleted");
        const Status s = a.size() == 3 ? r.delete_value(key(1), a[2]) : r.delete_key(key(1));
        return s == Status::ok ? 0 : fail(r, s);
    }
    if (cmd == "import" && a.size() == 2) {
        std::string text;
        if (a[1] == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), {});
        } else {
            std::ifstream in(a[1], std::ios::binary);
            if (!in) return fail("cannot read " + a[1]);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::string why;
        const Status s = r.import_text(text, &why);
        // The parser's reason already names the line, so it is prefixed with the file argument
        // ("-" for standard input).
        if (s == Status::malformed && !why.empty()) return fail(a[1] + ": " + why);
        return s == Status::ok ? 0 : fail(r, s);
    }
    if (cmd == "export" && (a.size() == 1 || a.size() == 2)) {
        std::string out;
        // An empty key exports the whole store.
        const Status s = r.export_text(a.size() == 2 ? key(1) : std::string(), out);
        if (s != Status::ok) return fail(r, s);
        std::cout << out;
        // Flushing first makes a failed write show in the stream state, so it exits 1 instead of
        // 0.
        std::cout.flush();
        return std::cout ? 0 : fail("cannot write the export");
    }
    return fail("bad command line; see vreg --help");
}

}  // namespace

// Help is handled before run, so it works without opening the registry. Exceptions from opening or
// from any operation still end as one error line with exit 1.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::cout << kUsage;
        return 0;
    }
    try {
        return run(args);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
