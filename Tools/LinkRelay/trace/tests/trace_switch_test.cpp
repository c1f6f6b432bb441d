// Turning a capture on and off while another thread keeps reporting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "linkrelay/trace/trace_switch.hpp"
#include "pcapng_reader.hpp"

using namespace linkrelay;

namespace {

// Reads the whole file into a string and parses it as pcapng.
trace_testing::ReadCapture ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    return trace_testing::ReadPcapng(vexa::as_bytes(text));
}

class Switch : public ::testing::Test {
protected:
    // The process id in the name keeps parallel runs of the test binary apart. TearDown removes
    // all eight names either test may have used.
    std::filesystem::path Path(int n) const
    {
        return std::filesystem::path(::testing::TempDir()) /
               ("trace_switch_" + std::to_string(::getpid()) + "_" + std::to_string(n) + ".pcapng");
    }
    void TearDown() override
    {
        for (int n = 0; n < 8; ++n) std::filesystem::remove(Path(n));
    }
};

const TracePoint kRead = SerialTracePoint(1, TraceDirection::to_panel, 2);

}  // namespace

TEST_F(Switch, EachCaptureHoldsWhatCameWhileItRan)
{
    TraceSwitch sw("linkrelay");
    std::string error;
    // This record is made while no capture runs, so neither file may hold it.
    sw.Record(kRead, vexa::as_bytes("before"));  // nowhere
    EXPECT_FALSE(sw.Active());
    ASSERT_TRUE(sw.Start(Path(0), error)) << error;
    EXPECT_TRUE(sw.Active());
    sw.Record(kRead, vexa::as_bytes("first"));
    ASSERT_TRUE(sw.Start(Path(1), error)) << error;  // ends the first
    sw.Record(kRead, vexa::as_bytes("second"));
    EXPECT_TRUE(sw.Stop());
    EXPECT_FALSE(sw.Active());
    sw.Record(kRead, vexa::as_bytes("after"));
    // Stop on an inactive switch still returns true.
    EXPECT_TRUE(sw.Stop());

    for (int n : {0, 1}) {
        const auto cap = ReadFile(Path(n));
        ASSERT_TRUE(cap.ok);
        ASSERT_EQ(cap.packets.size(), 2u);  // the record and the closing note
        const vexa::Bytes& data = cap.packets[0].data;
        // The first 16 bytes of packet data are the record head, so the recorded text starts after
        // them.
        EXPECT_EQ(std::string(vexa::as_chars(vexa::ByteSpan(data).subspan(16))), n == 0 ? "first" : "second");
    }

    // A failed Start names the path in error and leaves the switch inactive.
    EXPECT_FALSE(sw.Start("/nonexistent-dir/x.pcapng", error));
    EXPECT_NE(error.find("/nonexistent-dir/x.pcapng"), std::string::npos);
    EXPECT_FALSE(sw.Active());
}

// The reporter calls Record every 20 µs while eight captures of about 5 ms each are opened and
// closed. Every file must still parse and hold at least one packet.
TEST_F(Switch, OnAndOffWhileAnotherThreadReports)
{
    TraceSwitch sw("linkrelay");
    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        while (!stop) {
            sw.Record(kRead, vexa::as_bytes("0123456789"));
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    std::string error;
    for (int n = 0; n < 8; ++n) {
        ASSERT_TRUE(sw.Start(Path(n), error)) << error;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(sw.Stop());
    }
    stop = true;
    reporter.join();
    for (int n = 0; n < 8; ++n) {
        const auto cap = ReadFile(Path(n));
        EXPECT_TRUE(cap.ok) << n;
        EXPECT_FALSE(cap.packets.empty());
    }
}
