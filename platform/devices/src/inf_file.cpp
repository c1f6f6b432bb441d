/*
 * Parses INF text in two passes. The first pass decodes the encoding, joins backslash-continued
 * physical lines and cuts ';' comments. It then splits each line into a raw key and fields under
 * the current section. The second pass builds the [Strings] table and copies every section,
 * substituting %tokens% outside [Strings] and merging repeated section names through a case-folded
 * index. Lookups go through that index and then scan a section's lines in order, so the first
 * matching key wins. The result is rejected unless [Version] has a non-empty Signature.
 */
#include "vexa/inf_file.hpp"

#include <fstream>
#include <iterator>

#include "vexa/bytes.hpp"
#include "vexa/text.hpp"

namespace vexa::devices {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Case folding covers ASCII only; bytes outside A-Z, including UTF-8 multibyte sequences, compare
// as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Always returns false. line_no is the first physical line of the logical line, counted from 1.
bool fail(std::string* error, std::string why, std::size_t line_no)
{
    if (error) *error = "line " + std::to_string(line_no) + ": " + why;
    return false;
}

// One field being collected: quoted characters are never trimmed.
struct Field {
    std::string text;
    // Trailing whitespace at or before this index survives finish(). For example, a quoted "a "
    // followed by unquoted spaces finishes as "a ".
    std::size_t keep = 0;  // text up to here holds quoted characters
    // Unquoted leading whitespace is dropped until the field starts. An opening quote also starts
    // it, so "" gives an empty but started field.
    bool started = false;

    void add(char c, bool quoted)
    {
        if (!quoted && !started && is_space(c)) return;
        started = true;
        text.push_back(c);
        if (quoted) keep = text.size();
    }
    std::string finish()
    {
        std::size_t end = text.size();
        while (end > keep && is_space(text[end - 1])) --end;
        text.resize(end);
        return std::move(text);
    }
};

struct RawLine {
    std::string key;
    bool has_key = false;
    std::vector<std::string> fields;
};

// Splits one logical line (comment already cut) into key and fields.
bool split_line(std::string_view s, RawLine& out)
{
    // The quote state spans the whole line, so '=' and ',' inside quotes are ordinary characters.
    // Only an '=' met before any key or comma splits off the key, so in "a,b=c" the '=' belongs to
    // the second field.
    Field cur;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            // Inside quotes, a doubled quote stands for one literal quote character.
            if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                cur.add('"', true);
                ++i;
            } else {
                quoted = !quoted;
                cur.started = true;
                // Closing a quote protects everything collected so far from trailing trimming.
                if (!quoted) cur.keep = cur.text.size();
            }
        } else if (quoted) {
            cur.add(c, true);
        } else if (c == '=' && !out.has_key && out.fields.empty()) {
            out.key = cur.finish();
            out.has_key = true;
            cur = Field{};
        } else if (c == ',') {
            out.fields.push_back(cur.finish());
            cur = Field{};
        } else {
            cur.add(c, false);
        }
    }
    if (quoted) return false;
    std::string last = cur.finish();
    // A final empty field is kept only when the line has a key or earlier fields. So "k=" yields
    // one empty field, "a," yields "a" and "", and a keyless line that finishes empty, such as "",
    // yields none.
    if (!last.empty() || !out.fields.empty() || out.has_key) out.fields.push_back(std::move(last));
    return true;
}

// Where the content of a physical line ends: at a ';' outside quotes.
std::size_t content_end(std::string_view s)
{
    // A quote simply toggles the state, and a doubled quote toggles twice and still pairs up. In a
    // = "x;y" ; note the content ends just before the second ';'.
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') quoted = !quoted;
        else if (s[i] == ';' && !quoted) return i;
    }
    return s.size();
}

std::string fold(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// [Strings] keys (case-folded) to their values; the first line of a key wins.
using StringTable = std::unordered_map<std::string, std::string>;

std::string substitute(std::string_view s, const StringTable& strings)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // A token runs to the next '%'. With Foo=Bar in [Strings], "%foo% 100%%" gives "Bar 100%",
        // because "%%" is an empty token that yields one '%'.
        std::size_t close = s.find('%', i + 1);
        if (close == std::string_view::npos) {
            // A lone '%' with no closing one is copied through together with the rest of the text.
            out.append(s.substr(i));
            break;
        }
        std::string_view token = s.substr(i + 1, close - i - 1);
        if (token.empty()) out.push_back('%');
        else if (const auto hit = strings.find(fold(token)); hit != strings.end()) out.append(hit->second);
        else out.append(s.substr(i, close - i + 1));  // unknown tokens stay as written
        i = close;
    }
    return out;
}

