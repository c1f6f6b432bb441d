// The storage and folder browser on the dump screen (with "Make Dir >>") and
// the load screen (with "PLCDATA" chosen first), over real folders.
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "ZOR_ZEVO_LDT_DUMP.h"
#include "screen_harness.h"

namespace {

using namespace harness;

// Each test runs against real folders created under the storage folder's "cf" directory, which
// stands for the CF card root; "usb" is used the same way for the USB storage.
class Browser : public Screens {
protected:
    void SetUp() override { MakeStorage(); }
    // Creates each path with all its parents, so "AAA/SUB" yields both AAA at the root and SUB
    // inside it.
    void Dirs(std::initializer_list<const char*> paths)
    {
        for (const char* p : paths)
            fs::create_directories(folder / "cf" / p);
    }
    void OpenDump(bool japanese = false)
    {
        Start(japanese);
        Open(LDT_KIND_DUMP);
    }
    // Collects the names of the four visible rows, skipping rows whose name starts empty, so a
    // short list gives fewer than four strings.
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        for (uint8_t r = 0; r < 4; ++r)
            if (Screen().VisibleName(r)[0])
                rows.push_back(Screen().VisibleName(r));
        return rows;
    }
    bool TapRow(uint8_t row) { return TouchScreen(static_cast<uint16_t>(LDT_ID_FOLDER_ROW0 + row)); }
    // The second tap lands 100 ticks after the first, well inside the 299 ms window shown below,
    // so the row is opened rather than just chosen.
    void DoubleTap(uint8_t row)
    {
        ASSERT_TRUE(TapRow(row));
        host.tick += 100;
        ASSERT_TRUE(TapRow(row));
    }
    // Types a name into the open input dialog and presses ENT (or ESC).
    void Type(const std::u16string& text, bool enter = true)
    {
        // Asserting first makes a test fail at once if no dialog is open, instead of typing into
        // nothing.
        ASSERT_TRUE(Driver().IsInputDlgOpen());
        for (char16_t c : text)
            Driver().InputDlgAddChar(c);
        // Passing true presses ENT and false presses ESC.
        Driver().CloseInputDlg(enter);
    }
};

TEST_F(Browser, ARootWithOnlyFilesListsNothingAndOffersNoNewFolder)
{
    std::ofstream(folder / "cf" / "README.TXT") << "x";
    OpenDump();
    EXPECT_EQ(Screen().EntryCount(), 0u);
    EXPECT_TRUE(Rows().empty());
    // With no entries no row-0 touch area is registered at all.
    EXPECT_EQ(host.area(LDT_LIST_SCREEN, LDT_ID_FOLDER_ROW0), nullptr);
    EXPECT_TRUE(host.shows("CF card"));
    EXPECT_TRUE(host.shows("Please select ladder file store"));
    EXPECT_TRUE(host.shows("CPU Status"));
}

TEST_F(Browser, FoldersThenMakeDirAndInsideAFolderItsParent)
{
    Dirs({"AAA/SUB", "BBB"});
    std::ofstream(folder / "cf" / "FILE.TXT") << "x";
    OpenDump();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"AAA", "BBB", "Make Dir >>"}));
    EXPECT_TRUE(host.shows("Make Dir >>"));
    // A right edge of 179 means three entries fit in four rows without scroll buttons; with more
    // entries it is 154.
    EXPECT_EQ(host.areaRect(LDT_LIST_SCREEN, LDT_ID_FOLDER_ROW0)->right, 179);  // no scroll buttons
    DoubleTap(0);
    EXPECT_STREQ(Screen().CurrentFolder(), "AAA/");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"..", "SUB", "Make Dir >>"}));
    // Entering a folder leaves nothing chosen inside it.
    EXPECT_EQ(Screen().SelectedEntry(), -1);
}

