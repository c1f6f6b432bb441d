// Traces at both ends of a relay: the engines and the panel stand-in each
// write a capture while known bytes travel through a virtual COM pair and a
// panel's echo node; tshark with the dissector finds in both every frame and
// the bytes in order.
#include <signal.h>

#include "engine_rig.hpp"
#include "linkrelay/trace/tracer.hpp"
#include "test_bytes.hpp"
#include "tshark_runner.hpp"

using namespace linkrelay;
using namespace linkrelay::testing;
using namespace linkrelay::trace_testing;

namespace {

std::string WithoutPolls(std::string letters)
{
    std::erase_if(letters, [](char c) { return c == 'P' || c == 'p'; });
    return letters;
}

class EngineTrace : public EngineRig, public ::testing::WithParamInterface<LinkKind> {};

}  // namespace

TEST_P(EngineTrace, BothEndsCaptureEveryFrameAndTheBytesInOrder)
{
    ASSERT_TRUE(TsharkPresent()) << "tshark is missing: scripts/deps.sh installs it";
    const bool usb = GetParam() == LinkKind::Usb;
    const std::string relay_capture = (root_ / "relay.pcapng").string();
    const std::string panel_capture = (root_ / "panel.pcapng").string();
    const uint32_t panel = panel_address(0);
    // Over USB relayed data leaves the PC with the answers to the panel's polls.
    start_panel(panel, std::string(usb ? "poll-ms 50\n" : "poll-ms 0\n") + "driver 1 PLC1\nnode 1 Node1\n", usb,
                {"--trace", panel_capture});
    std::string error;
    auto tracer = OpenTracer(relay_capture, TraceRecorder::relay, "linkrelay", error);
    ASSERT_TRUE(tracer) << error;
    start_engines();
    service_->stop(*requester_);
    service_->set_trace(tracer.get());
    service_->start(*requester_);

    auto user = open_user(1);
    ASSERT_TRUE(user);
    RelaySetting s = setting(1, GetParam(), usb ? 0 : panel, 1, 1);
    ASSERT_EQ(connect(s), RESULT_OK);
    const std::string data = pattern(20000, 7);
    ASSERT_TRUE(round_trip(*user, data) == data);
    ASSERT_EQ(disconnect(s), RESULT_OK);
    service_->stop(*requester_);
    EXPECT_TRUE(tracer->Close());
    EXPECT_EQ(tracer->Dropped(), 0u);
    ::kill(panels_.back().pid(), SIGTERM);  // the panel ends its capture with the closing note
    EXPECT_EQ(panels_.back().wait(), 0);

    const std::string hex = Hex(data);
    // The relay tool read the bytes from COM2 for COM1 and wrote them back there.
    EXPECT_EQ(Joined(relay_capture, "lrtrace.serial", "lrtrace.kind == 4 && lrtrace.direction == 1"), hex);
    EXPECT_EQ(Joined(relay_capture, "lrtrace.serial", "lrtrace.kind == 4 && lrtrace.direction == 2"), hex);
    EXPECT_EQ(Joined(relay_capture, "lrtrace.opened", "lrtrace.kind == 4").find_first_not_of('2'), std::string::npos);

    const std::string link = usb ? "lrtrace.kind == 3" : "lrtrace.kind == 1";
    const std::string to = link + " && lrtrace.direction == 1", from = link + " && lrtrace.direction == 2";
    std::string letters[2][2];  // [relay, panel][to, from]
    int at = 0;
    for (const std::string& capture : {relay_capture, panel_capture}) {
        SCOPED_TRACE(capture);
        // Every data byte in 'W' frames to the panel and in 'w' frames back, in order.
        EXPECT_EQ(Joined(capture, "lrframe.data", to), hex);
        EXPECT_EQ(Joined(capture, "lrframe.data", from), hex);
        EXPECT_EQ(Joined(capture, "lrframe.driver", to).find_first_not_of('1'), std::string::npos);
        EXPECT_EQ(Joined(capture, "lrframe.node", from).find_first_not_of('1'), std::string::npos);
        letters[at][0] = WithoutPolls(Joined(capture, "lrframe.letter", to));
        letters[at][1] = WithoutPolls(Joined(capture, "lrframe.letter", from));
        EXPECT_TRUE(MalformedPackets(capture).empty());
        const std::string note = Joined(capture, "lrtrace.note", "lrtrace.kind == 0");
        EXPECT_NE(note.find(" 0 dropped"), std::string::npos) << note;
        ++at;
    }
    // Both ends saw the same frames, and the relay's are connect, data, disconnect.
    EXPECT_EQ(letters[0][0], letters[1][0]);
    EXPECT_EQ(letters[0][1], letters[1][1]);
    EXPECT_EQ(letters[0][0].front(), 'C');
    EXPECT_EQ(letters[0][0].back(), 'D');
    EXPECT_EQ(letters[0][0].find_first_not_of('W', 1), letters[0][0].size() - 1);
    EXPECT_EQ(letters[0][1].front(), 'c');
    EXPECT_EQ(letters[0][1].back(), 'd');
    // The command exchange that opened the link, and over USB the QUIT that closed it.
    EXPECT_EQ(Joined(relay_capture, "lrcmd.code", usb ? link : "lrtrace.kind == 2"),
              usb ? "200221200221" : "220200200");
}

INSTANTIATE_TEST_SUITE_P(Links, EngineTrace, ::testing::Values(LinkKind::EthernetFound, LinkKind::Usb),
                         [](const auto& p) { return p.param == LinkKind::Usb ? "Usb" : "Ethernet"; });
