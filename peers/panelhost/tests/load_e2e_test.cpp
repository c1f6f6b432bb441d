// Whole loads through the panel runtime program against the controller
// stand-in program: a dump of one controller loaded into another that holds
// only the same definition and users, which then dumps the same tree; the
// questions on screen in both languages.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "e2e_support.h"
#include "image.h"
#include "load_oracle.h"
#include "plcsim_process.h"
#include "script_support.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

class LoadThroughTheRuntime : public scripts::ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        fs::create_directories(shots / "usb");
    }

    // panelhost on `script` (with `ending` after it) against `plc`, with `cf` as the card.
    int Run(const std::string& script, const std::string& ending, const fs::path& cf, const plcsim::PlcProcess& plc,
            const std::string& extra = "")
    {
        const fs::path file = shots / script;
        std::ofstream(file) << ReadText(kScripts / script) << ending;
        const std::string cmd = kBin + "/panelhost --module " + kBin + "/ladder_mp.so --cf " + cf.string() +
                                " --usb " + (shots / "usb").string() + " --plc " + plc.endpoint() + " --settings " +
                                (kScripts / "drivers.ini").string() + " --script " + file.string() + " --shots " +
                                shots.string() + " " + extra + " >" + (shots / "output.txt").string() + " 2>&1";
        const int rc = Shell(cmd);
        output = ReadText(shots / "output.txt");
        return rc;
    }
    void Compare(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            QImage shot;
            ASSERT_TRUE(shot.load(QString::fromStdString((shots / (std::string(name) + ".png")).string()))) << name;
            scripts::ExpectScreen(shot, name);
        }
    }
    // A controller holding only the definition and the users of the image in `from`.
    static void FreshImage(const fs::path& from, const fs::path& to)
    {
        fs::create_directories(to / "PRG/TDEF");
        for (const char* name : {"$PCDEF", "$USERMNG"}) fs::copy_file(from / "PRG/TDEF" / name, to / "PRG/TDEF" / name);
    }
};

TEST_F(LoadThroughTheRuntime, ADumpLoadedIntoAFreshControllerDumpsTheSameTree)
{
    // The first controller, its inputs and outputs at 0 as a load leaves them.
    const fs::path a = shots / "a", b = shots / "b", saved = shots / "b-saved";
    ASSERT_EQ(Shell(kBin + "/plcsim --make-image " + a.string() + " >/dev/null"), 0);
    fs::remove(a / "PRG/RXDATA/$IREG");
    fs::remove(a / "PRG/RXDATA/$OREG");
    const fs::path first = shots / "cf1", tree = shots / "cf2", again = shots / "cf3";
    for (const fs::path& cf : {first, tree, again}) fs::create_directories(cf / "DUMP1");
    std::string error;
    {
        plcsim::PlcProcess plc;
        ASSERT_TRUE(plc.Start(kBin + "/plcsim", {"--image", a.string()}, error)) << error;
        ASSERT_EQ(Run("dump.phs", "expect \"\"Dump\" was completed.\"\n", first, plc), 0) << output;
    }
    fs::remove_all(tree / "DUMP1");
    fs::rename(first / "DUMP1", tree / "DUMP1");

    // The load, counted by the controller: every request but its status checks.
    FreshImage(a, b);
    plcsim::Image before;
    ASSERT_TRUE(plcsim::LoadImage(b, before, error)) << error;
    {
        plcsim::PlcProcess plc;
        ASSERT_TRUE(plc.Start(kBin + "/plcsim", {"--image", b.string(), "--save-on-exit", saved.string()}, error))
            << error;
        ASSERT_EQ(Run("load.phs", "", tree, plc), 0) << output;
        uint64_t requests = 0, statusChecks = 0;
        ASSERT_TRUE(plc.Stop(requests, statusChecks));
        // The oracle counts the load's own two CPU checks, which look like the others.
        EXPECT_EQ(requests - statusChecks, loadtest::LoadOracle(tree / "DUMP1", before, true).Count() - 2);
    }
    Compare({"load_stop_question", "load_flash_question", "load_run_question", "load_completed"});

    // The controller as it saved itself after the load dumps the tree it was given.
    {
        plcsim::PlcProcess plc;
        ASSERT_TRUE(plc.Start(kBin + "/plcsim", {"--image", saved.string()}, error)) << error;
        ASSERT_EQ(Run("dump.phs", "expect \"\"Dump\" was completed.\"\n", again, plc), 0) << output;
    }
    const auto files = Files(tree / "DUMP1");
    EXPECT_EQ(Files(again / "DUMP1"), files);
    for (const std::string& rel : files)
        EXPECT_EQ(Comparable(rel, ReadText(again / "DUMP1" / rel)), Comparable(rel, ReadText(tree / "DUMP1" / rel)))
            << rel;
}

TEST_F(LoadThroughTheRuntime, NoToTheStopQuestionInJapaneseAbortsTheLoad)
{
    const fs::path a = shots / "a", cf = shots / "cf";
    ASSERT_EQ(Shell(kBin + "/plcsim --make-image " + a.string() + " >/dev/null"), 0);
    fs::create_directories(cf);
    fs::copy(a, cf / "TREE", fs::copy_options::recursive);
    std::string error;
    plcsim::PlcProcess plc;
    ASSERT_TRUE(plc.Start(kBin + "/plcsim", {"--image", a.string()}, error)) << error;
    ASSERT_EQ(Run("load_ja.phs", "", cf, plc, "--japanese"), 0) << output;
    uint64_t requests = 0, statusChecks = 0;
    ASSERT_TRUE(plc.Stop(requests, statusChecks));
    // The PLC information, "$PCDEF" and "$USERMNG": nothing written.
    EXPECT_EQ(requests - statusChecks, 3u);
    Compare({"load_ja_stop_question", "load_ja_aborted"});
}

}  // namespace
