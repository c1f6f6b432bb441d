// The load's checks, questions and walks at their edges: trees that do not
// belong to the controller, the operator's answers, register areas, local
// registers, traces, slots, bin file parts and the choice of the folder.
#include "load_oracle.h"
#include "load_run.h"

using namespace loadtest;
using vexa::Bytes;

namespace {

// True for a request whose first byte is 0x18 and whose byte 17 is 1 when run is asked for,
// otherwise 2.
bool CpuControl(const Bytes& r, bool run)
{
    return r[0] == std::byte{0x18} && r[17] == std::byte{static_cast<uint8_t>(run ? 1 : 2)};
}

// Counts the sent requests that match with the given argument.
std::size_t Matching(const std::vector<Bytes>& sent, bool (*match)(const Bytes&, bool), bool arg)
{
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const Bytes& r) { return match(r, arg); }));
}

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// The change is applied before the tree is written and again after, so a file WriteTree wrote back
// is removed once more. Each case must end with its one error, the error list, just two requests
// and no question asked.
TEST_F(LoadRun, ATreeThatIsNotTheControllersWritesNothing)
{
    struct Case {
        const char* what;
        std::function<void(plcsim::Image&, const fs::path&)> change;
        const char* error;
    };
    const Case cases[] = {
        {"another model", [](plcsim::Image& img, const fs::path&) { plcsim::SetModel(img, "MP2310"); },
         "The ladder file does not match connected PLC"},
        {"no $PCDEF", [](plcsim::Image&, const fs::path& tree) { fs::remove(tree / "PRG/TDEF/$PCDEF"); },
         "Cannot acquire model information of PLC"},
        {"a definition record one byte short",
         [](plcsim::Image& img, const fs::path&) {
             Bytes& d = img.sources.at({5, "$PCDEF"}).data;
             plcsim::Found f;
             ASSERT_TRUE(plcsim::FindRecord(d, 0x1000, -1, f));
             // Keeps only the first 1023 bytes of the definition record's payload.
             d = plcsim::ComposeLdt({{0x1000, 0, 0, Bytes(f.payload.begin(), f.payload.begin() + 1023)}});
         },
         "Cannot acquire model information of PLC"},
        {"no definition record",
         [](plcsim::Image& img, const fs::path&) { img.sources.at({5, "$PCDEF"}).data = plcsim::ComposeLdt({}); },
         "Cannot acquire model information of PLC"},
    };
    // Each case starts from this copy, so changes do not carry over to the next one.
    const plcsim::Image original = made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        made = original;
        fs::remove_all(TreeDir());
        c.change(made, TreeDir());
        WriteTree();
        c.change(made, TreeDir());  // a file removed after the tree was written
        OpenLoad();
        ASSERT_TRUE(Load());
        EXPECT_EQ(Errors(), (std::vector<std::string>{c.error}));
        EXPECT_TRUE(host->drew("Error List"));
        // The PLC information and the controller's "$PCDEF", nothing more.
        EXPECT_EQ(sent.size(), 2u);
        EXPECT_TRUE(asked.empty());
    }
}

// Only the stop question is asked; after "no" the controller is still running and holds its two
// sources unchanged.
TEST_F(LoadRun, NoToTheStopQuestionAbortsWithNothingWritten)
{
    WriteTree();
    OpenLoad();
    ASSERT_TRUE(Load({.stop = false}));
    EXPECT_TRUE(host->drew("\"Load\" was aborted."));
    EXPECT_EQ(asked, (std::vector<uint16_t>{LDT_LOAD_STEP_STOP_CHECK}));
    // PLC information, "$PCDEF", "$USERMNG" and the CPU state.
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_TRUE(image.running);
    EXPECT_EQ(image.sources.size(), 2u);
}

// The controller starts stopped, so the stop question is skipped, and it is set running again at
// the flash-save step, so the run question is skipped too; one stop and one run request are still
// sent, and the total matches the oracle's count.
TEST_F(LoadRun, TheCpuIsAskedOnlyWhenNotAlreadyAsWantedYetControlledAlways)
{
    WriteTree();
    // Stopped before the load, running again before its end.
    image.running = false;
    during = [&](uint16_t step) {
        if (step == LDT_LOAD_STEP_FLASH_SAVE) image.running = true;
    };
    OpenLoad();
    ASSERT_TRUE(Load());
    EXPECT_TRUE(host->drew("\"Load\" was completed."));
    EXPECT_EQ(asked, (std::vector<uint16_t>{LDT_LOAD_STEP_FLASH_QUESTION}));
    EXPECT_EQ(Matching(sent, CpuControl, false), 1u);
    EXPECT_EQ(Matching(sent, CpuControl, true), 1u);
    EXPECT_EQ(sent.size(), LoadOracle(TreeDir(), FreshController(made), true).Count());
}