TEST_F(Browser, ALongFolderNameIsListedByItsShortName)
{
    Dirs({"LONGFOLDERNAME", "SHORT"});
    OpenDump();
    // A name over 8 characters is listed by its short form, and the current folder is built from
    // that form too.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"LONGFO~1", "SHORT", "Make Dir >>"}));
    EXPECT_TRUE(host.shows("LONGFO~1"));
    DoubleTap(0);
    EXPECT_STREQ(Screen().CurrentFolder(), "LONGFO~1/");
}

TEST_F(Browser, TwoTapsOpenAFolderOnlyWithin299ms)
{
    // Each case gives the ticks between the taps, the row of the second tap, and the folder and
    // choice expected afterwards.
    struct Case {
        uint32_t apart;
        uint8_t second;
        const char* folder;
        int32_t selected;
    };
    const Case cases[] = {
        {299, 0, "AAA/", -1},
        {300, 0, "", 0},  // two single taps
        {0, 0, "AAA/", -1},
        {100, 1, "", 1},  // another row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apart);
        // A fresh rig per case keeps the tap timer, current folder and choice of one case from
        // reaching the next.
        Rig r;
        r.MakeStorage();
        fs::create_directories(r.folder / "cf" / "AAA");
        fs::create_directories(r.folder / "cf" / "BBB");
        r.Start();
        r.Open(LDT_KIND_DUMP);
        r.host.tick = 5000;
        ASSERT_TRUE(r.TouchScreen(LDT_ID_FOLDER_ROW0));
        EXPECT_EQ(r.Screen().SelectedEntry(), 0);
        EXPECT_STREQ(r.Screen().SelectedName(), "AAA");
        r.host.tick += c.apart;
        ASSERT_TRUE(r.TouchScreen(static_cast<uint16_t>(LDT_ID_FOLDER_ROW0 + c.second)));
        // At 299 ticks or less the second tap on the same row opens AAA; at 300 it only chooses
        // the row again, and a tap on another row chooses that row.
        EXPECT_STREQ(r.Screen().CurrentFolder(), c.folder);
        EXPECT_EQ(r.Screen().SelectedEntry(), c.selected);
    }
}

TEST_F(Browser, AnyOtherTouchBetweenTheTapsMakesTheSecondASingleTap)
{
    Dirs({"AAA"});
    OpenDump();
    ASSERT_TRUE(TapRow(0));
    ASSERT_TRUE(TouchScreen(LDT_ID_STORAGE_CF));  // already chosen: only resets the timer
    ASSERT_TRUE(TapRow(0));
    EXPECT_STREQ(Screen().CurrentFolder(), "");
    EXPECT_EQ(Screen().SelectedEntry(), 0);
}

TEST_F(Browser, ParentEntryLeadsOneLevelUpAndBackToTheRoot)
{
    Dirs({"AAA/BBB/CCC"});
    OpenDump();
    // The first tap opens AAA from the root; inside AAA row 0 is "..", so row 1 opens BBB.
    DoubleTap(0);
    DoubleTap(1);
    EXPECT_STREQ(Screen().CurrentFolder(), "AAA/BBB/");
    DoubleTap(0);
    EXPECT_STREQ(Screen().CurrentFolder(), "AAA/");
    DoubleTap(0);
    EXPECT_STREQ(Screen().CurrentFolder(), "");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"AAA", "Make Dir >>"}));
}

