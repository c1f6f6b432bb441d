// The port's open sequence, configuration tables and failure paths, against a
// scripted port service.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linkrelay/virtual_com_port.hpp"

using namespace linkrelay;
namespace vs = vexa::serial;

namespace {

// The scripted service and every port it makes share this script: calls logs each step by name in
// order, fail names the one step that returns false, applied holds the last settings passed in,
// and timeouts keeps every time-out set.
struct Script {
    std::vector<std::string> calls;
    std::string fail;  // the call that fails
    vs::LineSettings applied;
    std::vector<vs::Timeouts> timeouts;
};

class ScriptedPort final : public vs::Port {
public:
    explicit ScriptedPort(Script& s) : s_(s) {}
    // Logging close in the destructor shows when VirtualComPort releases its port.
    ~ScriptedPort() override { s_.calls.push_back("close"); }
    bool purge() override { return step("purge"); }
    bool clear_break() override { return step("clear_break"); }
    bool get_settings(vs::LineSettings& out) override
    {
        out = vs::LineSettings{};
        // 0x1A is put in so the tests can see configure overwrite eof_char with 0xFF.
        out.eof_char = 0x1A;
        return step("get_settings");
    }
    bool set_settings(const vs::LineSettings& in) override
    {
        s_.applied = in;
        return step("set_settings");
    }
    bool set_timeouts(const vs::Timeouts& t) override
    {
        s_.timeouts.push_back(t);
        return step("set_timeouts");
    }
    bool read(vexa::MutableByteSpan, std::size_t& got) override
    {
        got = 0;
        return step("read");
    }
    bool write(vexa::ByteSpan data, std::size_t& put) override
    {
        // Half of what is offered is taken, so 8 bytes report 4.
        put = data.size() / 2;
        return step("write");
    }
    // Its result is ignored; only the call is logged.
    void clear_errors() override { step("clear_errors"); }

private:
    bool step(const char* name)
    {
        s_.calls.emplace_back(name);
        // Every step logs itself and fails only when its name equals fail.
        return s_.fail != name;
    }
    Script& s_;
};

class ScriptedPorts final : public vs::PortService {
public:
    explicit ScriptedPorts(Script& s) : s_(s) {}
    std::unique_ptr<vs::Port> open(unsigned number, vs::OpenError* why) override
    {
        s_.calls.push_back("open COM" + std::to_string(number));
        // A failed open makes no port, so no close follows in the log.
        if (s_.fail == "open") {
            if (why) *why = vs::OpenError::NoDevice;
            return nullptr;
        }
        return std::make_unique<ScriptedPort>(s_);
    }

private:
    Script& s_;
};

using Calls = std::vector<std::string>;

TEST(VirtualComPort, OpensInOrderWithDefaultLine)
{
    Script s;
    ScriptedPorts ports(s);
    VirtualComPort port(ports);
    port.line().port_number = 12;
    ASSERT_TRUE(port.open());
    EXPECT_TRUE(port.is_open());
    // The quick read time-outs are set before configure and again, with write limits, at its end.
    EXPECT_EQ(s.calls, (Calls{"open COM12", "purge", "set_timeouts", "clear_break", "get_settings", "set_settings",
                              "set_timeouts"}));

    const auto& a = s.applied;
    EXPECT_EQ(a.baud_rate, 115200u);
    EXPECT_EQ(a.byte_size, 8);
    EXPECT_EQ(a.parity, vs::Parity::Odd);
    EXPECT_EQ(a.stop_bits, vs::StopBits::One);
    EXPECT_TRUE(a.binary && a.parity_check);
    EXPECT_FALSE(a.cts_flow || a.dsr_flow || a.dsr_sensitivity || a.xon_xoff_in || a.xon_xoff_out);
    EXPECT_FALSE(a.error_char || a.null_strip || a.abort_on_error || a.tx_continue_on_xoff);
    EXPECT_EQ(a.dtr, vs::LineControl::Enable);
    EXPECT_EQ(a.rts, vs::LineControl::Enable);
    EXPECT_EQ(a.xon_char, 0x11);
    EXPECT_EQ(a.xoff_char, 0x13);
    EXPECT_EQ(a.xon_limit, 10);
    EXPECT_EQ(a.xoff_limit, 10);
    EXPECT_EQ(a.eof_char, 0xFF);

    ASSERT_EQ(s.timeouts.size(), 2u);
    for (const auto& t : s.timeouts) {
        EXPECT_EQ(t.read_interval, vs::kMaxDword);
        EXPECT_EQ(t.read_total_multiplier, vs::kMaxDword);
        EXPECT_EQ(t.read_total_constant, 1u);
    }
    // The first time-outs keep the write fields at zero; the second carry 1000 ms plus 1 ms per
    // byte, for 115200 baud.
    EXPECT_EQ(s.timeouts[0].write_total_constant, 0u);
    EXPECT_EQ(s.timeouts[0].write_total_multiplier, 0u);
    EXPECT_EQ(s.timeouts[1].write_total_constant, 1000u);
    EXPECT_EQ(s.timeouts[1].write_total_multiplier, 1u);
}

TEST(VirtualComPort, MissingDeviceFailsAtTheFirstStepOnly)
{
    Script s;
    s.fail = "open";
    ScriptedPorts ports(s);
    VirtualComPort port(ports);
    EXPECT_FALSE(port.open());
    EXPECT_FALSE(port.is_open());
    // The default port number is 1; nothing after the open runs, and no close is logged because no
    // port was made.
    EXPECT_EQ(s.calls, (Calls{"open COM1"}));
}

TEST(VirtualComPort, AFailingStepClosesThePortAgain)
{
    // A set_timeouts failure hits the first of the two calls, so configure is never reached.
    for (const char* step : {"purge", "set_timeouts", "clear_break", "get_settings", "set_settings"}) {
        Script s;
        s.fail = step;
        ScriptedPorts ports(s);
        VirtualComPort port(ports);
        EXPECT_FALSE(port.open()) << step;
        EXPECT_FALSE(port.is_open()) << step;
        ASSERT_FALSE(s.calls.empty());
        // In every case the failed port object is destroyed as the last call.
        EXPECT_EQ(s.calls.back(), "close") << step;
    }
}

TEST(VirtualComPort, CodesOutsideTheTablesFail)
{
    struct Case {
        uint8_t parity, stop;
        bool ok;
        vs::Parity want_parity;
        vs::StopBits want_stop;
    };
    // Parity codes 0 to 2 and stop codes 0 to 2 map to their table entries, while 3 or 255 in
    // either field fails the open.
    const Case cases[] = {
        {0, 0, true, vs::Parity::None, vs::StopBits::One},
        {2, 1, true, vs::Parity::Even, vs::StopBits::OneAndHalf},
        {1, 2, true, vs::Parity::Odd, vs::StopBits::Two},
        {3, 0, false, {}, {}},
        {0, 3, false, {}, {}},
        {255, 255, false, {}, {}},
    };
    for (const auto& c : cases) {
        Script s;
        ScriptedPorts ports(s);
        VirtualComPort port(ports);
        port.line().parity_code = c.parity;
        port.line().stop_bit_code = c.stop;
        EXPECT_EQ(port.open(), c.ok) << int(c.parity) << "/" << int(c.stop);
        if (c.ok) {
            EXPECT_EQ(s.applied.parity, c.want_parity);
            // These are checked only when open succeeded, since a failing code stops before
            // set_settings.
            EXPECT_EQ(s.applied.stop_bits, c.want_stop);
        }
    }
}

TEST(VirtualComPort, WriteMultiplierFollowsLineSpeed)
{
    // Each pair is a baud_100 and its expected multiplier: 19200 and 115200 get 1, and so do 100
    // and 9700, which match no entry.
    const std::pair<uint16_t, uint32_t> cases[] = {{3, 40},  {6, 20},  {12, 10},  {24, 5},  {48, 3},
                                                   {96, 2},  {192, 1}, {1152, 1}, {1, 1}, {97, 1}};
    for (const auto& [baud_100, mult] : cases) {
        Script s;
        ScriptedPorts ports(s);
        VirtualComPort port(ports);
        port.line().baud_100 = baud_100;
        ASSERT_TRUE(port.open());
        EXPECT_EQ(s.timeouts.back().write_total_multiplier, mult) << baud_100;
        EXPECT_EQ(s.applied.baud_rate, uint32_t{baud_100} * 100);
        // For 300 baud this is 1000 + 100 * 40 = 5000 ms.
        EXPECT_EQ(port.write_timeout_ms(100), 1000 + 100 * mult) << baud_100;
    }
}

TEST(VirtualComPort, ClosedObjectMakesNoPlatformCall)
{
    Script s;
    ScriptedPorts ports(s);
    VirtualComPort port(ports);
    const std::byte data[4]{};
    std::byte buf[4];
    // Starting n at 7 shows that a call without a port zeroes its count.
    std::size_t n = 7;
    EXPECT_FALSE(port.write(data, n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(port.read(buf, n));
    EXPECT_FALSE(port.write_now(data, n));
    EXPECT_FALSE(port.read_now(buf, n));
    EXPECT_EQ(port.wait_handle(), -1);
    EXPECT_FALSE(port.configure());
    port.close();
    // No port was ever opened, so not even close reaches the service.
    EXPECT_TRUE(s.calls.empty());
}

TEST(VirtualComPort, FailedWriteClearsTheErrorState)
{
    Script s;
    ScriptedPorts ports(s);
    VirtualComPort port(ports);
    ASSERT_TRUE(port.open());
    const std::byte data[8]{};
    std::size_t n = 0;
    ASSERT_TRUE(port.write(data, n));
    EXPECT_EQ(n, 4u);
    s.fail = "write";
    s.calls.clear();
    EXPECT_FALSE(port.write(data, n));
    // The failed write is followed by clear_errors on the same port.
    EXPECT_EQ(s.calls, (Calls{"write", "clear_errors"}));
    port.close();
    EXPECT_FALSE(port.is_open());
    // close() releases the port, whose destructor logs close.
    EXPECT_EQ(s.calls.back(), "close");
}

}  // namespace
