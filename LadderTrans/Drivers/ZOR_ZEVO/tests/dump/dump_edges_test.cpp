// The dump's edge cases: images that leave walks empty, items the controller
// does not have or refuses, and a start without a chosen folder.
#include "dump_oracle.h"
#include "dump_run.h"
#include "ldt.h"

using namespace dumptest;
using vexa::Bytes;

namespace {

// Returns the image's bytes for the source keyed by type and name, so a test can rewrite a file
// before Open() builds the host and controller over the image. `at` throws std::out_of_range for a
// key the image lacks, so only files the standard image holds may be named.
Bytes& Source(plcsim::Image& image, uint8_t type, const std::string& name)
{
    return image.sources.at({type, name}).data;
}

// Sets the local register count of every entry of a program map to 0.
void NoLocalRegisters(Bytes& map)
{
    plcsim::Found f;
    // ASSERT_TRUE in a void helper only returns from the helper, so the calling test goes on after
    // a failed search.
    ASSERT_TRUE(plcsim::FindRecord(map, 0x1040, -1, f));
    // The offset of the 0x1040 record's payload inside the whole map, which store_le16 needs
    // because it writes into `map` and not into the payload view.
    const auto at = static_cast<std::size_t>(f.payload.data() - map.data());
    // Entries start 16 bytes into the payload and are 96 bytes long, and only whole entries are
    // touched. Each count is the little-endian 16-bit value at entry offset 16. For a 208-byte
    // payload, e takes 16 and 112 and stops at 208, since 208 + 96 > 208.
    for (std::size_t e = 16; e + 96 <= f.payload.size(); e += 96) vexa::store_le16(map, at + e + 16, 0);
}

}  // namespace

TEST_F(DumpRun, TheStandardImageHoldsTheWalksEdgeCases)
{
    Open();
    ASSERT_TRUE(Dump());
    // An SVB module without parameter items: its "$ESLT" kept, no "$SVP".
    EXPECT_TRUE(fs::exists(Out() / "PRG/IOMAP/$ESLT021"));
    // Module 01 still gets its "$SVP" file, so the absence checked next comes from that module
    // having no parameter items and not from "$SVP" files being skipped altogether.
    EXPECT_TRUE(fs::exists(Out() / "PRG/IOMAP/$SVP0103"));
    for (const auto& f : Tree(Out() / "PRG/IOMAP", false)) EXPECT_FALSE(f.starts_with("$SVP02")) << f;
    // A bin file of three parts stored as one file.
    EXPECT_EQ(fs::file_size(Out() / "PRG/CTASK/CTASK1/CTASK1.CTD"), 2u * 131056 + 100);
    // No register read for drawings with 0 local registers, nor for motion programs.
    for (std::size_t i = first; i < last; ++i) {
        const Bytes& r = host->requests[i];
        // The register reads checked here are picked out by byte 0 and byte 16. Bytes 20 to 22
        // then hold the drawing code compared below.
        if (r[0] != std::byte{0x14} || r[16] != std::byte{5}) continue;
        const zevo::DwgCode code{uint8_t(r[20]), uint8_t(r[21]), uint8_t(r[22])};
        EXPECT_NE(code, (zevo::DwgCode{'A', 1, 0xFF})) << "$GA01 has no local registers";
        EXPECT_NE(r[4], std::byte{'M'}) << "motion programs have none";
    }
    // Every folder of the tree, the empty ones included.
    const auto folders = Tree(Out(), true);
    // Tree(..., true) lists directories, and the recursive walk visits empty ones too, so a folder
    // left empty still counts.
    for (const char* f : zevo::DumpFolderTree()) EXPECT_TRUE(folders.count(f)) << f;
    // This folder is checked by name, on top of the fixed list.
    EXPECT_TRUE(folders.count("PRG/CTASK/CTASK1"));
}

