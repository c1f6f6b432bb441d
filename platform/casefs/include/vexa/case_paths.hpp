// Paths spelled for a file system that ignores letter case. Folder trees copied
// from such a platform spell "NAND" as "nand" or "Nand" as they please, and the
// programs that made them never cared; here each component of a path built
// from fixed spellings resolves against what is on disk: the exact spelling
// first, else the entry whose name matches ignoring ASCII case (the first in
// byte order when several do, the rest reported), else the spelling given,
// which is the spelling a new file or folder is then created with.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// Equal when the names differ at most in the letter case of ASCII letters.
bool same_name_ignoring_case(std::string_view a, std::string_view b);

// What resolution asks of a file system.
class DirectoryView {
public:
    virtual ~DirectoryView() = default;
    // An entry of exactly this name is in `dir`; a link counts as an entry
    // whatever it points to.
    virtual bool has_entry(const std::filesystem::path& dir, const std::string& name) = 0;
    // The names in `dir` ("." and ".." left out) in any order; empty when it
    // cannot be read.
    virtual std::vector<std::string> entries(const std::filesystem::path& dir) = 0;
};

// The real file system; an empty `dir` is the working folder.
class LinuxDirectoryView final : public DirectoryView {
public:
    bool has_entry(const std::filesystem::path& dir, const std::string& name) override;
    std::vector<std::string> entries(const std::filesystem::path& dir) override;
};

// Several entries matched a name ignoring case and none exactly.
struct CaseAmbiguity {
    std::filesystem::path dir;
    std::string wanted;
    std::string chosen;               // the first in byte order
    std::vector<std::string> others;  // the rest, in byte order
};

struct CaseMatch {
    std::filesystem::path path;
    bool exists = false;  // every component was found on disk
};

class CasePaths;

// One folder's names read once, for writing many files into it without
// listing the folder again for each. Lives no longer than its CasePaths.
class CaseFolder {
public:
    const std::filesystem::path& dir() const { return dir_; }
    // The spelling to write `name` under: an entry that is there (exact, else
    // ignoring case), else `name` itself, which then counts as present.
    std::string name_for(std::string_view name);
    std::filesystem::path path_for(std::string_view name) { return dir_ / name_for(name); }

private:
    friend class CasePaths;
    CaseFolder(CasePaths& owner, std::filesystem::path dir, const std::vector<std::string>& names);

    CasePaths* owner_;
    std::filesystem::path dir_;
    std::map<std::string, std::vector<std::string>> folded_;  // lower-case name -> spellings, in byte order
};

class CasePaths {
public:
    using Report = std::function<void(const CaseAmbiguity&)>;
    // `report` hears of each ambiguity once (until forget_reports()).
    explicit CasePaths(DirectoryView& dirs, Report report = {});

    // One entry of `dir` for a single name: the exact spelling, else the first
    // match ignoring case; nullopt when none is there.
    std::optional<std::string> match(const std::filesystem::path& dir, std::string_view name);

    // A whole path as a user or a setting gives it: made lexically normal, then
    // resolved component by component from its root (from the working folder
    // when it is relative).
    CaseMatch resolve(const std::filesystem::path& p);

    // `rel` below `base`, which is taken as it stands. Components are separated
    // by '/' or '\'; empty and "." components are skipped, ".." takes back the
    // component before it. Outside input may decide `rel`, so a ".." with
    // nothing left to take back refuses the whole path (nullopt): the result
    // never climbs out of `base` by its spelling. Links already on disk are
    // followed; they are the machine owner's.
    std::optional<CaseMatch> below(const std::filesystem::path& base, std::string_view rel);

    // The names of `dir` as they are now, for many writes.
    CaseFolder folder(const std::filesystem::path& dir);

    void forget_reports() { reported_.clear(); }

private:
    friend class CaseFolder;
    // The first of `candidates` (all matching `wanted` ignoring case) in byte
    // order; reports the others.
    std::string pick(const std::filesystem::path& dir, std::string_view wanted, std::vector<std::string> candidates);
    void step(CaseMatch& m, const std::string& name);

    DirectoryView& dirs_;
    Report report_;
    std::set<std::string> reported_;
};

}  // namespace vexa