// Entering a folder keeps 8 characters to spare within 79 beyond the root.
TEST_F(Browser, FoldersTooDeepToEnterAreRefused)
{
    // Seven levels of "LEVEL00n/" at 9 characters each make 63 characters.
    std::string chain;
    for (int i = 1; i <= 7; ++i)
        chain += "LEVEL00" + std::to_string(i) + "/";
    Dirs({(chain + "SIXSIX").c_str(), (chain + "SEVEN77").c_str()});
    OpenDump();
    for (int i = 0; i < 7; ++i) {
        DoubleTap(i == 0 ? 0 : 1);
        ASSERT_EQ(std::strlen(Screen().CurrentFolder()), 9u * (i + 1));
    }
    // SEVEN77 sorts before SIXSIX, so it is row 1 and SIXSIX is row 2.
    ASSERT_EQ(Rows(), (std::vector<std::string>{"..", "SEVEN77", "SIXSIX", "Make Dir >>"}));
    DoubleTap(1);  // "/" + 63 + "SEVEN77/" + 8 = 80
    EXPECT_EQ(host.rejected, 1);
    EXPECT_EQ(std::strlen(Screen().CurrentFolder()), 63u);
    DoubleTap(2);  // 79
    EXPECT_EQ(host.rejected, 1);
    // The refused attempt left the path at 63; adding "SIXSIX/" gives 70.
    EXPECT_EQ(std::strlen(Screen().CurrentFolder()), 70u);
}

TEST_F(Browser, MakeDirCreatesSelectsAndShowsTheNewFolder)
{
    Dirs({"F1", "F2", "F3", "F4", "F5", "F6"});
    OpenDump();
    // Six folders plus "Make Dir >>" make 7 entries.
    EXPECT_EQ(Screen().EntryCount(), 7u);
    EXPECT_EQ(host.areaRect(LDT_LIST_SCREEN, LDT_ID_FOLDER_ROW0)->right, 154);  // scroll buttons
    // Three scrolls down make F4 the first visible row, bringing "Make Dir >>" into row 3.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(TouchScreen(LDT_ID_FOLDER_DOWN));
    ASSERT_EQ(Rows(), (std::vector<std::string>{"F4", "F5", "F6", "Make Dir >>"}));
    // A single tap on "Make Dir >>" opens the name dialog.
    ASSERT_TRUE(TapRow(3));
    ASSERT_TRUE(Driver().IsInputDlgOpen());
    EXPECT_NE(host.popupTitled("Enter directory name"), nullptr);
    Type(u"ZZZ");
    EXPECT_FALSE(Driver().IsInputDlgOpen());
    EXPECT_TRUE(fs::is_directory(folder / "cf" / "ZZZ"));
    EXPECT_STREQ(Screen().SelectedName(), "ZZZ");
    EXPECT_EQ(Screen().SelectedEntry(), 6);
    // ZZZ sorts after F6 into index 6, and the view moves to start at 4 so the chosen new folder
    // is visible.
    EXPECT_EQ(Screen().FirstVisibleEntry(), 4u);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"F5", "F6", "ZZZ", "Make Dir >>"}));
}

TEST_F(Browser, MakeDirRefusesEmptyExistingAndSeparatedNames)
{
    Dirs({"AAA"});
    OpenDump();
    ASSERT_TRUE(TapRow(1));
    // The empty name, an existing name and names holding either separator are each refused,
    // leaving the dialog open; one more character and ESC then close it before it is reopened.
    for (const char16_t* name : {u"", u"AAA", u"A/B", u"A\\B"}) {
        Type(name);
        EXPECT_TRUE(Driver().IsInputDlgOpen()) << vexa::u8(name);
        Driver().InputDlgAddChar(u'x');
        Driver().CloseInputDlg(false);  // ESC
        ASSERT_FALSE(Driver().IsInputDlgOpen());
        ASSERT_TRUE(TapRow(1));
    }
    EXPECT_EQ(host.rejected, 4);
    // ESC discards the typed name, so AAA is still the only entry in the root.
    Type(u"OK", false);
    EXPECT_FALSE(fs::exists(folder / "cf" / "OK"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "cf"), fs::directory_iterator()), 1);
}