TEST_F(DumpRun, SlotsWithoutModulesReadNothingMore)
{
    Bytes slots;
    // Each slot is a 96-byte entry with its name at offset 32, a name that IsEmptySlot accepts.
    for (const char* name : {"UNDEFINED", "RESERVED", "UNDEFINED"}) {
        Bytes e(96);
        std::memcpy(e.data() + 32, name, std::strlen(name));
        slots.insert(slots.end(), e.begin(), e.end());
    }
    // "$SLOTCFG" is replaced with a map whose every slot is empty, so the module walk has nothing
    // further to read.
    Source(image, 4, "$SLOTCFG") = plcsim::ComposeLdt({{0x1084, 0, 3, slots}, {0x1085, 0, 1, Bytes(96)}});
    Open();
    ASSERT_TRUE(Dump());
    EXPECT_EQ(Tree(Out() / "PRG/IOMAP", false), (std::set<std::string>{"$SLOTCFG"}));
    EXPECT_TRUE(fs::exists(Out() / "PRG/TDEF/$MODDEF"));
    // The oracle counts modules from the same edited image, so the request count stays at its
    // minimum.
    EXPECT_EQ(Sent(), Oracle(image).Count());
}

TEST_F(DumpRun, ARegisterKindOfCountZeroWritesNoFile)
{
    Bytes& pcdef = Source(image, 5, "$PCDEF");
    vexa::store_le16(pcdef, 48 + 0x8E, 0);  // C registers
    std::string error;
    // The edit must be carried into the image before Open(), so that the controller, Expected()
    // and the oracle all see a count of zero. `error` holds the reason if this fails.
    ASSERT_TRUE(plcsim::RefreshFromPcdef(image, error)) << error;
    Open();
    ASSERT_TRUE(Dump());
    EXPECT_FALSE(fs::exists(Out() / "PRG/RXDATA/$CREG"));
    // In the oracle's register loop, a total of 0 never enters the loop, so this kind sends no
    // request.
    for (std::size_t i = first; i < last; ++i)
        EXPECT_FALSE(host->requests[i][0] == std::byte{0x14} && host->requests[i][16] == std::byte{7});
    ExpectSameFiles(Expected());
    EXPECT_EQ(Sent(), Oracle(image).Count());
}

TEST_F(DumpRun, OnlyAMissingFileThatMustBeThereIsListed)
{
    for (const auto& [type, name] : {std::pair<uint8_t, const char*>{3, "$GRPDEF"}, {3, "$APINFO"}, {3, "$SCAN_TB"}})
        image.sources.erase({type, name});
    Open();
    ASSERT_TRUE(Dump());
    // Only "$SCAN_TB" is reported, so "$GRPDEF" and "$APINFO" may be absent without an error. The
    // oracle still counts one request for each absent file.
    EXPECT_EQ(Errors(Screen()), (std::vector<std::string>{"$SCAN_TB:Failed in upload the file"}));
    EXPECT_TRUE(host->drew("Error List"));
    ExpectSameFiles(Expected());
}

TEST_F(DumpRun, TheRegisterStoreIsWrittenEvenWhenEmpty)
{
    NoLocalRegisters(Source(image, 2, "$FUNCMAP"));
    for (char letter : std::string("AHIL")) NoLocalRegisters(Source(image, 1, std::string("$PROMAP") + letter));
    // With every local count at zero and no register data, the store has no owners at all.
    image.dwgRegs.clear();
    image.funcRegs.clear();
    Open();
    ASSERT_TRUE(Dump());
    // "$DREG" is still written, at 80 bytes, when nothing is stored.
    EXPECT_EQ(fs::file_size(Out() / "PRG/RXDATA/$DREG"), 80u);
    ExpectSameFiles(Expected());
    EXPECT_EQ(Sent(), Oracle(image).Count());
}

TEST_F(DumpRun, AnErrorReplyForAnItemIsListedAndTheRestIsDumped)
{
    // Item names are mapped to the error code the controller answers with. The code shows up in
    // hex in the list, for example 0x86 as "(86H)".
    faults.errorFor = {{"CTBL1", 0x85}, {"TBLEQ", 0x86}};
    Open();
    ASSERT_TRUE(Dump());
    EXPECT_EQ(Errors(Screen()), (std::vector<std::string>{"TBLEQ.TDF:Error has been responded from PLC. (86H)",
                                                          "CTBL1.CTF:Error has been responded from PLC. (85H)"}));
    // A refused table loses both its ".TDF" and ".TDT", and the rest of the tree must still match.
    ExpectSameFiles(Expected(), {"PRG/TBLDATA/TBLEQ.TDF", "PRG/TBLDATA/TBLEQ.TDT", "PRG/CTBDATA/CTBL1.CTF"});
}

