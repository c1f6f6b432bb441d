/*
 * Tests how CopyTool unpacks a project archive into a runtime tree. The fixture pairs the real
 * Linux file operations and directory view with fake library, fan and CPU backends, a running flag
 * read through a lambda, and a RecordingView that captures message ids, progress, cursor depth,
 * focus and folder prompts. Each test writes an archive with save(), calls tool.copy() and checks
 * the boxes shown and the files under the runtime folder. Failing copies must leave the tree
 * unchanged, which tree_of snapshots taken before and after prove.
 */
#include <gtest/gtest.h>

#include "cardstager/copy_tool.hpp"
#include "cardstager/strings.hpp"
#include "fixtures.hpp"
#include "vexa/text.hpp"

using namespace cardstager;
using namespace cstest;

namespace {

// The drivers and font entries a valid project needs; dropping either one gives kMsgDriversDiffer
// or kMsgFontMissing in the cases below.
const std::string kComsys = config("[ComSystem]\r\nMaxDriverID=0\r\n");
const std::string kSystem = config("[Font]\r\nSelectedFontCount=0\r\n");

// Members are built in declaration order, so the paths follow root and tool comes last, after
// every object it holds a reference to, including view.
class CopyTest : public ::testing::Test {
protected:
    TempRoot root;
    LinuxFileOps files;
    vexa::LinuxDirectoryView dirs;
    FakeLibrary lib;
    FakeFan fan;
    FakeCpu cpu;
    // The lambda reads this flag at each copy, so a test can set it to stand for a runtime that is
    // already running.
    bool running = false;
    RecordingView view;
    Path prog = root / "prog";
    Path rt = root / "rt";
    Path m = rt / "NAND";
    // The default layout under the main folder; RuntimeIniChoosesTheFolders shows a Primary key in
    // the runtime INI moving it.
    Path screen = m / "PRJ001/USER/SCREEN";
    Path logic = m / "PRJ001/LOGIC";
    Path card = rt / "CFA00";
    Path project = root / "proj/p.vzj";
    CopyTool tool{CopyEnv{files, dirs, lib, fan, cpu, [this] { return running; }, prog}, view};

    void SetUp() override
    {
        // ModelCheck relies on this as the connected unit whenever no IPCIDCODE.DAT is in the
        // program folder.
        lib.ready = false;  // an unrecognised computer: "PC/AT"
        std::filesystem::create_directories(prog);
        write_file(rt / "PanelRun.exe", "runtime");
        // The paths go straight into the settings, bypassing the settings file, so every test
        // starts from a valid project and runtime.
        tool.settings().project = project.string();
        tool.settings().runtime = (rt / "PanelRun.exe").string();
    }

    // Six entries in a fixed order; index 5 is the settings entry that tests reach as e[5], built
    // from the model and card folder given.
    std::vector<Entry> entries(const std::u16string& model = u"PC/AT", const std::u16string& card_folder = u"")
    {
        return {{"logic.dat", "L1"},       {"Lamp.bin", "L2"},       {"screen.dat", "S1"},
                {"COMSYS.CFG", kComsys},   {"SYSTEM.CFG", kSystem},  {"E00000.bin", settings_entry(model, card_folder)}};
    }
    // The bytes are returned so a test can compare PHEADER.BIN with the archive's first 2048
    // bytes; status 0x01 makes the copy report the project as open.
    vexa::Bytes save(const std::vector<Entry>& e, uint8_t status = 0)
    {
        auto bytes = make_archive(e, status);
        write_file(project, vexa::as_chars(bytes));
        return bytes;
    }
};

}  // namespace