// A new folder may end 80 characters beyond the root, not 81.
TEST_F(Browser, NewFoldersStopAt80CharactersBeyondTheRoot)
{
    std::string chain;
    for (int i = 1; i <= 7; ++i)
        chain += "LEVEL00" + std::to_string(i) + "/";
    Dirs({(chain + "SIXSIX").c_str()});
    OpenDump();
    for (int i = 0; i < 7; ++i)
        DoubleTap(i == 0 ? 0 : 1);
    DoubleTap(1);
    ASSERT_EQ(std::strlen(Screen().CurrentFolder()), 70u);
    // 70 characters plus the separator and ten letters make 81.
    EXPECT_FALSE(Screen().EventCheckInputForDirectory(u"ABCDEFGHIJ", true));  // 81
    EXPECT_EQ(host.rejected, 1);
    EXPECT_TRUE(Screen().EventCheckInputForDirectory(u"ABCDEFGHI", true));  // 80
    EXPECT_STREQ(Screen().SelectedName(), "ABCDEF~1");  // over 8 characters: its short name

    const std::string root = host.cfRoot;
    // A full path is accepted while its part beyond the root is at most 80 characters, counting
    // the leading separator and ignoring a trailing one; 80 letters make 81 and are refused, as is
    // an empty path.
    EXPECT_TRUE(Screen().MakeNewDirectory((root + "/" + std::string(79, 'm')).c_str()));
    EXPECT_TRUE(Screen().MakeNewDirectory((root + "/" + std::string(79, 'n') + "/").c_str()));
    EXPECT_FALSE(Screen().MakeNewDirectory((root + "/" + std::string(80, 'o')).c_str()));
    EXPECT_FALSE(Screen().MakeNewDirectory(""));
    EXPECT_EQ(Screen().GetPathLenFromRoot(root.c_str()), 0u);
    // The length from the root counts the leading separator, so "/AB" is 3.
    EXPECT_EQ(Screen().GetPathLenFromRoot((root + "/AB").c_str()), 3u);
}

TEST_F(Browser, ScrollingStopsAtBothEnds)
{
    Dirs({"F1", "F2", "F3", "F4", "F5", "F6"});
    OpenDump();
    ASSERT_TRUE(TouchScreen(LDT_ID_FOLDER_UP));
    // Scrolling up at the top is not accepted.
    EXPECT_EQ(host.accepted, 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(TouchScreen(LDT_ID_FOLDER_DOWN));
    EXPECT_EQ(Screen().FirstVisibleEntry(), 3u);
    EXPECT_EQ(host.accepted, 3);
    ASSERT_TRUE(TouchScreen(LDT_ID_FOLDER_UP));
    EXPECT_EQ(Screen().FirstVisibleEntry(), 2u);
}

TEST_F(Browser, ChangingTheStorageStartsAtItsRoot)
{
    Dirs({"AAA/BBB"});
    fs::create_directories(folder / "usb" / "UUU");
    OpenDump();
    DoubleTap(0);
    ASSERT_TRUE(TouchScreen(LDT_ID_STORAGE_USB));
    EXPECT_EQ(Screen().Storage(), 1);
    EXPECT_EQ(std::string(Screen().StorageRoot()), host.usbRoot);
    EXPECT_STREQ(Screen().CurrentFolder(), "");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"UUU", "Make Dir >>"}));
    // The radio states follow the chosen storage, CF first and USB second.
    EXPECT_EQ(host.radios, (std::vector<bool>{false, true}));

    host.usbRoot.clear();  // the USB storage is taken out
    // Touching CF first makes the USB touch a change of storage, which rereads its now missing
    // root.
    ASSERT_TRUE(TouchScreen(LDT_ID_STORAGE_CF));
    ASSERT_TRUE(TouchScreen(LDT_ID_STORAGE_USB));
    EXPECT_EQ(Screen().EntryCount(), 0u);
}

