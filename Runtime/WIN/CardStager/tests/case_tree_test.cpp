// The same copy against runtime trees spelled the ways the runtime's own
// platform allows: its file system ignores letter case.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "cardstager/copy_tool.hpp"
#include "cardstager/strings.hpp"
#include "fixtures.hpp"
#include "vexa/text.hpp"

using namespace cardstager;
using namespace cstest;

namespace {

namespace fs = std::filesystem;

// One field for each path component and file name of a runtime tree, so one layout can be written
// in several spellings.
struct Spelling {
    const char* what;
    const char *nand, *prj, *user, *screen, *logic, *system, *protocol, *font, *ini;
    const char *cfa, *data, *file, *dlm, *ofl, *fnt;
};

// The same tree in three spellings: as the runtime writes it, all upper case and mixed case.
const Spelling kSpellings[] = {
    {"as the runtime names it", "nand", "PRJ001", "USER", "SCREEN", "LOGIC", "SYSTEM", "PROTOCOL", "FONT",
     "PanelRun.ini", "CFA00", "data", "file", "MEMOLINK.DLM", "MEMOLINK.ofl", "DEFAULT.FNT"},
    {"upper case", "NAND", "PRJ001", "USER", "SCREEN", "LOGIC", "SYSTEM", "PROTOCOL", "FONT", "PANELRUN.INI",
     "CFA00", "DATA", "FILE", "MEMOLINK.DLM", "MEMOLINK.OFL", "DEFAULT.FNT"},
    {"mixed case", "Nand", "Prj001", "User", "Screen", "Logic", "System", "Protocol", "Font", "panelrun.ini",
     "cfA00", "Data", "File", "memolink.dlm", "Memolink.Ofl", "default.fnt"},
};

// What the project asks of the runtime.
struct Needs {
    // The defaults match what lay_out installs (driver MEMOLINK at 2.00.00, font 1 as
    // DEFAULT.FNT), so a project with these needs passes every check.
    std::string driver = "MEMOLINK";
    std::string version = "2.00.00";
    int font = 1;
};

// Folds ASCII letters only, which is enough for the names used here.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return s;
}

