// VirtualComPort over a live pair of the virtual COM bus: the panel side here,
// the user side opened the way a PLC program would.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "linkrelay/virtual_com_port.hpp"
#include "vcpbus_testing.hpp"
#include "vexa/machine_root.hpp"

using linkrelay::VirtualComPort;
using vcpbus::testing::BusFixture;
using Clock = std::chrono::steady_clock;

namespace {

// Each test starts a bus with one pair, the user end at COM1 and the panel end at COM2.
class VcomPair : public BusFixture {
protected:
    void SetUp() override
    {
        BusFixture::SetUp();
        start_bus(1, true);  // user COM1, panel COM2
    }

    // Sends `data` from one port to the other in pieces, reading in between as
    // a relay does; what arrived.
    static std::string cross(VirtualComPort& from, VirtualComPort& to, const std::string& data)
    {
        std::string got;
        std::byte buf[8192];
        std::size_t off = 0;
        // The loop ends once every byte has arrived, after 10 seconds, or on the first failed
        // call; whatever came is returned, so a short result shows up as a mismatch.
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (got.size() < data.size() && Clock::now() < end) {
            std::size_t n = 0;
            if (off < data.size()) {
                // At most 1000 bytes go per write, and off advances only by what was taken, so the
                // rest is offered again on the next pass.
                if (!from.write(vexa::as_bytes(data).subspan(off, std::min<std::size_t>(1000, data.size() - off)), n))
                    break;
                off += n;
            }
            if (!to.read(buf, n)) break;
            got += vexa::as_chars(std::span(buf, n));
        }
        return got;
    }
};

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    // Byte i is i*13 plus one per finished 256-byte round, so byte 256 is 1 rather than 0, and a
    // dropped or repeated block changes the sequence.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + i / 256);
    return s;
}

TEST_F(VcomPair, BytesCrossThePairBothWays)
{
    VirtualComPort panel;
    panel.line().port_number = 2;
    ASSERT_TRUE(panel.open());
    VirtualComPort user;
    user.line().port_number = 1;
    // The user end runs at 9600 baud without parity while the panel keeps 115200 odd, yet the test
    // still expects the bytes through unchanged.
    user.line().baud_100 = 96;
    user.line().parity_code = 0;
    ASSERT_TRUE(user.open());

    ASSERT_TRUE(vcpbus::testing::status_shows("COM1\tuser\ttarget COM2\topen"));
    ASSERT_TRUE(vcpbus::testing::status_shows("COM2\tpanel\ttarget COM1\topen"));

    const auto up = pattern(100000);
    EXPECT_TRUE(cross(user, panel, up) == up);
    // Starting 3 bytes in gives this direction a different offset into the pattern than the 100000
    // bytes sent up.
    const auto down = pattern(70000).substr(3);
    EXPECT_TRUE(cross(panel, user, down) == down);
}

TEST_F(VcomPair, HeldPortMissingPortAndClosedObject)
{
    VirtualComPort first;
    first.line().port_number = 2;
    ASSERT_TRUE(first.open());
    VirtualComPort second;
    second.line().port_number = 2;
    // COM2 is held by first, so this open fails and leaves nothing open.
    EXPECT_FALSE(second.open());
    EXPECT_FALSE(second.is_open());

    VirtualComPort missing;
    // The bus has only one pair, so there is no COM9.
    missing.line().port_number = 9;
    EXPECT_FALSE(missing.open());

    first.close();
    EXPECT_FALSE(first.is_open());
    std::size_t n = 5;
    // The closed port fails the write and zeroes n, which started at 5.
    EXPECT_FALSE(first.write(vexa::as_bytes("x"), n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(second.open());  // free again
}

TEST_F(VcomPair, WriteToAStalledReaderReturnsWithinTheTimeOut)
{
    VirtualComPort panel;
    panel.line().port_number = 2;
    ASSERT_TRUE(panel.open());
    // The user end is opened straight through the file system, non-blocking, and never read, so
    // the panel's writes back up.
    const int user = ::open((vexa::machine_root() / "dev" / "COM1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(user, 0);  // open, never read
    ASSERT_TRUE(vcpbus::testing::status_shows("COM1\tuser\ttarget COM2\topen"));
    // 1 ms per byte plus 1000 ms: a write of 500 bytes may take 1.5 s at most.
    const auto big = pattern(500);
    std::size_t taken = 0;
    bool stalled = false;
    for (int i = 0; i < 10000 && !stalled; ++i) {
        std::size_t n = 0;
        const auto t0 = Clock::now();
        // Each write must still report success, even when it takes fewer than 500 bytes, and must
        // return within 6 s, well above the 1.5 s limit.
        ASSERT_TRUE(panel.write(vexa::as_bytes(big), n));
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(6));
        taken += n;
        // The first short write ends the loop, and 10000 writes of 500 bytes bound it.
        stalled = n < big.size();
    }
    EXPECT_TRUE(stalled) << "took " << taken;
    ::close(user);
}

}  // namespace
