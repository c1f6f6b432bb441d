// Whole dumps through the panel runtime program against the controller
// stand-in program: the folder tree written and the requests the controller
// answered. Cards that fill up or refuse writing are rows of the fault matrix.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "dump_oracle.h"
#include "e2e_support.h"
#include "image.h"
#include "plcsim_process.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

class DumpThroughTheRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("dump_e2e_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "cf" / "DUMP1");
        fs::create_directories(dir / "usb");
        ASSERT_EQ(Shell(kBin + "/plcsim --make-image " + (dir / "img").string() + " >/dev/null"), 0);
        std::string error;
        ASSERT_TRUE(plc.Start(kBin + "/plcsim", {"--image", (dir / "img").string()}, error)) << error;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The dump script with `ending` after the finish message; the panelhost
    // command line that runs it, with `cf` as the card.
    std::string Command(const std::string& ending, const fs::path& cf)
    {
        const fs::path script = dir / "dump.phs";
        std::ofstream(script) << ReadText(kScripts / "dump.phs") << ending;
        return kBin + "/panelhost --module " + kBin + "/ladder_mp.so --cf " + cf.string() + " --usb " +
               (dir / "usb").string() + " --plc " + plc.endpoint() + " --settings " +
               (kScripts / "drivers.ini").string() + " --script " + script.string() + " --shots " + dir.string();
    }
    int Run(const std::string& command)
    {
        const int status = Shell(command + " >" + (dir / "output.txt").string() + " 2>&1");
        output = ReadText(dir / "output.txt");
        return status;
    }

    fs::path dir;
    plcsim::PlcProcess plc;
    std::string output;
};

TEST_F(DumpThroughTheRuntime, WritesTheImageTreeWithTheMinimumOfRequests)
{
    ASSERT_EQ(Run(Command("expect \"\"Dump\" was completed.\"\n", dir / "cf")), 0) << output;
    uint64_t requests = 0, statusChecks = 0;
    ASSERT_TRUE(plc.Stop(requests, statusChecks));

    const fs::path img = dir / "img", out = dir / "cf" / "DUMP1";
    EXPECT_EQ(Files(out), Files(img));
    for (const std::string& rel : Files(img))
        EXPECT_EQ(Comparable(rel, ReadText(out / rel)), Comparable(rel, ReadText(img / rel))) << rel;
    for (const char* folder : {"CMT/CTITLE", "PRG/DWGM", "PRG/DWGH/MOTION", "PRG/CTASK/CTASK1"})
        EXPECT_TRUE(fs::is_directory(out / folder)) << folder;

    plcsim::Image image;
    std::string error;
    ASSERT_TRUE(plcsim::LoadImage(img, image, error)) << error;
    EXPECT_EQ(requests - statusChecks, dumptest::Oracle(image).Count());
}

}  // namespace