TEST_F(Browser, LoadChoosesPlcdataAtTheRootWhenThereIsOne)
{
    // A1 to A6 sort before PLCDATA, putting it at index 6, and the view starts at 3 to show it.
    for (int i = 1; i <= 6; ++i)
        Dirs({("A" + std::to_string(i)).c_str()});
    Dirs({"PLCDATA/SUB"});
    Start();
    Open(LDT_KIND_LOAD);
    EXPECT_TRUE(host.shows("Please select ladder file"));
    EXPECT_STREQ(Screen().SelectedName(), "PLCDATA");
    EXPECT_EQ(Screen().SelectedEntry(), 6);
    EXPECT_EQ(Screen().EntryCount(), 7u);  // no "Make Dir >>"
    EXPECT_EQ(Screen().FirstVisibleEntry(), 3u);
    EXPECT_TRUE(host.shows("PLCDATA"));
    char path[LDT_MAX_PATH];
    // The item path joins the storage root, the chosen folder, the item folder, the name and the
    // extension.
    ASSERT_TRUE(Screen().GetItemPath("PRG/TDEF/", "$PCDEF", "", path, sizeof path));
    EXPECT_EQ(std::string(path), host.cfRoot + "/PLCDATA/PRG/TDEF/$PCDEF");
    // Names from a controller's or a tree's maps never lead out of the chosen folder.
    for (const auto& [dir, name] : std::vector<std::pair<const char*, const char*>>{
             {"PRG/", ".."}, {"PRG/", "../X"}, {"PRG/", "A\\..\\X"}, {"PRG/../", "X"}, {"PRG/CTASK/../../", "X"},
             {"PRG/./", "X"}})
        EXPECT_FALSE(Screen().GetItemPath(dir, name, "", path, sizeof path)) << dir << name;
    // Names starting with "$" and an extension stay inside the folder and are accepted.
    EXPECT_TRUE(Screen().GetItemPath("PRG/CTASK/$CT01/", "$CT01", ".CTG", path, sizeof path));

    DoubleTap(3);  // into PLCDATA: nothing chosen below the root
    EXPECT_STREQ(Screen().CurrentFolder(), "PLCDATA/");
    EXPECT_EQ(Screen().SelectedEntry(), -1);
    // With nothing chosen no item path can be built.
    EXPECT_FALSE(Screen().GetItemPath("PRG/", "X", "", path, sizeof path));
}

TEST_F(Browser, LoadWithoutPlcdataChoosesNothing)
{
    Dirs({"AAA"});
    Start();
    Open(LDT_KIND_LOAD);
    // Without PLCDATA the load screen chooses nothing and offers no "Make Dir >>" row.
    EXPECT_EQ(Screen().SelectedEntry(), -1);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"AAA"}));
}

TEST_F(Browser, JapaneseTexts)
{
    Dirs({"AAA"});
    OpenDump(true);
    // Storage, new-folder row, prompt and dialog title all switch to their Japanese texts.
    EXPECT_TRUE(host.shows("CFカード"));
    EXPECT_TRUE(host.shows("新規作成 >>"));
    EXPECT_TRUE(host.shows("ラダーファイル格納先を選択してください"));
    ASSERT_TRUE(TapRow(1));
    EXPECT_NE(host.popupTitled("フォルダ名を入力してください"), nullptr);
}

TEST_F(Browser, TheStartButtonWantsAChosenFolderOtherThanTheParent)
{
    Dirs({"AAA/BBB"});
    OpenDump();
    // Nothing is chosen on opening, so the start button would not proceed.
    EXPECT_FALSE(Screen().IsFolderChosen());
    ASSERT_TRUE(TapRow(0));
    EXPECT_TRUE(Screen().IsFolderChosen());
    DoubleTap(0);
    ASSERT_TRUE(TapRow(0));  // ".."
    // Choosing ".." counts as no folder chosen.
    EXPECT_FALSE(Screen().IsFolderChosen());
    ASSERT_TRUE(TouchScreen(LDT_DUMP_START));
    // Touching start with no folder chosen is rejected once.
    EXPECT_EQ(host.rejected, 1);
}

}  // namespace
