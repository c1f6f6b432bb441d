// The Ethernet engine through real virtual COM pairs and panel stand-ins on loopback.
#include <thread>

#include "engine_rig.hpp"

using namespace linkrelay;
using namespace linkrelay::testing;

namespace {

class LanEngine : public EngineRig {};

}  // namespace

TEST_F(LanEngine, RelaysBytesBothWaysByteExactAndDisconnects)
{
    const uint32_t panel = panel_address(0);
    start_panel(panel, kTwoEchoNodes);
    start_engines();
    auto user = open_user(1);
    ASSERT_TRUE(user);

    RelaySetting s = setting(1, LinkKind::EthernetFound, panel, 1, 1);
    ASSERT_EQ(connect(s), RESULT_OK);
    EXPECT_TRUE(wait_for([&] { return service_->ethernet().stats().live == 1; }));

    // Single bytes, then more than one frame's worth at a time.
    for (const std::string& data : {std::string("\x02"), pattern(3, 1), pattern(300000, 2)}) {
        SCOPED_TRACE(data.size());
        const std::string back = round_trip(*user, data);
        ASSERT_EQ(back.size(), data.size());
        EXPECT_TRUE(back == data);
    }

    EXPECT_EQ(disconnect(s), RESULT_OK);
    EXPECT_TRUE(wait_for([&] { return service_->ethernet().stats().entries == 0; }));
    // The panel side of the pair is free again.
    EXPECT_TRUE(panel_side_free(2));
}

TEST_F(LanEngine, TwoRelaysToTwoNodesOfOnePanelNeverMix)
{
    const uint32_t panel = panel_address(0);
    start_panel(panel, kTwoEchoNodes);
    start_engines();
    auto user1 = open_user(1);
    auto user3 = open_user(3);
    ASSERT_TRUE(user1 && user3);
    RelaySetting a = setting(1, LinkKind::EthernetFound, panel, 1, 1);
    RelaySetting b = setting(3, LinkKind::EthernetAdded, panel, 1, 2);
    ASSERT_EQ(connect(a), RESULT_OK);
    ASSERT_EQ(connect(b), RESULT_OK);

    expect_kept_apart(*user1, *user3, 100000, 70000);
    EXPECT_EQ(read_some(*user1, 1, 200), "");
    EXPECT_EQ(read_some(*user3, 1, 200), "");

    EXPECT_EQ(disconnect(b), RESULT_OK);
    EXPECT_TRUE(round_trip(*user1, "still here") == "still here");
}

TEST_F(LanEngine, HeldPortMissingPanelAndRequestsNoEngineCarriesOut)
{
    const uint32_t panel = panel_address(0);
    start_panel(panel, kTwoEchoNodes);
    start_engines();

    // The panel side of the pair held by another program: 4, and no entry.
    VirtualComPort holder;
    holder.line().port_number = 2;
    ASSERT_TRUE(holder.open());
    RelaySetting held = setting(1, LinkKind::EthernetFound, panel, 1, 1);
    EXPECT_EQ(connect(held), RESULT_PORT_OPEN_FAILED);
    EXPECT_TRUE(wait_for([&] { return service_->ethernet().stats().entries == 0; }));
    holder.close();

    // Nobody listens at that address: 3, and no entry.
    RelaySetting nowhere = setting(3, LinkKind::EthernetFound, panel_address(5), 1, 1);
    EXPECT_EQ(connect(nowhere), RESULT_PANEL_NOT_CONNECTED);
    EXPECT_TRUE(wait_for([&] { return service_->ethernet().stats().entries == 0; }));

    // Disconnecting what is not connected, a find without a finder, a link kind no engine serves.
    EXPECT_EQ(disconnect(held), RESULT_CANNOT_CARRY_OUT);
    FindResult found;
    EXPECT_EQ(requester_->submit(&found, 0, REQ_FIND_PANELS, LinkKind::EthernetFound, 0), RESULT_CANNOT_CARRY_OUT);
    EXPECT_EQ(requester_->submit(&held, panel, REQ_CONNECT, static_cast<LinkKind>(7), 0), RESULT_CANNOT_CARRY_OUT);

    // The port is usable again once its holder let go.
    EXPECT_EQ(connect(held), RESULT_OK);

    service_->stop(*requester_);
    EXPECT_EQ(connect(held), RESULT_ENGINE_NOT_RUNNING);
}

TEST_F(LanEngine, DriversAndNodesOfAPanelWithoutRelays)
{
    const uint32_t panel = panel_address(0);
    start_panel(panel, "driver 3 \"Serial A\"\nnode 1 Node1\nnode 9 \"PLC ナイン\"\ndriver 4 B\nnode 2 X\n");
    start_engines();
    for (int round = 0; round < 2; ++round) {  // a fresh spare link each time
        std::vector<DriverInfo> drivers;
        ASSERT_EQ(requester_->submit(&drivers, panel, REQ_GET_DRIVERS, LinkKind::EthernetFound, 10000), RESULT_OK);
        ASSERT_EQ(drivers.size(), 2u);
        EXPECT_EQ(drivers[0].id, 3);
        EXPECT_EQ(drivers[0].name, "Serial A");
        ASSERT_EQ(requester_->submit(&drivers[0], panel, REQ_GET_NODES, LinkKind::EthernetAdded, 10000), RESULT_OK);
        ASSERT_EQ(drivers[0].nodes.size(), 2u);
        EXPECT_EQ(drivers[0].nodes[1].id, 9);
        EXPECT_EQ(drivers[0].nodes[1].name, "PLC ナイン");
    }
    std::vector<DriverInfo> none;
    EXPECT_EQ(requester_->submit(&none, panel_address(6), REQ_GET_DRIVERS, LinkKind::EthernetFound, 10000),
              RESULT_PANEL_NOT_CONNECTED);
}

namespace {

// Answers each search from a thread of its own a moment later.
class FakeFinder final : public PanelFinderLauncher {
public:
    bool start(uint16_t port, Done done) override
    {
        ports.push_back(port);
        threads_.emplace_back([done = std::move(done)] {
            vexa::sleep_ms(50);
            done({0x7F000102, 0x7F000103});
        });
        return true;
    }
    void stop() override
    {
        for (auto& t : threads_) t.join();
        threads_.clear();
        ++stops;
    }
    std::vector<uint16_t> ports;
    int stops = 0;

private:
    std::vector<std::thread> threads_;
};

// The finder outlives the engines.
class LanFind : public LanEngine {
protected:
    FakeFinder finder;
};

}  // namespace

TEST_F(LanFind, FindRequestWaitsForTheFinder)
{
    port_option_ = 8123;
    start_engines(vexa::SystemClock::instance(), vexa::SystemClock::instance(), {}, &finder);
    for (int round = 0; round < 2; ++round) {
        FindResult found;
        ASSERT_EQ(requester_->submit(&found, 0, REQ_FIND_PANELS, LinkKind::EthernetFound, 0), RESULT_OK);
        EXPECT_EQ(found.addresses, (std::vector<uint32_t>{0x7F000102, 0x7F000103}));
    }
    EXPECT_EQ(finder.ports, (std::vector<uint16_t>{8123, 8123}));
    service_->stop(*requester_);
    EXPECT_EQ(finder.stops, 1);
}
