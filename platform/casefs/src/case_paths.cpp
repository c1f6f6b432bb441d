/*
 * Resolves each component of a path against a DirectoryView by spelling. match checks the exact
 * name first and falls back to scanning the folder listing for case-insensitive hits. pick sorts
 * those hits, keeps the first in byte order and reports the rest once per folder and folded name
 * until forget_reports clears the record. step carries a CaseMatch component by component and
 * stops asking the file system after the first component that is missing; resolve and below feed
 * it whole paths and untrusted relative text. CaseFolder lists one folder once and answers many
 * name_for calls from that index, sharing its owner's pick and report record.
 */
#include "vexa/case_paths.hpp"

#include <algorithm>

namespace vexa {

namespace fs = std::filesystem;

namespace {

// Only A–Z are lowered; every other byte, including UTF-8 bytes, compares as it is.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), fold);
    return out;
}

bool single_name(std::string_view name)
{
    // Empty names, "." and "..", and anything with '/' are refused, so a match never reaches past
    // one folder level.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

bool same_name_ignoring_case(std::string_view a, std::string_view b)
{
    // The sizes are checked first so that std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

CasePaths::CasePaths(DirectoryView& dirs, Report report) : dirs_(dirs), report_(std::move(report)) {}

std::string CasePaths::pick(const fs::path& dir, std::string_view wanted, std::vector<std::string> candidates)
{
    std::sort(candidates.begin(), candidates.end());  // byte order: std::string compares as unsigned char
    // The key joins the folder and the folded name with a NUL. "nand" and "NAND" asked in the same
    // folder therefore share one report, and nothing is recorded when no report callback is set.
    if (candidates.size() > 1 && report_ && reported_.insert(dir.string() + '\0' + folded(wanted)).second)
        report_({dir, std::string(wanted), candidates.front(), {candidates.begin() + 1, candidates.end()}});
    return candidates.front();
}

std::optional<std::string> CasePaths::match(const fs::path& dir, std::string_view name)
{
    if (!single_name(name)) return std::nullopt;
    const std::string wanted(name);
    // The exact spelling is checked without listing the folder, so it always wins over
    // case-insensitive hits and costs no directory read.
    if (dirs_.has_entry(dir, wanted)) return wanted;
    std::vector<std::string> hits;
    for (auto& entry : dirs_.entries(dir))
        if (same_name_ignoring_case(entry, wanted)) hits.push_back(std::move(entry));
    if (hits.empty()) return std::nullopt;
    return pick(dir, wanted, std::move(hits));
}

void CasePaths::step(CaseMatch& m, const std::string& name)
{
    // Below a component that is missing nothing can be there: no listing.
    if (m.exists) {
        if (auto hit = match(m.path, name)) {
            m.path /= *hit;
            return;
        }
        m.exists = false;
    }
    m.path /= name;
}

CaseMatch CasePaths::resolve(const fs::path& p)
{
    const fs::path n = p.lexically_normal();
    // Starts at the root, or at nothing for a relative path. Only an empty path starts as not
    // existing.
    CaseMatch m{n.root_path(), !n.empty()};
    for (const auto& part : n.relative_path()) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        // A ".." is appended as written, without any lookup, and does not change `exists`.
        if (name == "..") m.path /= name;  // only leading ones survive normalising
        else step(m, name);
    }
    return m;
}

std::optional<CaseMatch> CasePaths::below(const fs::path& base, std::string_view rel)
{
    // Lexically first, as the original's paths are: ".." takes back the name before it.
    std::vector<std::string> names;
    // Splits on either separator. For example, "nand\\..\\Both\\x" leaves {Both, x}, while
    // "nand/../../etc" pops "nand" and then meets ".." with nothing to take back.
    while (!rel.empty()) {
        const auto cut = rel.find_first_of("/\\");
        std::string name(rel.substr(0, cut));
        rel = cut == std::string_view::npos ? std::string_view() : rel.substr(cut + 1);
        if (name.empty() || name == ".") continue;
        if (name != "..") names.push_back(std::move(name));
        else if (names.empty()) return std::nullopt;
        else names.pop_back();
    }
    // The base counts as present without any check, so the first step already lists it.
    CaseMatch m{base, true};
    for (const auto& name : names) step(m, name);
    return m;
}

CaseFolder CasePaths::folder(const fs::path& dir) { return CaseFolder(*this, dir, dirs_.entries(dir)); }

CaseFolder::CaseFolder(CasePaths& owner, fs::path dir, const std::vector<std::string>& names)
    : owner_(&owner), dir_(std::move(dir))
{
    // Names are grouped by folded form, and each group is sorted so that binary_search and pick's
    // first choice both use byte order.
    for (const auto& n : names) folded_[folded(n)].push_back(n);
    for (auto& [key, spellings] : folded_) std::sort(spellings.begin(), spellings.end());
}

std::string CaseFolder::name_for(std::string_view name)
{
    // operator[] adds an empty group for an unseen name. The new spelling is then recorded, so a
    // later "NEW.BIN" resolves to the "new.bin" given first.
    auto& spellings = folded_[folded(name)];
    if (spellings.empty()) spellings.emplace_back(name);  // created with the spelling given
    // The exact spelling is returned without any report, even when other spellings exist.
    if (std::binary_search(spellings.begin(), spellings.end(), name)) return std::string(name);
    return owner_->pick(dir_, name, spellings);
}

}  // namespace vexa
