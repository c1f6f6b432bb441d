// Whole dumps of the controller stand-in's image: the tree written, the
// requests sent, and the edge cases of the walks.
#include "dump_oracle.h"
#include "dump_run.h"

using namespace dumptest;

TEST_F(DumpRun, WritesATreeEqualToTheImageWithTheMinimumOfRequests)
{
    Open();
    ASSERT_TRUE(Dump());
    EXPECT_TRUE(host->drew("\"Dump\" was completed.")) << ::testing::PrintToString(host->drawn);
    ExpectSameFiles(Expected());
    EXPECT_EQ(Sent(), Oracle(image).Count());
}