// With every answer "no" the controller stays stopped and unsaved, no run request goes out, and
// the count is the oracle's less that one request.
TEST_F(LoadRun, NoToFlashSaveAndToRunLeavesTheCpuStoppedAndUnsaved)
{
    WriteTree();
    OpenLoad();
    ASSERT_TRUE(Load({.stop = true, .flash = false, .run = false}));
    EXPECT_TRUE(host->drew("\"Load\" was completed."));
    EXPECT_EQ(asked, (std::vector<uint16_t>{LDT_LOAD_STEP_STOP_CHECK, LDT_LOAD_STEP_FLASH_QUESTION,
                                            LDT_LOAD_STEP_RUN_CHECK}));
    EXPECT_EQ(image.flashSaves, 0u);
    EXPECT_FALSE(image.running);
    EXPECT_EQ(Matching(sent, CpuControl, true), 0u);
    // Everything but RUN.
    EXPECT_EQ(sent.size() + 1, LoadOracle(TreeDir(), FreshController(made), false).Count());
}

// "$SREG", "$MREG" and "$CREG" are removed from the tree. Only the absent "$MREG" becomes an
// error, and no 0x15 request goes out except those whose byte 16 is 5.
TEST_F(LoadRun, RegisterAreasFollowTheControllersCountsAndTheTreesFiles)
{
    WriteTree();
    for (const char* name : {"$SREG", "$MREG", "$CREG"}) fs::remove(TreeDir() / "PRG/RXDATA" / name);
    // A controller without C registers.
    Bytes& pcdef = image.sources.at({5, "$PCDEF"}).data;
    vexa::store_le16(pcdef, 48 + 0x8E, 0);
    std::string error;
    ASSERT_TRUE(plcsim::RefreshFromPcdef(image, error)) << error;
    OpenLoad();
    ASSERT_TRUE(Load());
    // An absent "$SREG" is passed over; C registers are not looked for.
    EXPECT_EQ(Errors(), (std::vector<std::string>{"$MREG:Failed in open the file"}));
    EXPECT_TRUE(host->drew("1 errors occurred during transfer."));
    EXPECT_TRUE(host->drew("Error List"));
    for (const Bytes& r : sent) EXPECT_FALSE(r[0] == std::byte{0x15} && r[16] != std::byte{5}) << "register write";
}

// Whether "$DREG" is removed or cut by one byte, no 0x15 request with byte 16 equal to 5 is sent,
// no local registers reach the controller and the programs are still written; only the cut file
// gives an error.
TEST_F(LoadRun, ProgramsGoWithoutLocalRegistersWhenTheStoreIsAbsentOrBroken)
{
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "broken $DREG" : "no $DREG");
        fs::remove_all(TreeDir());
        image = FreshController(made);
        WriteTree();
        const fs::path dreg = TreeDir() / "PRG/RXDATA/$DREG";
        if (broken)
            fs::resize_file(dreg, fs::file_size(dreg) - 1);
        else
            fs::remove(dreg);
        OpenLoad();
        ASSERT_TRUE(Load());
        EXPECT_EQ(Errors(), broken ? std::vector<std::string>{"$DREG:The file is broken or incorrect file format"}
                                   : std::vector<std::string>{});
        for (const Bytes& r : sent) EXPECT_FALSE(r[0] == std::byte{0x15} && r[16] == std::byte{5});
        EXPECT_TRUE(image.dwgRegs.empty());
        EXPECT_TRUE(Contains(Names(0x11), "$GA01_01"));
        EXPECT_TRUE(Contains(Names(0x11), "FUNC01"));
    }
}