// Paths relative to root and sorted, so two listings of one tree compare equal whatever order the
// file system returns.
std::vector<std::string> folders_of(const Path& root)
{
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Entries of one folder that differ only in letter case.
std::vector<std::string> case_twins(const Path& root)
{
    // Counts each full path after folding case, so two names that differ only in case in one
    // folder count as 2.
    std::map<std::string, int> seen;
    for (const auto& e : fs::recursive_directory_iterator(root)) ++seen[lower(e.path().string())];
    std::vector<std::string> out;
    for (const auto& [name, n] : seen)
        if (n > 1) out.push_back(name);
    return out;
}

class CaseTree : public ::testing::Test {
protected:
    TempRoot root;
    Backends backends;
    RecordingView view;
    Path project = root / "proj/p.vzj";
    Path card_data = root / "proj/cf";
    // The tool gets the test back ends, a callback that always answers false, and "prog" under the
    // temporary root as its own folder.
    CopyTool tool{backends.env([] { return false; }, root / "prog"), view};

    void SetUp() override
    {
        fs::create_directories(root / "prog");
        write_file(card_data / "data/a.txt", "new a");
        write_file(card_data / "file/f.txt", "f");
        tool.settings().project = project.string();
        // With INI Delete off, the runtime's INI takes the place of the one in the project.
        tool.settings().ini_delete = false;
    }

    // A runtime at r laid out in spelling s, its INI naming the folders as the runtime spells them.
    void lay_out(const Path& r, const Spelling& s, const std::string& ini = "")
    {
        write_file(r / "PanelRun.exe", "runtime");
        const Path m = r / s.nand / s.prj;
        // The default INI spells its main folder "nand" and its card folder "CFA00" as the runtime
        // does, whatever spelling the tree on disk has, so the tool must find them ignoring case.
        write_file(m / s.user / s.screen / s.ini,
                   ini.empty() ? "[Runtime]\r\nPrimary=nand\r\nDeviceCF0=" + (r / "CFA00").string() + "\r\n" : ini);
        write_file(m / s.user / s.screen / "old.dat", "stale");
        write_file(m / s.logic / "Lold.dat", "stale");
        write_file(m / s.system / s.protocol / s.dlm, "dlm");
        vexa::Bytes ofl(32, std::byte{0});
        // 0x02000000 at offset 28 is version 2.00.00, the same as the default Needs, so that
        // driver check passes.
        vexa::store_le32(ofl, 28, 0x02000000);
        write_file(m / s.system / s.protocol / s.ofl, vexa::as_chars(ofl));
        write_file(m / s.user / s.font / s.fnt, "font");
        write_file(r / s.cfa / s.data / "A.TXT", "old a");
        fs::create_directories(r / s.cfa / s.file);
    }

    void save(const Needs& n, const std::vector<Entry>& extra = {})
    {
        // One screen file and one "L" file go to separate folders; COMSYS.CFG and SYSTEM.CFG carry
        // the needs n.
        std::vector<Entry> e = {
            {"screen.dat", "S1"},
            {"Lamp.bin", "L2"},
            {"COMSYS.CFG", config("[ComSystem]\r\nMaxDriverID=0\r\n[Driver0]\r\nDllName=" + n.driver +
                                  "\r\nVersion=V" + n.version + "\r\n")},
            {"SYSTEM.CFG", config("[Font]\r\nSelectedFontCount=1\r\nSelectedFontID1=" + std::to_string(n.font) + "\r\n")},
            // The stored card-data folder is spelled otherwise than on disk.
            {"E00000.bin", settings_entry(u"PC/AT", vexa::u16((root / "proj/CF").string()))},
        };
        e.insert(e.end(), extra.begin(), extra.end());
        write_file(project, vexa::as_chars(make_archive(e)));
    }

    std::vector<int> copy_into(const Path& r)
    {
        // The view is reset so ids() and notes hold only this run.
        view = {};
        tool.settings().runtime = (r / "PanelRun.exe").string();
        tool.copy();
        return view.ids();
    }

    // The tree with names in lower case and r's own path taken out of the contents.
    std::vector<std::string> canonical(const Path& r)
    {
        std::vector<std::string> out;
        // tree_of gives one line per entry; the part before '=' is the name and is folded to lower
        // case, while the rest is content and keeps its case.
        for (std::string line : tree_of(r)) {
            const auto eq = line.find('=');
            std::string content = eq == std::string::npos ? "" : line.substr(eq);
            // The runtime path appears inside INI contents; "<R>" stands for it so trees under
            // different roots compare equal.
            for (auto at = content.find(r.string()); at != std::string::npos; at = content.find(r.string()))
                content.replace(at, r.string().size(), "<R>");
            out.push_back(lower(line.substr(0, eq)) + content);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST_F(CaseTree, SameCopyWhateverTheSpelling)
{
    save(Needs{});
    std::vector<std::string> first;
    for (const auto& s : kSpellings) {
        // Each spelling gets its own root, named after its spelling of "nand" and of the INI so
        // the roots differ.
        const Path r = root / (std::string("rt-") + s.nand + s.ini);
        lay_out(r, s);
        const auto before = folders_of(r);
        ASSERT_EQ(copy_into(r), std::vector<int>{kMsgCopyComplete}) << s.what;
        EXPECT_TRUE(view.notes.empty()) << s.what << ": " << (view.notes.empty() ? "" : view.notes[0]);

        // Into the folders that were there, under their own names.
        EXPECT_EQ(folders_of(r), before) << s.what;
        EXPECT_EQ(case_twins(r), std::vector<std::string>{}) << s.what;
        const Path m = r / s.nand / s.prj;
        EXPECT_EQ(tool.results().main_folder, (r / s.nand).string()) << s.what;
        EXPECT_EQ(read_file(m / s.user / s.screen / "screen.dat"), "S1") << s.what;
        EXPECT_EQ(read_file(m / s.logic / "Lamp.bin"), "L2") << s.what;
        EXPECT_TRUE(fs::exists(m / s.user / s.screen / "PHEADER.BIN")) << s.what;
        EXPECT_FALSE(fs::exists(m / s.user / s.screen / "old.dat")) << s.what;
        // The first 24 bytes show the runtime's INI was kept, not replaced by the project's.
        EXPECT_EQ(read_file(m / s.user / s.screen / s.ini).substr(0, 24), "[Runtime]\r\nPrimary=nand\r") << s.what;
        EXPECT_EQ(read_file(r / s.cfa / s.data / "A.TXT"), "new a") << s.what;
        EXPECT_EQ(read_file(r / s.cfa / s.file / "f.txt"), "f") << s.what;

        // The first spelling's tree is the reference, and each later one must come out the same
        // once case and root are taken out.
        if (first.empty()) first = canonical(r);
        else EXPECT_EQ(canonical(r), first) << s.what;
    }
}

TEST_F(CaseTree, ChecksFindTheRuntimeFilesWhateverTheSpelling)
{
    // Each row is one reason to refuse, except the last: there the driver name differs only in
    // case and is still found, and a version with text after it is not compared.
    const std::pair<const char*, Needs> cases[] = {
        {"all there", {}},
        {"driver too old", {"MEMOLINK", "2.01.00", 1}},
        {"driver not installed", {"OTHERLNK", "2.00.00", 1}},
        {"font not installed", {"MEMOLINK", "2.00.00", 129}},
        {"version not compared", {"memolink", "9.00.00.beta", 1}},
    };
    const std::vector<int> expect[] = {{kMsgCopyComplete}, {kMsgDriverOld}, {kMsgDriversDiffer}, {kMsgFontMissing},
                                       {kMsgCopyComplete}};
    int n = 0;
    for (const auto& s : kSpellings) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            // A fresh root for each case, numbered across all spellings, so no run sees files from
            // another.
            const Path r = root / ("rt" + std::to_string(n++));
            lay_out(r, s);
            save(cases[i].second);
            EXPECT_EQ(copy_into(r), expect[i]) << s.what << ", " << cases[i].first;
            EXPECT_EQ(case_twins(r), std::vector<std::string>{}) << s.what << ", " << cases[i].first;
        }
    }
}

TEST_F(CaseTree, AmbiguousSpellingsResolveTheSameWayEachTime)
{
    const Path r = root / "rt";
    Spelling upper = kSpellings[1], title = kSpellings[2];
    // Only the top folder differs in case between the two layouts, so the same tree sits under
    // both "NAND" and "Nand".
    title.prj = "PRJ001", title.user = "USER", title.screen = "SCREEN";
    lay_out(r, upper);
    lay_out(r, title);  // "Nand" beside "NAND", no "nand"
    save(Needs{});
    const auto nand_before = tree_of(r / "Nand");

    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(copy_into(r), std::vector<int>{kMsgCopyComplete});
        // The first in byte order, the other named once on the console.
        EXPECT_EQ(tool.results().main_folder, (r / "NAND").string());
        ASSERT_EQ(view.notes.size(), 1u) << run;
        EXPECT_EQ(view.notes[0],
                  "several entries in " + r.string() + " match \"nand\" ignoring case; using \"NAND\", not \"Nand\"");
        EXPECT_EQ(read_file(r / "NAND/PRJ001/USER/SCREEN/screen.dat"), "S1");
        // The folder not chosen is left as it was.
        EXPECT_EQ(tree_of(r / "Nand"), nand_before);
    }

    // The exact spelling wins and nothing is reported.
    lay_out(r, kSpellings[0]);
    ASSERT_EQ(copy_into(r), std::vector<int>{kMsgCopyComplete});
    EXPECT_EQ(tool.results().main_folder, (r / "nand").string());
    EXPECT_TRUE(view.notes.empty());
    EXPECT_EQ(read_file(r / "nand/PRJ001/USER/SCREEN/screen.dat"), "S1");

    // The default main folder is spelled "NAND", which is there exactly.
    write_file(r / "nand/PRJ001/USER/SCREEN/PanelRun.ini", "[Runtime]\r\n");
    ASSERT_EQ(copy_into(r), std::vector<int>{kMsgCopyComplete});
    EXPECT_EQ(tool.results().main_folder, (r / "NAND").string());
}

TEST_F(CaseTree, AnIniFromTheProjectCannotLeadOutOfTheRuntime)
{
    const Path r = root / "rt";
    const Path screen = r / "Nand/Prj001/User/Screen";
    lay_out(r, kSpellings[2]);
    const std::string runtime_ini = read_file(screen / "panelrun.ini");
    // The project carries its own INI, in another spelling, whose Primary leads two levels up.
    save(Needs{}, {{"PANELRUN.INI", "[Runtime]\r\nPrimary=..\\..\\outside\r\n"}});
    // The runtime's INI is kept: it replaces the project's, which has another spelling.
    ASSERT_EQ(copy_into(r), std::vector<int>{kMsgCopyComplete});
    // On this case-aware test file system the file now sits under the project's spelling, yet
    // holds the runtime's text.
    EXPECT_EQ(read_file(screen / "PANELRUN.INI"), runtime_ini);
    EXPECT_EQ(case_twins(r), std::vector<std::string>{});

    tool.settings().ini_delete = true;  // now the project's own INI stays
    ASSERT_EQ(copy_into(r), std::vector<int>{kMsgCopyComplete});
    EXPECT_EQ(read_file(screen / "PANELRUN.INI"), "[Runtime]\r\nPrimary=..\\..\\outside\r\n");

    // The INI now in the runtime is the project's, so this run must refuse before writing
    // anything.
    const auto before = tree_of(root.path());
    EXPECT_EQ(copy_into(r), std::vector<int>{kMsgMainOutside});
    EXPECT_EQ(view.messages[0].text,
              "Copying failed. The runtime's INI file names a main folder outside the runtime's folder: "
              "\"..\\..\\outside\".");
    EXPECT_EQ(tree_of(root.path()), before);
    EXPECT_FALSE(fs::exists(root / "outside"));
    // Neither a folder beside the runtime nor one beside the temporary root may have been made.
    EXPECT_FALSE(fs::exists(root.path().parent_path() / "outside"));
}