TEST_F(DumpRun, DumpNeedsAFolderThatIsNotTheParent)
{
    fs::create_directories(cf / "DUMP1" / "INNER");
    // An empty folder skips the folder selection, so no folder is chosen.
    Open("");
    // Touch is true because the button's area exists. The driver rejects the start, and the step
    // stays 0.
    EXPECT_TRUE(Touch(6, LDT_DUMP_START));
    EXPECT_EQ(host->rejected, 1);
    EXPECT_EQ(Screen().Step(), 0);
    // Into DUMP1 (a double tap), then "..".
    for (uint8_t row = 0; row < 4; ++row)
        if (Screen().VisibleName(row) == std::string("DUMP1")) {
            Touch(6, static_cast<uint16_t>(LDT_ID_FOLDER_ROW0 + row));
            Touch(6, static_cast<uint16_t>(LDT_ID_FOLDER_ROW0 + row));
        }
    ASSERT_STREQ(Screen().CurrentFolder(), "DUMP1/");
    ASSERT_STREQ(Screen().VisibleName(0), "..");
    // Row 0 ".." selects the parent folder, which the dump must also refuse.
    Touch(6, LDT_ID_FOLDER_ROW0);
    EXPECT_TRUE(Touch(6, LDT_DUMP_START));
    EXPECT_EQ(host->rejected, 2);
    EXPECT_EQ(Screen().Step(), 0);
    // INNER survives, so the refused start emptied nothing.
    EXPECT_TRUE(fs::exists(cf / "DUMP1" / "INNER"));
}

TEST_F(DumpRun, TheFolderCannotBeChangedWhileTheDumpRuns)
{
    fs::create_directories(cf / "OTHER");
    Open();
    Touch(6, LDT_DUMP_START);
    // Three ticks take the dump past its start, so Step() is no longer 0.
    for (int i = 0; i < 3; ++i) Tick();
    ASSERT_NE(Screen().Step(), 0);
    const int before = host->rejected;
    // Every id from LDT_ID_STORAGE_CF through LDT_ID_FOLDER_DOWN is touched in turn.
    for (uint16_t id = LDT_ID_STORAGE_CF; id <= LDT_ID_FOLDER_DOWN; ++id) Touch(6, id);
    EXPECT_GT(host->rejected, before);
    EXPECT_STREQ(Screen().SelectedName(), "DUMP1");
    ASSERT_TRUE(Dump());
    ExpectSameFiles(Expected());
    EXPECT_TRUE(fs::is_empty(cf / "OTHER"));
}

TEST_F(DumpRun, AnAbortEndsTheDumpAndASecondDumpStartsAfresh)
{
    Open();
    Touch(6, LDT_DUMP_START);
    // Into the tables, then "Cancel" and "OK".
    for (int i = 0; i < 20000 && Screen().Step() != 10; ++i) {
        AnswerLogon();
        Tick();
    }
    ASSERT_EQ(Screen().Step(), 10);
    ASSERT_TRUE(Touch(5, LDT_ID_PROGRESS_CANCEL));
    ASSERT_TRUE(Touch(5, LDT_ID_ABORT_OK));
    for (int i = 0; i < 10 && Screen().Step() != 0; ++i) Tick();
    EXPECT_EQ(Screen().Step(), 0);
    EXPECT_TRUE(host->drew("\"Dump\" was aborted."));
    // The abort empties the register store, so the second dump starts with no owners left from the
    // first.
    EXPECT_EQ(Screen().DregStore()->DwgCount() + Screen().DregStore()->FuncCount(), 0u);

    // Closed, and dumped again: the whole tree, the fewest requests.
    ASSERT_TRUE(Touch(6, LDT_DUMP_CLOSE));
    ASSERT_TRUE(Dump());
    EXPECT_TRUE(host->drew("\"Dump\" was completed."));
    ExpectSameFiles(Expected());
    // An equal request count shows that nothing from the aborted run carried over.
    EXPECT_EQ(Sent(), Oracle(image).Count());
}
