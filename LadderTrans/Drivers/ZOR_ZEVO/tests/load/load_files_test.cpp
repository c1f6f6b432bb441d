// Trees the load cannot take as they are: malformed, short, absent or
// changing files, a controller that refuses an item, memory that runs out. Each is listed; nothing is read past a file's data
// and the load goes on where it can.
#include "load_oracle.h"
#include "load_run.h"

#include <fstream>

using namespace loadtest;
using vexa::Bytes;

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A ladder data file whose head gives a size one byte off.
void BreakHead(const fs::path& p)
{
    Bytes b = ReadBytes(p);
    vexa::store_le32(b, 12, static_cast<uint32_t>(b.size() + 1));
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                              static_cast<std::streamsize>(b.size()));
}

// A register file whose record holds `keep` register bytes, the head and the
// record header telling the truth about it.
void ShortenRegisters(const fs::path& p, uint16_t record, std::size_t keep)
{
    const Bytes b = ReadBytes(p);
    const Bytes f = plcsim::ComposeLdt({{record, 0, 0, Bytes(b.begin() + 48, b.begin() + 48 + static_cast<std::ptrdiff_t>(keep))}});
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(f.data()),
                                                              static_cast<std::streamsize>(f.size()));
}

}  // namespace

TEST_F(LoadRun, MalformedAndAbsentFilesAreListedByTheRules)
{
    struct Case {
        const char* file;  // below the tree
        enum { Remove, Break, Short } how;
        std::vector<std::string> errors;
        std::vector<std::string> notSent;  // names no request may carry
    };
    const std::vector<Case> cases = {
        {"PRG/DWGA/$GA01", Case::Break, {"$GA01:The file is broken or incorrect file format"}, {"$GA01"}},
        {"PRG/DWGA/$GA01", Case::Remove, {"$GA01:Failed in open the file"}, {"$GA01"}},
        {"PRG/DEFTBL/$SYSDEF", Case::Remove, {}, {"$SYSDEF"}},
        {"PRG/TDEF/$USERMNG", Case::Remove, {"$USERMNG:Failed in open the file"}, {}},
        {"PRG/DWGH/$PROMAPH", Case::Break, {"$PROMAPH:The file is broken or incorrect file format"}, {"$GH", "$GH01"}},
        {"PRG/DWGH/$PROMAPH", Case::Remove, {}, {"$GH", "$GH01"}},
        {"PRG/CTASK/$CTSKMAP", Case::Break, {}, {"CTASK1", "CTASK2"}},
        {"PRG/IOMAP/$SLOTCFG", Case::Remove, {}, {"$ESLT001", "$SVP0102"}},
        {"PRG/IOMAP/$ESLT002", Case::Remove, {}, {"$SVP0102", "$SVP0103"}},
        {"PRG/CTASK/CTASK2/CTASK2.CTG", Case::Remove, {"CTASK2.CTG:Failed in open the file"}, {}},
        {"PRG/CTASK/CTASK2/CTASK2.CTD", Case::Remove, {"CTASK2.CTD:Failed in open the file"}, {}},
        {"PRG/TBLDATA/TBLEQ.TDT", Case::Remove, {"TBLEQ.TDT:Failed in open the file"}, {}},
        {"PRG/TBLDATA/TBLEQ.TDT", Case::Short, {"TBLEQ.TDT:The file is broken or incorrect file format"}, {}},
        {"PRG/TBLDATA/TBLDIF.TDF", Case::Remove, {"TBLDIF.TDF:Failed in open the file"}, {"TBLDIF"}},
        {"PRG/RXDATA/$MREG", Case::Break, {"$MREG:The file is broken or incorrect file format"}, {}},
        {"PRG/RXDATA/$CREG", Case::Short, {"$CREG:The file is broken or incorrect file format"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.how == Case::Remove ? " absent" : c.how == Case::Break ? " broken" : " short"));
        fs::remove_all(TreeDir());
        image = FreshController(made);
        WriteTree();
        const fs::path p = TreeDir() / c.file;
        if (c.how == Case::Remove)
            fs::remove(p);
        else if (c.how == Case::Break)
            BreakHead(p);
        else if (p.filename() == "$CREG")
            ShortenRegisters(p, 0x1037, made.regs[7].size() * 2 - 2);  // one register short of the total
        else
            ShortenRegisters(p, 0x104B, made.tables.at("TBLEQ").size - 1);
        OpenLoad();
        ASSERT_TRUE(Load());
        EXPECT_EQ(Errors(), c.errors);
        EXPECT_EQ(host->drew("\"Load\" was completed."), c.errors.empty());
        std::vector<std::string> names = Names(0x11);
        for (const auto& n : Names(0x59)) names.push_back(n);
        for (const auto& n : Names(0x15)) names.push_back(n);
        for (const std::string& n : c.notSent) EXPECT_FALSE(Contains(names, n)) << n;
        // The rest goes on: the last drawing, the registers, RUN.
        EXPECT_TRUE(Contains(names, "$GL02"));
        EXPECT_TRUE(image.running);
    }
    // A short register file is refused whole: none of it was written.
    EXPECT_TRUE(std::all_of(image.regs[7].begin(), image.regs[7].end(), [](uint16_t v) { return v == 0; }));
}