std::string to_utf8_text(std::string_view raw)
{
    // UTF-16LE is recognized only by its FF FE byte order mark; any other text is taken as UTF-8.
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE)
        return u8(decode_utf16le(as_bytes(raw.substr(2))));
    if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") return std::string(raw.substr(3));
    return std::string(raw);
}

}  // namespace

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::optional<InfFile> InfFile::parse(std::string_view raw, std::string* error)
{
    // The size limit applies to the raw bytes, before decoding.
    if (raw.size() > max_size) {
        if (error) *error = "file too large";
        return std::nullopt;
    }
    const std::string text = to_utf8_text(raw);
    struct RawSection {
        std::string name;
        std::vector<RawLine> lines;
    };
    std::vector<RawSection> raw_sections;

    std::size_t pos = 0, line_no = 0;
    while (pos < text.size()) {
        // Gather one logical line; a trailing backslash continues it.
        std::string logical;
        // Error messages name the first physical line of a logical line.
        std::size_t first_no = line_no + 1;
        for (;;) {
            std::size_t nl = text.find('\n', pos);
            std::string_view phys = std::string_view(text).substr(pos, nl == std::string::npos ? text.size() - pos : nl - pos);
            pos = nl == std::string::npos ? text.size() : nl + 1;
            ++line_no;
            std::string_view content = trim(phys.substr(0, content_end(phys)));
            // A backslash on the last physical line is kept as text, since no line follows to
            // join.
            if (!content.empty() && content.back() == '\\' && pos < text.size()) {
                logical.append(content.substr(0, content.size() - 1));
                continue;
            }
            logical.append(content);
            break;
        }
        std::string_view l = trim(logical);
        if (l.empty()) continue;
        if (l.front() == '[') {
            std::size_t close = l.find(']');
            // Anything but whitespace after ']' is rejected, so "[Foo] x" fails. The name is
            // trimmed, so "[ Foo ]" names section "Foo".
            if (close == std::string_view::npos || !trim(l.substr(close + 1)).empty()) {
                fail(error, "malformed section header", first_no);
                return std::nullopt;
            }
            raw_sections.push_back({std::string(trim(l.substr(1, close - 1))), {}});
            continue;
        }
        // Blank lines and comments may come before the first header; any other text fails.
        if (raw_sections.empty()) {
            fail(error, "text before the first section", first_no);
            return std::nullopt;
        }
        RawLine rl;
        if (!split_line(l, rl)) {
            fail(error, "unterminated quoted string", first_no);
            return std::nullopt;
        }
        raw_sections.back().lines.push_back(std::move(rl));
    }

    InfFile inf;
    // [Strings] first, unsubstituted, so that every other section can use it.
    StringTable strings;
    // The table is built before substitution so that sections written before [Strings] can still
    // use its tokens. [Strings] values are never substituted themselves. try_emplace keeps the
    // first value when a key repeats, even across merged [Strings] sections.
    for (const RawSection& rs : raw_sections)
        if (iequals(rs.name, "Strings"))
            for (const RawLine& rl : rs.lines)
                if (!rl.fields.empty()) strings.try_emplace(fold(rl.key), rl.fields.front());
    for (const RawSection& rs : raw_sections) {
        // Repeated sections merge; the index keeps a large file from costing its square.
        const auto [at, fresh] = inf.index_.try_emplace(fold(rs.name), inf.sections_.size());
        // A merged section keeps the spelling of its first occurrence, and its lines are appended
        // in file order.
        if (fresh) inf.sections_.push_back(InfSection{rs.name, {}});
        InfSection& target = inf.sections_[at->second];
        const bool is_strings = iequals(rs.name, "Strings");
        for (const RawLine& rl : rs.lines) {
            InfLine line;
            // Keys are substituted too, so a model line "%Dev% = Install" gets its description
            // from [Strings].
            line.key = is_strings ? rl.key : substitute(rl.key, strings);
            for (const std::string& f : rl.fields) line.fields.push_back(is_strings ? f : substitute(f, strings));
            target.lines.push_back(std::move(line));
        }
    }
    // value() reads only the first Signature line, so an empty first one fails even if a later
    // line has a value.
    auto sig = inf.value("Version", "Signature");
    if (!sig || sig->empty()) {
        if (error) *error = "no [Version] Signature";
        return std::nullopt;
    }
    return inf;
}

std::optional<InfFile> InfFile::load(const std::filesystem::path& file, std::string* error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + file.string();
        return std::nullopt;
    }
    std::string raw;
    char buf[8192];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        raw.append(buf, static_cast<std::size_t>(in.gcount()));
        if (raw.size() > max_size) {
            if (error) *error = "file too large";
            return std::nullopt;
        }
    }
    return parse(raw, error);
}

const InfSection* InfFile::section(std::string_view name) const
{
    const auto it = index_.find(fold(name));
    return it == index_.end() ? nullptr : &sections_[it->second];
}

const InfLine* InfFile::line(std::string_view sec, std::string_view key) const
{
    const InfSection* s = section(sec);
    if (!s) return nullptr;
    for (const InfLine& l : s->lines)
        if (iequals(l.key, key)) return &l;
    return nullptr;
}

std::optional<std::string> InfFile::value(std::string_view sec, std::string_view key) const
{
    const InfLine* l = line(sec, key);
    if (!l || l->fields.empty()) return std::nullopt;
    return l->fields.front();
}

}  // namespace vexa::devices
