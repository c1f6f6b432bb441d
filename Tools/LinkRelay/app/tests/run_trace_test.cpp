// linkrelay run --trace FILE and panelsim --trace FILE around one relay:
// known bytes go from the application's port to the panel's echo node and
// back, and tshark with the dissector finds them in both captures.
#include <signal.h>

#include <fstream>

#include "engine_rig.hpp"
#include "test_bytes.hpp"
#include "tshark_runner.hpp"

using namespace linkrelay;
using namespace linkrelay::testing;
using namespace linkrelay::trace_testing;

namespace {

// Adds nothing to EngineRig, which provides root_, the panel start, wait_for, open_user and
// panels_.
class RunTrace : public EngineRig {};

}  // namespace

TEST_F(RunTrace, BothProgramsCaptureTheRelayedBytes)
{
    ASSERT_TRUE(TsharkPresent()) << "tshark is missing: scripts/deps.sh installs it";
    const std::string relay_capture = (root_ / "relay.pcapng").string();
    const std::string panel_capture = (root_ / "panel.pcapng").string();
    const uint32_t panel = panel_address(0);
    // The panel runs with poll-ms 0, one driver and one node, and writes its own trace capture.
    start_panel(panel, "poll-ms 0\ndriver 1 PLC1\nnode 1 Node1\n", false, {"--trace", panel_capture});
    const auto settings = root_ / "linkrelay.dat";
    // The settings file uses the CRLF INI layout with one setting at COM index 0 pointing at the
    // panel. The address is written as a signed 32-bit integer.
    std::ofstream(settings, std::ios::binary)
        << "[Config]\r\nInit=1\r\nCount=1\r\n[Config@0]\r\nCOM=0\r\nConnect=0\r\nIPAddress="
        << static_cast<int32_t>(panel) << "\r\nDriverID=1\r\nNodeID=1\r\nDriverName=PLC1\r\nNodeName=Node1\r\n";
    ::setenv("LINKRELAY_SETTINGS", settings.c_str(), 1);
    ::setenv("VEXA_UI", "console", 1);
    ::setenv("VEXA_ANSWERS", "yes", 1);  // the exit procedure asks before it disconnects
    const auto out = root_ / "linkrelay.out";
    vexa::Process relay;
    // exec replaces the shell, so relay.pid() is linkrelay itself and the later SIGTERM reaches
    // it. Its output goes to a file that the test polls.
    ASSERT_TRUE(relay.start({"/bin/sh", "-c",
                             "exec " + Quoted(VEXA_BIN_DIR "/linkrelay") + " run --connect 0 --trace " +
                                 Quoted(relay_capture) + " >" + Quoted(out.string()) + " 2>&1"}));
    const bool online = wait_for([&] { return ReadText(out).find("online\t0\tCOM1") != std::string::npos; }, 20000);
    // A relay that never reports online is killed before the assertion, so it does not outlive the
    // failed test.
    if (!online) relay.kill();
    ASSERT_TRUE(online) << ReadText(out);

    auto user = open_user(1);
    ASSERT_TRUE(user);
    // 5000 bytes of pattern 9 must come back unchanged. The user port is closed before linkrelay
    // is stopped.
    const std::string data = pattern(5000, 9);
    EXPECT_TRUE(round_trip(*user, data) == data);
    user.reset();
    ::kill(relay.pid(), SIGTERM);  // disconnects, saves, completes the capture
    if (!wait_for([&] { return !relay.running(); }, 20000)) {
        relay.kill();
        ADD_FAILURE() << "linkrelay did not end: " << ReadText(out);
    }
    EXPECT_EQ(relay.wait(), 0) << ReadText(out);
    ::kill(panels_.back().pid(), SIGTERM);
    EXPECT_EQ(panels_.back().wait(), 0);

    const std::string hex = Hex(data);
    // In the relay capture, the kind 4 serial records must carry exactly the data's hex in
    // direction 1 and again in direction 2. In both captures, the kind 1 frames must carry it each
    // way.
    EXPECT_EQ(Joined(relay_capture, "lrtrace.serial", "lrtrace.kind == 4 && lrtrace.direction == 1"), hex);
    EXPECT_EQ(Joined(relay_capture, "lrtrace.serial", "lrtrace.kind == 4 && lrtrace.direction == 2"), hex);
    for (const std::string& capture : {relay_capture, panel_capture}) {
        SCOPED_TRACE(capture);
        EXPECT_EQ(Joined(capture, "lrframe.data", "lrtrace.kind == 1 && lrtrace.direction == 1"), hex);
        EXPECT_EQ(Joined(capture, "lrframe.data", "lrtrace.kind == 1 && lrtrace.direction == 2"), hex);
        // The panel's capture also holds the test's own probe for its readiness.
        EXPECT_TRUE(Joined(capture, "lrcmd.code", "lrtrace.kind == 2").ends_with("220200200"));
        const std::string letters = Joined(capture, "lrframe.letter", "lrtrace.kind == 1 && lrtrace.direction == 1");
        EXPECT_TRUE(letters.starts_with("CW") && letters.ends_with("WD")) << letters;
        EXPECT_TRUE(MalformedPackets(capture).empty());
        // Each capture's kind 0 note must contain " 0 dropped".
        EXPECT_NE(Joined(capture, "lrtrace.note", "lrtrace.kind == 0").find(" 0 dropped"), std::string::npos);
    }
    EXPECT_EQ(ReadText(out).find("trace"), std::string::npos) << "nothing lost, nothing to say";
}

TEST_F(RunTrace, AMissingOrUnwritableFileIsRefused)
{
    const std::string linkrelay = VEXA_BIN_DIR "/linkrelay";
    // --trace without a file must fail. An unwritable path must exit with status 1 and name the
    // path on stderr.
    EXPECT_NE(std::system((linkrelay + " run --trace >/dev/null 2>&1").c_str()), 0);
    const std::string err = (root_ / "err").string();
    const int status = std::system((linkrelay + " run --trace /nonexistent/x.pcapng 2>" + Quoted(err)).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(ReadText(err).find("cannot write /nonexistent/x.pcapng"), std::string::npos) << ReadText(err);
}
