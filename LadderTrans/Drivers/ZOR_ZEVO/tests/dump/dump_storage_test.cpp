// A dump onto storage that cannot take it: a folder that cannot be emptied, a
// file that cannot be written, a card that fills up, memory that runs out.
// Every failure is listed, and no file is left half written.
#include "dump_run.h"

using namespace dumptest;
using vexa::Bytes;

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

TEST_F(DumpRun, AFolderThatCannotBeEmptiedEndsTheDumpBeforeAnyRead)
{
    fs::create_directories(Out() / "OLD");
    Open();
    host->failDelete = [](const std::string&) { return true; };
    ASSERT_TRUE(Dump());
    EXPECT_EQ(Errors(Screen()), (std::vector<std::string>{"DUMP1:Failed in save the file"}));
    EXPECT_TRUE(host->drew("Error List"));
    EXPECT_EQ(Tree(Out(), false), std::set<std::string>{});
    EXPECT_TRUE(fs::exists(Out() / "OLD"));
    // The PLC information with "$PCDEF", and the logon only.
    EXPECT_EQ(Sent(), 3u);
}

TEST_F(DumpRun, AFolderTreeThatCannotBeMadeEndsTheDump)
{
    Open();
    host->failWrite = [](const std::string& p) { return p.ends_with("PRG/CTASK"); };
    ASSERT_TRUE(Dump());
    EXPECT_EQ(Errors(Screen()), (std::vector<std::string>{"PRG/CTASK:Failed in save the file"}));
    EXPECT_EQ(Sent(), 3u);
}

TEST_F(DumpRun, FilesThatCannotBeWrittenAreListedAndLeftOut)
{
    Open();
    const std::set<std::string> refused = {"$SREG", "TBLDIF.TDT", "FUNC02", "CTASK2.CTD", "$DREG"};
    host->failWrite = [&](const std::string& p) {
        return refused.count(fs::path(p).filename().string()) > 0;
    };
    ASSERT_TRUE(Dump());
    const auto errors = Errors(Screen());
    EXPECT_EQ(errors.size(), refused.size());
    for (const std::string& name : refused) EXPECT_TRUE(Contains(errors, name + ":Failed in save the file")) << name;
    EXPECT_FALSE(host->drew("was completed"));
    ExpectSameFiles(Expected(), {"PRG/RXDATA/$SREG", "PRG/TBLDATA/TBLDIF.TDT", "PRG/FUNCTION/FUNC02",
                                 "PRG/CTASK/CTASK2/CTASK2.CTD", "PRG/RXDATA/$DREG"});
}

TEST_F(DumpRun, ABinFileWhosePartCannotBeAppendedLeavesNoFile)
{
    Open();
    int opens = 0;
    host->failWrite = [&](const std::string& p) { return p.ends_with("CTASK1.CTD") && ++opens == 2; };
    ASSERT_TRUE(Dump());
    EXPECT_EQ(Errors(Screen()), (std::vector<std::string>{"CTASK1.CTD:Failed in save the file"}));
    EXPECT_FALSE(fs::exists(Out() / "PRG/CTASK/CTASK1/CTASK1.CTD"));
    ExpectSameFiles(Expected(), {"PRG/CTASK/CTASK1/CTASK1.CTD"});
}

TEST_F(DumpRun, AFullCardLeavesOnlyWholeFiles)
{
    Open();
    host->spaceLeft = 150000;
    ASSERT_TRUE(Dump());
    const auto errors = Errors(Screen());
    ASSERT_FALSE(errors.empty());
    for (const std::string& e : errors) EXPECT_TRUE(e.ends_with(":Failed in save the file")) << e;
    EXPECT_TRUE(host->drew("Error List"));
    // What is on the card is whole; what is not is listed.
    const fs::path expected = Expected();
    for (const std::string& rel : Tree(Out(), false)) {
        const Bytes a = ReadBytes(expected / rel), b = ReadBytes(Out() / rel);
        EXPECT_EQ(IsComposed(rel) ? WithoutDate(a) : a, IsComposed(rel) ? WithoutDate(b) : b) << rel;
    }
    EXPECT_LT(Tree(Out(), false).size(), Tree(expected, false).size());
}

TEST_F(DumpRun, MemoryThatRunsOutEndsAnItemNotTheDump)
{
    Open();
    ASSERT_TRUE(Dump());
    const int allocations = host->allocations;
    driver->Shutdown();
    // The same dump with the runtime refusing one block, at a dozen places.
    for (int nth = 1; nth < allocations; nth += allocations / 12 + 1) {
        Open();
        host->failAllocation = nth;
        ASSERT_TRUE(Dump()) << nth;
        EXPECT_FALSE(host->errors.empty()) << nth;
        const fs::path expected = Expected();
        // A file left out is listed, so the dump does not pass for complete.
        if (Tree(Out(), false) != Tree(expected, false)) {
            EXPECT_FALSE(host->drew("was completed")) << nth << " " << ::testing::PrintToString(host->errors);
        }
        for (const std::string& rel : Tree(Out(), false)) {
            // "$DREG" holds what the store could keep; an owner it lost is listed.
            if (rel == "PRG/RXDATA/$DREG" && Screen().GetErrorCount() > 0) continue;
            const Bytes a = ReadBytes(expected / rel), b = ReadBytes(Out() / rel);
            EXPECT_EQ(IsComposed(rel) ? WithoutDate(a) : a, IsComposed(rel) ? WithoutDate(b) : b) << rel;
        }
        driver->Shutdown();
        EXPECT_EQ(host->liveBlocks(), 0u);
    }
}
