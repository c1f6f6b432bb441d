// Time-outs of the Ethernet engine: a panel that does not answer, a datagram
// that does not fit. Clocks the tests move stand in for waits of many seconds.
// The faults of the matrix (engine_fault_matrix_test.cpp) have rows of their own.
#include <thread>

#include "engine_rig.hpp"

using namespace linkrelay;
using namespace linkrelay::testing;

namespace {

class LanTiming : public EngineRig {
protected:
    // The requester's clock runs 100 ms a turn: a 10 s time-out takes a moment.
    void start_with_fast_requests()
    {
        start_engines(vexa::SystemClock::instance(), request_clock_, [this] { request_clock_.advance(100); });
    }

    SharedClock request_clock_;
    SharedClock engine_clock_;
};

}  // namespace

TEST_F(LanTiming, RetryAfterAConnectTimeOutIsNotRefusedByItsOwnPort)
{
    const uint32_t panel = panel_address(0);
    start_panel(panel, std::string("fault no-connect-answer\n") + kTwoEchoNodes);
    start_with_fast_requests();
    RelaySetting s = setting(1, LinkKind::EthernetFound, panel, 1, 1);
    EXPECT_EQ(connect(s), RESULT_TIMEOUT);
    // The setting changed to another node, the port is the same: the second
    // try replaces the entry the first left behind instead of failing to open
    // the port that entry still holds.
    s.node_id = 2;
    EXPECT_EQ(connect(s), RESULT_TIMEOUT);
    EXPECT_EQ(service_->ethernet().stats().entries, 1u);
}

TEST_F(LanTiming, UnansweredDisconnectClosesAfter1000Ms)
{
    const uint32_t panel = panel_address(0);
    start_panel(panel, std::string("fault no-disconnect-answer\n") + kTwoEchoNodes);
    start_engines(engine_clock_);
    RelaySetting s = setting(1, LinkKind::EthernetFound, panel, 1, 1);
    ASSERT_EQ(connect(s), RESULT_OK);

    uint16_t result = 0xEEEE;
    std::thread requester([&] { result = disconnect(s); });
    ASSERT_TRUE(wait_for([&] { return service_->ethernet().stats().closing == 1; }));
    engine_clock_.advance(999);
    service_->ethernet().nudge();
    vexa::sleep_ms(100);
    EXPECT_EQ(service_->ethernet().stats().entries, 1u);
    engine_clock_.advance(1);
    service_->ethernet().nudge();
    EXPECT_TRUE(wait_for([&] { return service_->ethernet().stats().entries == 0; }));
    requester.join();
    EXPECT_EQ(result, RESULT_OK);
}

// Three 'w' datagrams of 4102 bytes wait together: the second does not fit
// the 8192-byte buffer after the first and is taken whole in the next pass.
TEST_F(LanTiming, DatagramsThatDoNotFitTogetherAreAllTaken)
{
    vexa::net::Socket listener = vexa::net::Socket::open(vexa::net::Socket::Kind::tcp);
    ASSERT_TRUE(listener.bind({vexa::net::kLoopback, 0}));
    ASSERT_TRUE(listener.listen(1));
    const uint32_t panel = panel_address(0);
    start_panel(panel, "driver 1 PLC1\nnode 1 Node1 tcp " + vexa::net::endpoint_text(listener.local_endpoint()) + "\n");
    const uint32_t silent = panel_address(1);
    start_panel(silent, "fault no-greeting\n" + std::string(kTwoEchoNodes));
    start_engines();
    auto user = open_user(1);
    ASSERT_TRUE(user);
    RelaySetting s = setting(1, LinkKind::EthernetFound, panel, 1, 1);
    ASSERT_EQ(connect(s), RESULT_OK);
    vexa::net::Socket node;  // the node's side of the panel's TCP backend
    ASSERT_TRUE(wait_for([&] { return (node = listener.accept()).valid(); }));

    // While the engine waits a second for a greeting that never comes, the
    // node sends three reads' worth (the panel reads 4096 bytes at a time).
    RelaySetting other = setting(3, LinkKind::EthernetFound, silent, 1, 1);
    uint16_t other_result = 0;
    std::thread blocked([&] { other_result = connect(other); });
    vexa::sleep_ms(300);
    const std::string data = pattern(3 * 4096, 7);
    ASSERT_EQ(node.send(vexa::as_bytes(data)).count, data.size());
    blocked.join();
    EXPECT_EQ(other_result, RESULT_PANEL_NOT_CONNECTED);

    const std::string got = read_some(*user, data.size(), 5000);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}