TEST_F(CopyTest, UnpacksIntoScreenAndLogicFolders)
{
    const auto bytes = save(entries());
    // A leftover file that must be gone afterwards, proving the screen folder is replaced rather
    // than merged.
    write_file(screen / "old.dat", "stale");
    ASSERT_TRUE(tool.copy());
    EXPECT_EQ(view.ids(), std::vector<int>{kMsgCopyComplete});
    EXPECT_EQ(view.messages[0].text, "Copying complete.");
    EXPECT_EQ(read_file(logic / "logic.dat"), "L1");
    EXPECT_EQ(read_file(logic / "Lamp.bin"), "L2");
    EXPECT_EQ(read_file(screen / "screen.dat"), "S1");
    EXPECT_FALSE(std::filesystem::exists(screen / "old.dat"));
    // PHEADER.BIN holds the archive's first 2048 bytes unchanged, the part ahead of the directory
    // that the hostile cases patch at offset 2048.
    EXPECT_EQ(read_file(screen / "PHEADER.BIN"), std::string(vexa::as_chars(vexa::ByteSpan(bytes).first(2048))));
    EXPECT_EQ(view.range, 6u);  // T = N without card data
    EXPECT_EQ(view.pos, 6u);
    // Zero means each busy cursor the copy set was restored.
    EXPECT_EQ(view.cursor_depth, 0);
    EXPECT_EQ(tool.results().main_folder, m.string());
    EXPECT_EQ(tool.results().model_name, "PC/AT");
    // Without card data the card folder is not even created.
    EXPECT_FALSE(std::filesystem::exists(card));
    ASSERT_FALSE(view.notes.empty());
    EXPECT_EQ(view.notes[0], "no runtime INI at " + (screen / "PanelRun.ini").string() +
                                 "; the main and card folders take their defaults");

    // A second run gives the same tree.
    const auto first = tree_of(rt);
    // Copying the same project again must be idempotent: the tree is byte for byte the same.
    ASSERT_TRUE(tool.copy());
    EXPECT_EQ(tree_of(rt), first);
}

TEST_F(CopyTest, StopsBeforeTouchingAnything)
{
    save(entries());
    write_file(screen / "keep.dat", "k");
    const auto before = tree_of(rt);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int message;
    };
    // Each case breaks one precondition; the copy must fail with exactly that one box and write
    // nothing.
    const Case cases[] = {
        {"empty project edit", [&] { tool.settings().project.clear(); }, kMsgSelectProject},
        {"missing project", [&] { tool.settings().project = (root / "none.vzj").string(); }, kMsgNoProject},
        {"empty runtime edit", [&] { tool.settings().runtime.clear(); }, kMsgCopyFailed},
        {"runtime running", [&] { running = true; }, kMsgRuntimeRunning},
        {"project open in the editor", [&] { save(entries(), 0x01); }, kMsgProjectOpen},
        {"wrong format tag", [&] { write_file(project, vexa::as_chars(make_archive(entries(), 0, 4))); },
         kMsgDriversDiffer},
        {"layout-2 block cut short",
         [&] {
             auto e = entries();
             // Cutting the settings entry to 500 bytes is reported as an open project, the same
             // box as status 0x01.
             e[5].content.resize(500);
             save(e);
         },
         kMsgProjectOpen},
        {"model mismatch", [&] { save(entries(u"QM-7180E")); }, kMsgModelMismatch},
        {"no drivers entry", [&] { save({{"x", "1"}, {"SYSTEM.CFG", kSystem}}); }, kMsgDriversDiffer},
        {"no system entry", [&] { save({{"x", "1"}, {"COMSYS.CFG", kComsys}}); }, kMsgFontMissing},
    };
    // State is reset before each case because earlier cases clear settings, set running or rewrite
    // the archive.
    for (const auto& c : cases) {
        save(entries());
        view = {};
        running = false;
        tool.settings().project = project.string();
        tool.settings().runtime = (rt / "PanelRun.exe").string();
        c.arrange();
        EXPECT_FALSE(tool.copy()) << c.what;
        EXPECT_EQ(view.ids(), std::vector<int>{c.message}) << c.what;
        EXPECT_EQ(tree_of(rt), before) << c.what;
        EXPECT_EQ(view.cursor_depth, 0) << c.what;
    }
}