TEST_F(LoadRun, FilesThatChangeOrVanishDuringTheLoadAreListed)
{
    WriteTree();
    const fs::path tree = TreeDir();
    during = [&](uint16_t step) {
        if (step == 12) fs::remove(tree / "PRG/DWGA/$GA01");       // before the drawings
        if (step == 20) ShortenRegisters(tree / "PRG/RXDATA/$MREG", 0x103B, 100);  // before the registers
        if (step == 26) fs::remove_all(tree);                       // the card goes before C registers
    };
    OpenLoad();
    ASSERT_TRUE(Load());
    EXPECT_EQ(Errors(), (std::vector<std::string>{"$GA01:Failed in open the file",
                                                  "$MREG:The file is broken or incorrect file format",
                                                  "$CREG:Failed in open the file"}));
    EXPECT_TRUE(std::all_of(image.regs[3].begin(), image.regs[3].end(), [](uint16_t v) { return v == 0; }));
    EXPECT_TRUE(image.running);
}

TEST_F(LoadRun, AnErrorReplyEndsItsItemAndTheLoadGoesOn)
{
    WriteTree();
    faults.errorFor = {{"TBLDIF", 0x85}, {"$GH01", 0x86}, {"CTASK2", 0x87}};
    OpenLoad();
    ASSERT_TRUE(Load());
    EXPECT_EQ(Errors(), (std::vector<std::string>{"CTASK2.CTG:Error has been responded from PLC. (87H)",
                                                  "CTASK2.CTD:Error has been responded from PLC. (87H)",
                                                  "TBLDIF.TDF:Error has been responded from PLC. (85H)",
                                                  "TBLDIF.TDT:Error has been responded from PLC. (85H)",
                                                  "$GH01:Error has been responded from PLC. (86H)"}));
    EXPECT_TRUE(host->drew("5 errors occurred during transfer."));
    EXPECT_TRUE(image.running);
    EXPECT_EQ(image.flashSaves, 1u);
    // The table data and the bin file ended at their first refused request.
    auto requests = [&](uint8_t command, const std::string& name, std::size_t at) {
        return std::count_if(sent.begin(), sent.end(), [&](const Bytes& r) {
            return r[0] == std::byte{command} && std::string(reinterpret_cast<const char*>(r.data() + at), name.size()) == name;
        });
    };
    EXPECT_EQ(requests(0x1F, "TBLDIF", 16), 1);
    EXPECT_EQ(requests(0x59, "CTASK2", 4), 1);
}

TEST_F(LoadRun, MemoryThatRunsOutEndsAnItemNeverTheLoad)
{
    WriteTree();
    // The allocations of a load once the operator has logged on.
    bool armed = false;
    int from = 0, n = 0;
    std::size_t reports = 0;
    during = [&](uint16_t step) {
        if (armed || step < LDT_LOAD_STEP_STOP_CHECK) return;
        armed = true;
        from = host->allocations;
        host->failAllocation = n;
    };
    OpenLoad();
    ASSERT_TRUE(Load());
    const int total = host->allocations - from;
    // Each made to fail in turn.
    for (n = 1; n < total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        image = FreshController(made);
        OpenLoad();
        armed = false;
        ASSERT_TRUE(Load({}, 20000)) << "stuck at step " << LoadScreen().Step() << "." << LoadScreen().SubStep();
        // What a load left out for want of memory is listed (unless the
        // entry of the list itself was what could not be had).
        const bool listed = !host->drew("\"Load\" was completed.");
        for (const std::string& report : host->errors) EXPECT_TRUE(listed) << report;
        reports += host->errors.size();
        driver->Shutdown();
        driver.reset();
        EXPECT_EQ(host->liveBlocks(), 0u);
    }
    EXPECT_GT(reports, static_cast<std::size_t>(total) / 2);  // most fall on the load's items
}

TEST_F(LoadRun, AMapEntryThatIsNoPlainFileNameIsRefused)
{
    WriteTree();
    // The first drawing of letter A named so that its path leaves its folder,
    // where a file of that name waits.
    const fs::path map = TreeDir() / "PRG/DWGA/$PROMAPA";
    Bytes b = ReadBytes(map);
    plcsim::Found f;
    ASSERT_TRUE(plcsim::FindRecord(b, 0x1040, -1, f));
    const auto at = static_cast<std::size_t>(f.payload.data() - b.data()) + 16;
    std::memcpy(b.data() + at, "../$GA01", 8);
    std::ofstream(map, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    fs::copy_file(TreeDir() / "PRG/DWGA/$GA01", TreeDir() / "PRG/$GA01");
    OpenLoad();
    ASSERT_TRUE(Load());
    EXPECT_EQ(Errors(), (std::vector<std::string>{"../$GA01:The file is broken or incorrect file format"}));
    const auto written = Names(0x11);
    EXPECT_FALSE(Contains(written, "../$GA01"));
    EXPECT_TRUE(Contains(written, "$GA01"));
    EXPECT_TRUE(Contains(written, "$GA01_01"));
}

TEST_F(LoadRun, CancelAtTheLogonGoesBackToIdleWithoutAMessage)
{
    WriteTree();
    OpenLoad();
    for (int i = 0; i < 3; ++i) Tick();
    Touch(6, LDT_LOAD_START);
    for (int i = 0; i < 50 && !host->area(5, LDT_ID_LOGON_CANCEL); ++i) Tick();
    ASSERT_TRUE(Touch(5, LDT_ID_LOGON_CANCEL));
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(LoadScreen().Step(), 0);
    EXPECT_EQ(LoadScreen().MessageWindow(), 0u);
    EXPECT_EQ(image.sources.size(), 2u);
    EXPECT_TRUE(image.running);
}
