/*
 * Tests CasePaths against FakeTree, an in-memory tree that records every folder it lists and
 * returns names in reverse byte order, and then against a real temporary folder through
 * LinuxDirectoryView. The cases cover below's matching and its refusal to climb out of its base,
 * resolve on whole paths, one-time reports and forget_reports, the single listing behind
 * CaseFolder, and ASCII-only folding.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "vexa/case_paths.hpp"

namespace fs = std::filesystem;
using vexa::CaseAmbiguity;
using vexa::CasePaths;

namespace {

// A tree in memory, listed in reverse byte order so that nothing depends on
// the order a real folder happens to give.
class FakeTree final : public vexa::DirectoryView {
public:
    explicit FakeTree(std::initializer_list<const char*> paths)
    {
        // Every ancestor records its child's name. For "/r/x", "/r" holds "x" and "/" holds "r";
        // the loop stops at "/" because it has no relative part.
        for (const char* p : paths)
            for (fs::path at = p; at.has_relative_path(); at = at.parent_path())
                names_[at.parent_path().string()].insert(at.filename().string());
    }
    // An exact lookup that does not count as a listing; only entries() is recorded in `listed`.
    bool has_entry(const fs::path& dir, const std::string& name) override
    {
        const auto it = names_.find(dir.string());
        return it != names_.end() && it->second.count(name) != 0;
    }
    std::vector<std::string> entries(const fs::path& dir) override
    {
        listed.push_back(dir.string());
        const auto it = names_.find(dir.string());
        if (it == names_.end()) return {};
        // Reverse order, so byte-order results must come from the code's own sorting.
        return {it->second.rbegin(), it->second.rend()};
    }
    std::vector<std::string> listed;

private:
    std::map<std::string, std::set<std::string>> names_;
};

std::string show(const CaseAmbiguity& a)
{
    // Formats a report as "dir:wanted->chosen not other…" for comparison.
    std::string s = a.dir.string() + ":" + a.wanted + "->" + a.chosen + " not";
    for (const auto& o : a.others) s += " " + o;
    return s;
}

}  // namespace

TEST(CasePaths, EachComponentResolvesAgainstWhatIsThere)
{
    FakeTree tree{"/r/NAND/PRJ001/USER/SCREEN/PanelRun.ini", "/r/lower/prj001/user", "/r/Both/x", "/r/both/y",
                  "/r/BOTH/z", "/r/MEMOLINK.DLM"};
    struct Case {
        const char* rel;
        std::optional<const char*> path;  // nullopt: refused
        bool exists;
        std::vector<std::string> reports;
    };
    // For example, in "lower/PRJ001/USER/SCREEN/x", the parts lower, prj001 and user are found.
    // SCREEN is not there, so it and x keep the given spelling and `exists` is false.
    const Case cases[] = {
        {"nand/PRJ001/USER/SCREEN/PanelRun.ini", "/r/NAND/PRJ001/USER/SCREEN/PanelRun.ini", true, {}},
        {"NAND\\prj001\\user\\Screen\\PANELRUN.INI", "/r/NAND/PRJ001/USER/SCREEN/PanelRun.ini", true, {}},
        // The missing tail keeps the spelling given.
        {"lower/PRJ001/USER/SCREEN/x", "/r/lower/prj001/user/SCREEN/x", false, {}},
        {"memolink.dlm", "/r/MEMOLINK.DLM", true, {}},
        // The exact spelling wins over other matches, silently.
        {"both/y", "/r/both/y", true, {}},
        // None exact: the first in byte order, the others named.
        {"bOTH/z", "/r/BOTH/z", true, {"/r:bOTH->BOTH not Both both"}},
        {"./nand//PRJ001/", "/r/NAND/PRJ001", true, {}},
        {"", "/r", true, {}},
        {"../r/NAND", std::nullopt, false, {}},
        {"nand/../../etc", std::nullopt, false, {}},
        {"nand\\..\\..\\r", std::nullopt, false, {}},
        {"nand\\..\\Both\\x", "/r/Both/x", true, {}},  // stays inside
    };
    for (const auto& c : cases) {
        std::vector<std::string> reports;
        // A fresh CasePaths for each case, so that a report made in one case cannot hide the same
        // ambiguity in another.
        CasePaths paths(tree, [&](const CaseAmbiguity& a) { reports.push_back(show(a)); });
        const auto m = paths.below("/r", c.rel);
        ASSERT_EQ(m.has_value(), c.path.has_value()) << c.rel;
        if (m) {
            EXPECT_EQ(m->path, fs::path(*c.path)) << c.rel;
            EXPECT_EQ(m->exists, c.exists) << c.rel;
        }
        EXPECT_EQ(reports, c.reports) << c.rel;
    }
}

TEST(CasePaths, WholePathsAndReportsOnce)
{
    // Two spellings of one folder. NAND sorts before Nand because 'A' is below 'a', so NAND is
    // chosen for "nand".
    FakeTree tree{"/r/Nand/a", "/r/NAND/b", "/opt/rt/PanelRun.exe"};
    std::vector<std::string> reports;
    CasePaths paths(tree, [&](const CaseAmbiguity& a) { reports.push_back(show(a)); });

    EXPECT_EQ(paths.resolve("/OPT/Rt/panelrun.EXE").path, fs::path("/opt/rt/PanelRun.exe"));
    EXPECT_EQ(paths.resolve("/opt/x/../rt/./PanelRun.exe").path, fs::path("/opt/rt/PanelRun.exe"));
    const auto missing = paths.resolve("/opt/none/deeper/x");
    EXPECT_EQ(missing.path, fs::path("/opt/none/deeper/x"));
    EXPECT_FALSE(missing.exists);
    // Nothing is listed below the first missing component.
    EXPECT_EQ(std::count(tree.listed.begin(), tree.listed.end(), "/opt/none"), 0);

    EXPECT_EQ(paths.resolve("/r/nand/b").path, fs::path("/r/NAND/b"));
    EXPECT_EQ(paths.resolve("/r/nand/a").path, fs::path("/r/NAND/a"));  // the choice holds, a is not there
    // Both resolutions met the same ambiguity, but it is reported only once.
    EXPECT_EQ(reports, std::vector<std::string>{"/r:nand->NAND not Nand"});
    paths.forget_reports();
    paths.resolve("/r/nand");
    // After forget_reports, the same ambiguity is reported again.
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(paths.match("/r", "NAND"), "NAND");
    EXPECT_EQ(paths.match("/r", "none"), std::nullopt);
    // A name with '/' is refused rather than being resolved as a path.
    EXPECT_EQ(paths.match("/r", "nand/a"), std::nullopt);  // one name only
}

TEST(CasePaths, FolderIndexForManyWrites)
{
    FakeTree tree{"/d/A.DAT", "/d/b.dat", "/d/B.dat"};
    std::vector<std::string> reports;
    CasePaths paths(tree, [&](const CaseAmbiguity& a) { reports.push_back(show(a)); });
    // The folder is listed here, once; every name_for below answers from that index.
    auto folder = paths.folder("/d");
    const std::pair<const char*, const char*> cases[] = {
        {"a.dat", "A.DAT"},    // replaces what is there
        {"b.dat", "b.dat"},    // exact first
        {"B.DAT", "B.dat"},    // first in byte order
        {"new.bin", "new.bin"},
        {"NEW.BIN", "new.bin"},  // written earlier through the index
    };
    for (const auto& [name, spelling] : cases) EXPECT_EQ(folder.name_for(name), spelling) << name;
    EXPECT_EQ(folder.path_for("a.DAT"), fs::path("/d/A.DAT"));
    EXPECT_EQ(reports, std::vector<std::string>{"/d:B.DAT->B.dat not b.dat"});
    // Five lookups cost exactly one listing of "/d".
    EXPECT_EQ(std::count(tree.listed.begin(), tree.listed.end(), "/d"), 1);
}

TEST(CasePaths, LinuxDirectories)
{
    // A per-process folder name keeps runs apart, and remove_all clears what an earlier run left
    // behind.
    const fs::path root = fs::temp_directory_path() / ("casefs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "NAND/PRJ001");
    std::ofstream(root / "NAND/PRJ001/file.txt") << "x";
    // A link whose target never exists, to show that entries are judged by the link itself.
    fs::create_symlink(root / "nowhere", root / "dangling");

    vexa::LinuxDirectoryView dirs;
    EXPECT_TRUE(dirs.has_entry(root, "dangling"));  // the link itself is the entry
    EXPECT_FALSE(dirs.has_entry(root, "nand"));
    auto names = dirs.entries(root);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"NAND", "dangling"}));
    EXPECT_TRUE(dirs.entries(root / "none").empty());
    // Listing a file fails, which shows up as an empty result rather than an error.
    EXPECT_TRUE(dirs.entries(root / "NAND/PRJ001/file.txt").empty());

    CasePaths paths(dirs);
    const auto m = paths.resolve(root / "nand/prj001/FILE.TXT");
    EXPECT_EQ(m.path, root / "NAND/PRJ001/file.txt");
    EXPECT_TRUE(m.exists);

    // A relative path starts in the working folder.
    const fs::path was = fs::current_path();
    // The working folder is restored right after the call, before any check can fail.
    fs::current_path(root);
    const auto rel = paths.resolve("Nand/Prj001/File.txt");
    fs::current_path(was);
    // A relative input stays relative in the result, with each component respelled as found on
    // disk.
    EXPECT_EQ(rel.path, fs::path("NAND/PRJ001/file.txt"));
    EXPECT_TRUE(rel.exists);
    fs::remove_all(root);
}

TEST(CasePaths, SameNameIgnoringCase)
{
    EXPECT_TRUE(vexa::same_name_ignoring_case("PanelRun.ini", "PANELRUN.INI"));
    EXPECT_FALSE(vexa::same_name_ignoring_case("PanelRun.ini", "PanelRun.in"));
    // '[' and '{' differ the way an upper-case and lower-case letter do, but only A–Z fold.
    EXPECT_FALSE(vexa::same_name_ignoring_case("a[", "A{"));             // only letters fold
    EXPECT_FALSE(vexa::same_name_ignoring_case("\xC3\xA9", "\xC3\x89"));  // ASCII only: é is not É
}
