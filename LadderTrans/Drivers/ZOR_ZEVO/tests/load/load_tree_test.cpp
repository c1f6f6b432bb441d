// Whole loads of a dumped tree: dump, load into a controller holding only
// the definition and the users, dump again, and the two trees are the same;
// the requests are the fewest the block rules allow, and nothing the
// controller keeps for itself is sent.
#include "load_oracle.h"
#include "load_run.h"

using namespace loadtest;

namespace {

// Bytes of every file below two folders, the dates of the files the module
// composes aside.
void ExpectSameTree(const fs::path& a, const fs::path& b)
{
    const auto files = dumptest::Tree(a, false);
    EXPECT_EQ(dumptest::Tree(b, false), files);
    EXPECT_EQ(dumptest::Tree(b, true), dumptest::Tree(a, true));
    for (const std::string& rel : files) {
        const vexa::Bytes x = ReadBytes(a / rel), y = ReadBytes(b / rel);
        if (IsComposed(rel))
            EXPECT_EQ(WithoutDate(x), WithoutDate(y)) << rel;
        else
            EXPECT_EQ(x, y) << rel;
    }
}

}  // namespace

TEST_F(LoadRun, DumpLoadDumpGivesTheSameTree)
{
    // Inputs and outputs read 0 on a controller with nothing wired, and a
    // load never writes them: the first controller's read 0 as well.
    made.regs[1].assign(made.regs[1].size(), 0);
    made.regs[2].assign(made.regs[2].size(), 0);
    image = made;
    OpenScreen(LDT_KIND_DUMP, "DUMP1");
    ASSERT_TRUE(Dump());
    ASSERT_TRUE(host->drew("\"Dump\" was completed."));
    fs::rename(Out(), TreeDir());
    fs::create_directories(Out());

    image = FreshController(made);
    const plcsim::Image before = image;
    OpenLoad();
    ASSERT_TRUE(Load());
    EXPECT_TRUE(host->drew("\"Load\" was completed.")) << ::testing::PrintToString(Errors());
    EXPECT_EQ(asked, (std::vector<uint16_t>{LDT_LOAD_STEP_STOP_CHECK, LDT_LOAD_STEP_FLASH_QUESTION,
                                            LDT_LOAD_STEP_RUN_CHECK}));
    EXPECT_EQ(sent.size(), LoadOracle(TreeDir(), before, true).Count());
    EXPECT_TRUE(image.running);
    EXPECT_FALSE(image.loadOpen);
    EXPECT_EQ(image.flashSaves, 1u);

    OpenScreen(LDT_KIND_DUMP, "DUMP1");
    ASSERT_TRUE(Dump());
    ASSERT_TRUE(host->drew("\"Dump\" was completed."));
    ExpectSameTree(TreeDir(), Out());
}

TEST_F(LoadRun, NeverSendsWhatTheControllerKeepsForItself)
{
    WriteTree();
    OpenLoad();
    ASSERT_TRUE(Load());
    EXPECT_TRUE(host->drew("\"Load\" was completed.")) << ::testing::PrintToString(Errors());
    const std::set<std::string> own = {"$PCDEF",   "$MODDEF",  "$SFINDEX", "$DREG",    "$PROMAPA", "$PROMAPH",
                                       "$PROMAPI", "$PROMAPL", "$PROMAPT", "$FUNCMAP", "$HTBLMAP", "$CTSKMAP",
                                       "$CFNCMAP", "$CTBLMAP", "$IREG",    "$OREG"};
    for (const std::string& name : Names(0x11)) EXPECT_FALSE(own.count(name)) << name;
    // Only the PLC information, "$PCDEF" and "$USERMNG" are read, and the CPU state.
    EXPECT_EQ(Names(0x10), (std::vector<std::string>{"$PCDEF", "$USERMNG", "$PCDEF"}));
    vexa::Bytes buffer(zevo::kTransferBufferSize);
    zevo::CreateStatusCheckPacket(buffer);
    const vexa::ByteSpan status = zevo::RequestPayload(buffer);
    std::set<uint8_t> kinds;
    for (const vexa::Bytes& r : sent) {
        if (r[0] == std::byte{0x15}) kinds.insert(static_cast<uint8_t>(r[16]));
        if (r[0] == std::byte{0x14}) {
            EXPECT_TRUE(std::ranges::equal(r, status)) << "only the CPU state is read";
        }
    }
    EXPECT_EQ(kinds, (std::set<uint8_t>{0, 3, 5, 7}));
    // Registers M, S and C in full, from their files.
    EXPECT_EQ(image.regs[3], made.regs[3]);
    EXPECT_EQ(image.regs[7], made.regs[7]);
    EXPECT_EQ(std::vector<uint16_t>(image.regs[0].begin(), image.regs[0].begin() + 40),
              std::vector<uint16_t>(made.regs[0].begin(), made.regs[0].begin() + 40));
    EXPECT_TRUE(std::all_of(image.regs[1].begin(), image.regs[1].end(), [](uint16_t v) { return v == 0; }));
    // Local registers of drawings and functions, C programs and tables as the tree holds them.
    EXPECT_EQ(image.dwgRegs, made.dwgRegs);
    EXPECT_EQ(image.funcRegs, made.funcRegs);
    for (const auto& [key, bin] : made.bins) EXPECT_EQ(image.bins.at(key).data, bin.data) << key.second;
    for (const auto& [name, t] : made.tables) EXPECT_EQ(image.tables.at(name).data, t.data) << name;
}
