// The USB engine through real virtual COM pairs, the USB library stand-in and
// the panel stand-in's USB endpoint.
#include "engine_rig.hpp"

using namespace linkrelay;
using namespace linkrelay::testing;

namespace {

class UsbEngine : public EngineRig {};

// The panel polls often: relayed data leaves the PC with the answers to its
// polls. (It releases a host unheard for five polls: 250 ms, which a busy
// machine does not reach by accident.)
constexpr const char* kUsbPanel = "poll-ms 50\ndriver 1 PLC1\nnode 1 Node1\nnode 2 Node2\n";

}  // namespace

TEST_F(UsbEngine, RelaysBothWaysForTwoNodesWithoutMixing)
{
    start_panel(panel_address(0), kUsbPanel, true);
    start_engines();
    auto user1 = open_user(1);
    auto user3 = open_user(3);
    ASSERT_TRUE(user1 && user3);
    RelaySetting a = setting(1, LinkKind::Usb, 0, 1, 1);
    RelaySetting b = setting(3, LinkKind::Usb, 0, 1, 2);
    ASSERT_EQ(connect(a), RESULT_OK);
    ASSERT_EQ(connect(b), RESULT_OK);
    EXPECT_TRUE(wait_for([&] { return service_->usb().stats().live == 2; }));

    expect_kept_apart(*user1, *user3, 120000, 50000);
    EXPECT_TRUE(round_trip(*user1, "\x01") == "\x01");

    EXPECT_EQ(disconnect(a), RESULT_OK);
    EXPECT_EQ(disconnect(b), RESULT_OK);
    EXPECT_TRUE(wait_for([&] { return service_->usb().stats().entries == 0; }));
}

TEST_F(UsbEngine, DriversAndNodesAndFailuresWithoutADevice)
{
    start_engines();
    // No device: every USB request gets 3, and no entry stays.
    std::vector<DriverInfo> drivers;
    EXPECT_EQ(requester_->submit(&drivers, 0, REQ_GET_DRIVERS, LinkKind::Usb, 10000), RESULT_PANEL_NOT_CONNECTED);
    RelaySetting s = setting(1, LinkKind::Usb, 0, 1, 1);
    EXPECT_EQ(connect(s), RESULT_PANEL_NOT_CONNECTED);
    EXPECT_EQ(service_->usb().stats().entries, 0u);

    start_panel(panel_address(0), kUsbPanel, true);
    ASSERT_EQ(requester_->submit(&drivers, 0, REQ_GET_DRIVERS, LinkKind::Usb, 10000), RESULT_OK);
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].name, "PLC1");
    ASSERT_EQ(requester_->submit(&drivers[0], 0, REQ_GET_NODES, LinkKind::Usb, 10000), RESULT_OK);
    ASSERT_EQ(drivers[0].nodes.size(), 2u);
    EXPECT_EQ(drivers[0].nodes[1].name, "Node2");
    FindResult found;
    EXPECT_EQ(requester_->submit(&found, 0, REQ_FIND_PANELS, LinkKind::Usb, 10000), RESULT_CANNOT_CARRY_OUT);

    // The relay comes back after the panel was gone and returned.
    auto user = open_user(1);
    ASSERT_TRUE(user);
    ASSERT_EQ(connect(s), RESULT_OK);
    panels_.back().kill();
    panels_.back().wait();
    panels_.pop_back();
    start_panel(panel_address(0), kUsbPanel, true);
    EXPECT_TRUE(round_trip(*user, "back again", 10000) == "back again");
}
