// The transfer screens end to end: panelhost runs the module on a script,
// against the controller stand-in where the screen talks to one, and the
// screens are compared with their reference images.
#include <QImage>
#include <regex>

#include "e2e_support.h"
#include "plcsim_process.h"
#include "script_support.h"

namespace {

using namespace scripts;

// Each test can serve its own plcsim from an image under its `shots` folder. It fills `run` so the
// plc, cf and usb options of panelhost point at that controller and those storages.
class TransferScripts : public ScriptTest {
protected:
    // Serves a controller with the given faults; the script's --plc goes to it.
    void StartController(const std::vector<std::string>& faults)
    {
        std::string error;
        fs::create_directories(shots / "plc");
        const std::string image = (shots / "plc" / "image").string();
        // The image is built by a separate plcsim run, and a fatal failure returns from this
        // helper only.
        ASSERT_EQ(e2e::Shell(e2e::kBin + "/plcsim --make-image " + image + " >/dev/null"), 0);
        std::vector<std::string> args = {"--image", image};
        args.insert(args.end(), faults.begin(), faults.end());
        ASSERT_TRUE(plc.Start(e2e::kBin + "/plcsim", args, error)) << error;
        // Replaces the default endpoint, where nothing listens, with the port the started process
        // reports.
        run.plc = plc.endpoint();
    }
    // Creates every listed folder path, intermediate levels included, under shots/<storage>. "cf"
    // sets run.cf, and any other name sets run.usb.
    void Storage(const char* storage, std::initializer_list<std::string> folders)
    {
        for (const std::string& f : folders)
            fs::create_directories(shots / storage / f);
        (std::string(storage) == "cf" ? run.cf : run.usb) = shots / storage;
    }
    // Each name is a screenshot the script saved as <name>.png in `shots`; a missing file fails
    // with its name.
    void Compare(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            QImage shot;
            ASSERT_TRUE(shot.load(QString::fromStdString((shots / (std::string(name) + ".png")).string()))) << name;
            ExpectScreen(shot, name);
        }
    }
    // Searches again from one past each match, so overlapping matches count: "aaa" in "aaaa"
    // counts 2.
    static int Count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    plcsim::PlcProcess plc;
    ScriptRun run;
};

TEST_F(TransferScripts, StatusScreenRunsStopsAndSavesToFlash)
{
    StartController({});
    // The two counts below read lines from the output of this run.
    run.extra = "--verbose";
    ASSERT_EQ(RunScript("status.phs", run, shots, output), 0) << output;
    Compare({"status_run", "status_stop_question", "status_start_question", "status_completed"});
    // Two saves reached the flash save itself (the first was aborted), and
    // every exchange went over the one connection.
    EXPECT_EQ(Count(output, "command 26 "), 2) << output;
    EXPECT_EQ(Count(output, "connected to the controller"), 1) << output;
}

TEST_F(TransferScripts, StatusScreenInJapanese)
{
    StartController({});
    run.extra = "--japanese";
    ASSERT_EQ(RunScript("status_ja.phs", run, shots, output), 0) << output;
    Compare({"status_ja_stop_question", "status_ja_completed"});
}

TEST_F(TransferScripts, ThreeErrorsScrollWithTheirCounterInBothLanguages)
{
    StartController({"--error-for-command", "14=85", "--error-for", "$PCDEF=86"});
    ASSERT_EQ(RunScript("errors.phs", run, shots, output), 0) << output;
    Compare({"errors_first", "errors_second"});
    run.extra = "--japanese";
    // The same controller stays up for the Japanese run, with the same faults.
    ASSERT_EQ(RunScript("errors_ja.phs", run, shots, output), 0) << output;
    Compare({"errors_ja"});
}

TEST_F(TransferScripts, ASilentControllerListsItsTimeOut)
{
    StartController({"--silent"});
    run.extra = "--timeout 300";
    ASSERT_EQ(RunScript("timeout.phs", run, shots, output), 0) << output;
    Compare({"status_timeout"});
}

// Each busy answer is followed, no sooner than 500 ms later, by the same
// request with bit 7 of its command set (14H becomes 94H, 148).
TEST_F(TransferScripts, BusyRepliesAreSentAgainAfter500msWithBit7)
{
    StartController({"--busy", "2", "--busy-after", "2"});
    run.extra = "--verbose";
    ASSERT_EQ(RunScript("busy.phs", run, shots, output), 0) << output;
    // Group 2 is a request's command, group 4 a reply's error and group 5 the time in ms. A reply
    // with error 155 marks its time. The next request must then be command 148, no less than 500
    // ms later, and it clears the mark. Every other request must be command 20.
    const std::regex line(R"((request \d+ bytes, command (\d+)|reply \d+ bytes, result \d+(, error (\d+))?) at (\d+) ms)");
    long busyAt = -1;
    int retries = 0;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const long at = std::stol(m[5]);
        if (m[2].matched && busyAt >= 0) {
            EXPECT_EQ(m[2], "148") << output;
            EXPECT_GE(at - busyAt, 500) << output;
            ++retries;
            busyAt = -1;
        } else if (m[2].matched) {
            EXPECT_EQ(m[2], "20") << output;
        } else if (m[4].matched && m[4] == "155") {
            busyAt = at;
        }
    }
    EXPECT_EQ(retries, 2) << output;
}

TEST_F(TransferScripts, FolderBrowserInBothLanguages)
{
    Storage("cf", {"AAA/SUB", "BBB", "LONGFOLDERNAME/INSIDE"});
    std::string chain;
    // The chain gives LEVEL001/…/LEVEL007/, seven levels deep, with SEVEN77 and SIXSIX at the
    // bottom.
    for (int i = 1; i <= 7; ++i)
        chain += "LEVEL00" + std::to_string(i) + "/";
    Storage("usb", {"PLCDATA", chain + "SEVEN77", chain + "SIXSIX"});
    ASSERT_EQ(RunScript("browser.phs", run, shots, output), 0) << output;
    // The script creates the folder NEW1 on the cf storage.
    EXPECT_TRUE(fs::is_directory(shots / "cf" / "NEW1"));
    Compare({"browser_root", "browser_selected", "browser_new_folder", "browser_load"});
    // Removing NEW1 lets the Japanese run start from the same cf tree as the English one.
    fs::remove(shots / "cf" / "NEW1");

    run.extra = "--japanese";
    ASSERT_EQ(RunScript("browser_ja.phs", run, shots, output), 0) << output;
    Compare({"browser_ja_root"});
}

}  // namespace