TEST_F(LoadRun, AbsentTracesAndEmptySlotsArePassedOver)
{
    // Three 96-byte slot entries, each with its name at offset 32.
    Bytes slots;
    for (const char* name : {"UNDEFINED", "RESERVED", "UNDEFINED"}) {
        Bytes e(96);
        std::memcpy(e.data() + 32, name, std::strlen(name));
        slots.insert(slots.end(), e.begin(), e.end());
    }
    made.sources.at({4, "$SLOTCFG"}).data = plcsim::ComposeLdt({{0x1084, 0, 3, slots}, {0x1085, 0, 1, Bytes(96)}});
    WriteTree();
    OpenLoad();
    ASSERT_TRUE(Load());
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    const auto written = Names(0x11);
    // "$TRACE02" and "$TRACE04" are not in the tree.
    EXPECT_TRUE(Contains(written, "$TRACE01"));
    EXPECT_TRUE(Contains(written, "$TRACE03"));
    EXPECT_FALSE(Contains(written, "$TRACE02"));
    for (const std::string& name : written) EXPECT_FALSE(name.starts_with("$ESLT") || name.starts_with("$SVP")) << name;
    EXPECT_TRUE(Contains(written, "$SLOTCFG"));
    EXPECT_EQ(sent.size(), LoadOracle(TreeDir(), FreshController(made), true).Count());
}

// At 131056 bytes "CTASK2" fits one part exactly, while "CFUNC1" needs a full part plus 1 and
// "CTASK1" two full parts plus 100.
TEST_F(LoadRun, BinFilesTravelInPartsOf131056Bytes)
{
    made.bins.at({0x1110, "CTASK2"}).data.resize(131056, std::byte{9});  // one whole part
    WriteTree();
    OpenLoad();
    ASSERT_TRUE(Load());
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    // First requests of a part carry its size in the file information block.
    std::map<std::string, std::vector<uint32_t>> parts;
    for (const Bytes& r : sent) {
        // A request counts as a part's first when its byte 0 is 0x59 and its le32 at 12 equals the
        // le32 at 22 plus 16; its name is read from bytes 4 to 11.
        if (r[0] != std::byte{0x59} || r.size() < 32 || vexa::get_le32(r, 12) != vexa::get_le32(r, 22) + 16) continue;
        std::string name;
        for (std::size_t i = 4; i < 12 && r[i] != std::byte{0}; ++i) name += static_cast<char>(r[i]);
        parts[name].push_back(vexa::get_le32(r, 22));
    }
    EXPECT_EQ(parts["CTASK2"], (std::vector<uint32_t>{131056}));
    EXPECT_EQ(parts["CFUNC1"], (std::vector<uint32_t>{131056, 1}));
    EXPECT_EQ(parts["CTASK1"], (std::vector<uint32_t>{131056, 131056, 100}));
    for (const auto& [key, bin] : made.bins) EXPECT_EQ(image.bins.at(key).data, bin.data) << key.second;
}

// With no folder chosen, Start is refused and the load stays at step 0. Tapping the "TREE" row
// twice enters that folder; choosing ".." selects the parent, and Start is refused again.
TEST_F(LoadRun, LoadNeedsAFolderThatIsNotTheParentAndKeepsIt)
{
    WriteTree();
    fs::create_directories(cf / "OTHER");
    OpenLoad("");
    EXPECT_TRUE(Touch(6, LDT_LOAD_START));
    EXPECT_EQ(host->rejected, 1);
    EXPECT_EQ(LoadScreen().Step(), 0);
    for (uint8_t row = 0; row < 4; ++row)
        if (LoadScreen().VisibleName(row) == std::string("TREE")) {
            Touch(6, static_cast<uint16_t>(LDT_ID_FOLDER_ROW0 + row));
            Touch(6, static_cast<uint16_t>(LDT_ID_FOLDER_ROW0 + row));
        }
    ASSERT_STREQ(LoadScreen().CurrentFolder(), "TREE/");
    ASSERT_STREQ(LoadScreen().VisibleName(0), "..");
    Touch(6, LDT_ID_FOLDER_ROW0);
    EXPECT_TRUE(Touch(6, LDT_LOAD_START));
    EXPECT_EQ(host->rejected, 2);
    EXPECT_EQ(LoadScreen().Step(), 0);

    // Chosen, started: the browser does not move until the load is over.
    OpenLoad();
    const int before = host->rejected;
    // At step 10 every storage and folder control is touched; the rejected count must grow and
    // "TREE" stays selected until the load completes.
    during = [&](uint16_t step) {
        if (step == 10)
            for (uint16_t id = LDT_ID_STORAGE_CF; id <= LDT_ID_FOLDER_DOWN; ++id) Touch(6, id);
    };
    ASSERT_TRUE(Load());
    EXPECT_GT(host->rejected, before);
    EXPECT_STREQ(LoadScreen().SelectedName(), "TREE");
    EXPECT_TRUE(host->drew("\"Load\" was completed."));
}