// A runtime path that does not exist fails the copy and is reset to PanelRun.exe in the program
// folder, shown in the view, with focus on the runtime field.
TEST_F(CopyTest, MissingRuntimeResetsThePath)
{
    save(entries());
    tool.settings().runtime = (root / "gone/PanelRun.exe").string();
    EXPECT_FALSE(tool.copy());
    EXPECT_EQ(view.ids(), std::vector<int>{kMsgCopyFailed});
    EXPECT_EQ(view.focused, Field::Runtime);
    EXPECT_EQ(tool.settings().runtime, (prog / "PanelRun.exe").string());
    EXPECT_EQ(view.runtime_path, tool.settings().runtime);

    // An empty project field moves focus to the project field instead.
    view = {};
    tool.settings().project.clear();
    EXPECT_FALSE(tool.copy());
    EXPECT_EQ(view.focused, Field::Project);
}

TEST_F(CopyTest, IniDeleteFlag)
{
    save(entries());
    const Path ini = screen / "PanelRun.ini";
    write_file(ini, "[Runtime]\r\nX=1\r\n");
    // With the flag off the runtime's INI stays put and is not moved up into USER.
    tool.settings().ini_delete = false;
    ASSERT_TRUE(tool.copy());
    EXPECT_EQ(read_file(ini), "[Runtime]\r\nX=1\r\n");
    EXPECT_FALSE(std::filesystem::exists(m / "PRJ001/USER/PanelRun.ini"));
    tool.settings().ini_delete = true;
    ASSERT_TRUE(tool.copy());
    EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST_F(CopyTest, RuntimeIniChoosesTheFolders)
{
    save(entries());
    // Primary redirects the main folder to rt/data2; DeviceCF0 becomes the card folder reported in
    // the results.
    write_file(rt / "NAND/PRJ001/USER/SCREEN/PanelRun.ini",
               "[Runtime]\r\nPrimary=data2\r\nDeviceCF0=" + (root / "cards").string() + "\r\n");
    tool.settings().ini_delete = false;
    ASSERT_TRUE(tool.copy());
    EXPECT_EQ(read_file(rt / "data2/PRJ001/USER/SCREEN/screen.dat"), "S1");
    EXPECT_EQ(tool.results().card_folder, (root / "cards").string());
}

// Card data comes from the data and file subfolders of the folder named in the settings entry,
// files only, onto the CFA00 card folder.
TEST_F(CopyTest, CardDataFolder)
{
    const Path p = root / "cf";
    write_file(p / "data/a.txt", "new a");
    write_file(p / "data/sub/b.txt", "nested");
    write_file(p / "file/c.txt", "c");
    write_file(card / "data/a.txt", "old a");
    write_file(root / "outside.txt", "secret");
    std::filesystem::create_directories(card / "file");
    // A symlink already in the destination must be replaced, not written through to outside.txt.
    std::filesystem::create_symlink(root / "outside.txt", card / "file/c.txt");

    save(entries(u"PC/AT", vexa::u16(p.string())));
    ASSERT_TRUE(tool.copy());
    // Eight is six archive entries plus the two card subfolders.
    EXPECT_EQ(view.range, 8u);  // T = N + 2
    EXPECT_EQ(view.pos, 8u);
    EXPECT_EQ(read_file(card / "data/a.txt"), "new a");
    EXPECT_FALSE(std::filesystem::exists(card / "data/sub"));  // files only
    EXPECT_FALSE(std::filesystem::is_symlink(card / "file/c.txt"));
    EXPECT_EQ(read_file(card / "file/c.txt"), "c");
    EXPECT_EQ(read_file(root / "outside.txt"), "secret");  // the link was not written through
    EXPECT_TRUE(view.folder_titles.empty());
}

TEST_F(CopyTest, MissingCardDataFolderAsks)
{
    // No answer is queued, so the folder prompt is cancelled and the copy carries on without card
    // data, keeping the range at 6.
    save(entries(u"PC/AT", u"C:\\gone\\cf"));
    ASSERT_TRUE(tool.copy());  // cancelled: copied without card data
    ASSERT_EQ(view.folder_titles.size(), 1u);
    EXPECT_EQ(view.folder_titles[0], text(vexa::Language::English, kMsgSelectCardFolder));
    EXPECT_EQ(view.range, 6u);
    EXPECT_FALSE(std::filesystem::exists(card));
    EXPECT_EQ(view.ids(), std::vector<int>{kMsgCopyComplete});

    write_file(root / "chosen/data/d.txt", "d");
    view = {};
    // This time the prompt returns a folder; its data files are copied and an empty file folder is
    // still made.
    view.folder_answers.push_back((root / "chosen").string());
    ASSERT_TRUE(tool.copy());
    EXPECT_EQ(view.range, 8u);
    EXPECT_EQ(read_file(card / "data/d.txt"), "d");
    EXPECT_TRUE(std::filesystem::is_directory(card / "file"));
}

// The mismatch box names both the project's unit and the connected one.
TEST_F(CopyTest, ModelCheck)
{
    save(entries(u"QM-7180E"));
    EXPECT_FALSE(tool.copy());
    ASSERT_EQ(view.ids(), std::vector<int>{kMsgModelMismatch});
    EXPECT_EQ(view.messages[0].text,
              "Project Display Unit Setting: QM-7180E.\nConnected Display Unit: PC/AT.\nChange display unit in the "
              "project settings and then run transfer operation.");

    // An IPCIDCODE.DAT in the program folder changes the connected unit the box reports, yet a
    // PC/AT project is still accepted.
    write_file(prog / "IPCIDCODE.DAT", "F03F8400\n");
    view = {};
    save(entries(u"RKN-L6"));
    EXPECT_FALSE(tool.copy());
    ASSERT_EQ(view.ids(), std::vector<int>{kMsgModelMismatch});
    EXPECT_NE(view.messages[0].text.find("Connected Display Unit: RKN-L6."), std::string::npos);
    view = {};
    save(entries(u"PC/AT"));
    EXPECT_TRUE(tool.copy());

    // With this content the project's unit is accepted without the library being opened.
    write_file(prog / "IPCIDCODE.DAT", "10628400");
    view = {};
    lib.opens = 0;
    save(entries(u"QM-9565E"));
    EXPECT_TRUE(tool.copy());
    EXPECT_EQ(lib.opens, 0);  // the override file decided alone

    // Turning the check off accepts any model name.
    tool.settings().model_check = false;
    save(entries(u"anything"));
    EXPECT_TRUE(tool.copy());
}

TEST_F(CopyTest, HostileArchivesWriteNothing)
{
    write_file(screen / "keep.dat", "k");
    write_file(logic / "Lkeep.dat", "k");
    const auto before_rt = tree_of(rt);
    auto base = [&] {
        auto e = entries();
        // The extra entry goes first so that it fills the first directory slot, which the cases
        // tamper with.
        e.insert(e.begin(), {"zz.dat", "payload"});
        return e;
    };
    struct Case {
        const char* what;
        std::function<vexa::Bytes()> build;
        int message;
    };
    // The directory starts at 2048 with a 32-bit count, so the first slot begins at 2052; the
    // cases write its size at +0 and its offset at +8.
    const uint32_t slot0 = 2048 + 4;
    const Case cases[] = {
        {"escaping name", [&] { auto e = base(); e[0].name = "../../../escaped.dat"; return make_archive(e); },
         kMsgUnsafeEntry},
        {"absolute name", [&] { auto e = base(); e[0].name = (root / "abs.dat").string(); return make_archive(e); },
         kMsgUnsafeEntry},
        {"backslash name", [&] { auto e = base(); e[0].name = "..\\escaped.dat"; return make_archive(e); },
         kMsgUnsafeEntry},
        {"empty name", [&] { auto e = base(); e[0].name = ""; return make_archive(e); }, kMsgUnsafeEntry},
        {"truncated directory",
         [&] {
             auto b = make_archive(base());
             // A count of a million entries runs past the end of the file.
             vexa::store_le32(b, 2048, 1000000);
             return b;
         },
         kMsgCopyFailed},
        {"offset past the end",
         [&] {
             auto b = make_archive(base());
             vexa::store_le32(b, slot0 + 8, 0x7FFFFFF0);
             return b;
         },
         kMsgCopyFailed},
        {"entry larger than the file",
         [&] {
             auto b = make_archive(base());
             vexa::store_le32(b, slot0, 0x10000000);
             return b;
         },
         kMsgCopyFailed},
    };
    // Unsafe names and inconsistent sizes must be rejected before any file is written, inside or
    // outside the runtime tree.
    for (const auto& c : cases) {
        view = {};
        const auto bytes = c.build();
        write_file(project, vexa::as_chars(bytes));
        EXPECT_FALSE(tool.copy()) << c.what;
        EXPECT_EQ(view.ids(), std::vector<int>{c.message}) << c.what;
        EXPECT_EQ(tree_of(rt), before_rt) << c.what;
        EXPECT_FALSE(std::filesystem::exists(root / "escaped.dat")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(rt / "escaped.dat")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(root / "abs.dat")) << c.what;
    }
    // The last case's box carries non-empty text, not just an id.
    EXPECT_NE(view.messages.empty() ? std::string() : view.messages[0].text, "");
}

TEST_F(CopyTest, AnalysisStepsAndTheFirstSettingsEntry)
{
    // The model set here would fail the check, so a clean result proves the entry was never read
    // as settings.
    auto with_e = [&](std::string content) {
        auto e = entries(u"QM-7180E");  // would fail the model check if it were read
        e[5].content = std::move(content);
        return e;
    };
    std::string layout1 = settings_entry(u"QM-7180E", u"");
    // A first byte of 1 selects layout 1, which carries no model to check.
    layout1[0] = 1;
    const std::pair<const char*, std::vector<Entry>> cases[] = {
        {"no settings entry", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}}},
        {"layout 1", with_e(layout1)},
        {"too short for a layout", with_e("\x02")},
    };
    for (const auto& [what, e] : cases) {
        view = {};
        const auto bytes = make_archive(e);
        // The analysis runs on an archive read from memory, without the file system.
        MemorySource src(bytes);
        ProjectArchive a(src);
        // In each case analysis succeeds, shows no box, and counts the six entries.
        EXPECT_EQ(tool.analyse_project(a), (ProjectAnalysis{true, 6})) << what;
        EXPECT_TRUE(view.messages.empty()) << what;
    }
    // Only the first settings entry counts.
    auto two = entries(u"PC/AT");
    // A second settings entry with a mismatching model is ignored; only the count grows to 7.
    two.push_back({"e00000.BIN", settings_entry(u"QM-7180E", u"")});
    const auto bytes = make_archive(two);
    MemorySource src(bytes);
    ProjectArchive a(src);
    EXPECT_EQ(tool.analyse_project(a), (ProjectAnalysis{true, 7}));
}

TEST(FileOps, CreateReplacesASymlinkInsteadOfFollowingIt)
{
    TempRoot root;
    LinuxFileOps files;
    write_file(root / "target.txt", "keep");
    std::filesystem::create_directories(root / "dir");
    std::filesystem::create_symlink(root / "target.txt", root / "dir/f.txt");
    auto sink = files.create_in(root / "dir", "f.txt");
    ASSERT_TRUE(sink);
    ASSERT_TRUE(sink->write(vexa::as_bytes("new")));
    ASSERT_TRUE(sink->close());
    EXPECT_EQ(read_file(root / "target.txt"), "keep");
    EXPECT_EQ(read_file(root / "dir/f.txt"), "new");
    // A name with a parent step is refused, and the listing shows only the file that replaced the
    // link.
    EXPECT_FALSE(files.create_in(root / "dir", "../x"));
    EXPECT_EQ(files.list_files(root / "dir"), std::vector<std::string>{"f.txt"});
}
