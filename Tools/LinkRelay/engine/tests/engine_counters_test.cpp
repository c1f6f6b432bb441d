// The per-relay counters after known transfers through live pairs and panel
// stand-ins, over Ethernet and USB.
#include "engine_rig.hpp"
#include "linkrelay/protocol/frames.hpp"

namespace linkrelay::testing {
namespace {

class EngineCounters : public EngineRig, public ::testing::WithParamInterface<LinkKind> {
protected:
    bool usb() const { return GetParam() == LinkKind::Usb; }
    RelaySetting row_setting(uint8_t com, uint8_t node) const
    {
        return setting(com, GetParam(), usb() ? 0 : panel_, 1, node);
    }
    const uint32_t panel_ = panel_address(0);
};

TEST_P(EngineCounters, CountExactlyWhatEachRelayCarried)
{
    start_panel(panel_, std::string("poll-ms 50\n") + kTwoEchoNodes, usb());
    start_engines();
    auto user1 = open_user(1), user3 = open_user(3);
    ASSERT_TRUE(user1 && user3);
    RelaySetting a = row_setting(1, 1), b = row_setting(3, 2);
    ASSERT_EQ(connect(a), RESULT_OK);
    ASSERT_EQ(connect(b), RESULT_OK);
    ASSERT_TRUE(wait_for([&] { return counts(a).state == LinkState::online && counts(b).state == LinkState::online; }));
    EXPECT_EQ(counts(row_setting(5, 1)).state, LinkState::offline);

    // Pieces sent one at a time, each echoed before the next: one frame each way a piece.
    for (unsigned i = 0; i < 10; ++i) {
        const std::string piece = pattern(100, i);
        std::size_t n = 0;
        ASSERT_TRUE(user1->write_now(vexa::as_bytes(piece), n) && n == piece.size());
        ASSERT_EQ(read_some(*user1, piece.size(), 5000), piece);
    }
    const std::string bulk = pattern(50000, 7);
    ASSERT_TRUE(round_trip(*user3, bulk) == bulk);

    const RelayCounts ca = counts(a), cb = counts(b);
    EXPECT_EQ(ca.bytes_to_panel, 1000u);
    EXPECT_EQ(ca.bytes_to_port, 1000u);
    EXPECT_EQ(ca.frames_to_panel, 10u);
    EXPECT_EQ(ca.frames_from_panel, 10u);
    EXPECT_EQ(cb.bytes_to_panel, bulk.size());
    EXPECT_EQ(cb.bytes_to_port, bulk.size());
    EXPECT_GE(cb.frames_to_panel, bulk.size() / kMaxBatch);
    for (const RelayCounts& c : {ca, cb}) {
        EXPECT_EQ(c.dropped, 0u);
        EXPECT_EQ(c.backlog, 0u);
        EXPECT_EQ(c.relinks, 0u);
        ASSERT_TRUE(c.since_to_panel_ms && c.since_to_port_ms);
        EXPECT_LT(*c.since_to_port_ms, 60000u);
    }
    // The panel polls every relay (over USB, the host) every 50 ms.
    EXPECT_TRUE(wait_for([&] {
        const auto since = counts(a).since_poll_ms;
        return since && *since < 1000;
    }));

    // Disconnected, the row is offline; connected again, it starts from zero.
    ASSERT_EQ(disconnect(a), RESULT_OK);
    ASSERT_TRUE(wait_for([&] { return counts(a).state == LinkState::offline; }));
    ASSERT_EQ(connect(a), RESULT_OK);
    ASSERT_TRUE(wait_for([&] { return counts(a).state == LinkState::online; }));
    EXPECT_EQ(counts(a).bytes_to_panel, 0u);
    EXPECT_FALSE(counts(a).since_to_panel_ms);
    EXPECT_EQ(counts(b).bytes_to_port, bulk.size());
}

INSTANTIATE_TEST_SUITE_P(Links, EngineCounters, ::testing::Values(LinkKind::EthernetFound, LinkKind::Usb),
                         [](const ::testing::TestParamInfo<LinkKind>& p) {
                             return std::string(p.param == LinkKind::Usb ? "Usb" : "Ethernet");
                         });

}  // namespace
}  // namespace linkrelay::testing
