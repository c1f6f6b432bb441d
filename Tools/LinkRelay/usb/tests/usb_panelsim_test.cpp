// The USB link against the panel stand-in's USB endpoint, through the real
// USB library stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "envelope_reader.hpp"
#include "linkrelay/protocol/frame_parser.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "usb_link.hpp"
#include "vexa/machine_root.hpp"
#include "vexa/process.hpp"

namespace fs = std::filesystem;
using linkrelay::UsbLink;

namespace {

// connect_status stays -1 until a connect result arrives. Every data payload is appended to data.
struct Answers : linkrelay::FrameHandler {
    int connect_status = -1;
    vexa::Bytes data;
    void OnPoll(uint8_t) override {}
    void OnConnectResult(uint16_t status, uint8_t, uint8_t) override { connect_status = status; }
    void OnDisconnectResult(uint16_t, uint8_t, uint8_t) override {}
    void OnDriverList(const std::vector<linkrelay::ListEntry>&) override {}
    void OnNodeList(uint8_t, const std::vector<linkrelay::ListEntry>&) override {}
    void OnData(uint8_t, uint8_t, vexa::ByteSpan d) override { data.insert(data.end(), d.begin(), d.end()); }
};

class UsbPanel : public ::testing::Test {
protected:
    // Naming the root after the process id and the test name keeps each test's files in their own
    // directory.
    fs::path root = fs::temp_directory_path() / ("usbpanel-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    vexa::Process panel;
    std::unique_ptr<vexa::usb::UsbLibrary> lib;
    std::unique_ptr<UsbLink> link;

    void SetUp() override
    {
        fs::create_directories(root);
        ::setenv("VEXA_ROOT", root.c_str(), 1);
        ::setenv("VEXA_USBLINK", VEXA_BIN_DIR "/libusblink.so", 1);
        std::string why;
        // The library is loaded only after VEXA_ROOT and VEXA_USBLINK are set. On failure, why
        // holds the reason, which the assertion prints.
        lib = vexa::usb::load_usb_library(&why);
        ASSERT_TRUE(lib) << why;
        // This test uses the real clock, and its pump sleeps 1 ms per call.
        link = std::make_unique<UsbLink>(*lib, vexa::SystemClock::instance(), [] { vexa::sleep_ms(1); });
    }
    void TearDown() override
    {
        // The link is destroyed first, so its Close, which may write QUIT, runs while the panel
        // process and the root still exist.
        link.reset();
        if (panel.started()) {
            panel.kill();
            panel.wait();
        }
        fs::remove_all(root);
    }

    void StartPanel(const std::string& extra_config)
    {
        const fs::path config = root / "panel.conf";
        // The base config sets ports 0, poll-ms 0, one driver and one node. extra_config is
        // appended after it, which is how tests add faults.
        std::ofstream(config) << "version 2.10.5\ncommand-port 0\ndiscovery-port 0\npoll-ms 0\n"
                                 "driver 1 PLC1\nnode 1 Node1\n"
                              << extra_config;
        ASSERT_TRUE(panel.start({VEXA_BIN_DIR "/panelsim", "--address", "127.0.0.1", "--config", config.string(), "--usb"}));
        // Waits up to 1000 × 10 ms for the panel's USB endpoint to appear under the root.
        for (int i = 0; i < 1000 && !fs::exists(root / "run/usb/panel"); ++i) vexa::sleep_ms(10);
        ASSERT_TRUE(fs::exists(root / "run/usb/panel"));
    }

    // Reads envelopes for up to `ms`, handing their frames to `answers`, until `done`.
    template <typename Done>
    void Pump(Answers& answers, uint32_t ms, Done done)
    {
        linkrelay::EnvelopeReader reader;
        const uint32_t start = vexa::tick_ms();
        // The loop stops when the link closes, when done() holds, or when ms milliseconds have
        // passed.
        while (link->IsOpen() && !done() && !vexa::ticks_elapsed(start, vexa::tick_ms(), ms)) {
            uint32_t got = 0;
            // Bytes go straight into the reader's free space, and a failed Read ends the pump.
            if (!link->Read(reader.Space(), got)) break;
            if (reader.Commit(got) == linkrelay::EnvelopeReader::State::Complete) {
                linkrelay::ParseFrames(reader.Frames(), answers);
                reader.Clear();
            }
            // It sleeps only when nothing arrived, so data that is already buffered is drained
            // without delay.
            if (got == 0) vexa::sleep_ms(1);
        }
    }

    bool Queue(std::size_t (*build)(vexa::MutableByteSpan, uint8_t, uint8_t), bool now)
    {
        std::array<std::byte, 16> frame{};
        // Only the bytes the builder reports are queued, out of a 16-byte scratch array.
        return link->QueueFrame(vexa::ByteSpan(frame).first(build(frame, 1, 1)), now);
    }
};

}  // namespace

// No panel was started, so there is no endpoint and the open fails.
TEST_F(UsbPanel, NoDeviceFailsTheOpen) { EXPECT_FALSE(link->Open()); }

TEST_F(UsbPanel, HandshakeThenRelayedBytesComeBack)
{
    StartPanel("");
    ASSERT_TRUE(link->Open());
    EXPECT_EQ(link->version(), 2 * 65536 + 10 * 256 + 5);

    Answers answers;
    ASSERT_TRUE(Queue(linkrelay::BuildConnect, true));
    Pump(answers, 3000, [&] { return answers.connect_status >= 0; });
    ASSERT_EQ(answers.connect_status, 0);

    std::array<std::byte, 32> frame{};
    const vexa::Bytes payload = vexa::bytes_of({'h', 'e', 'l', 'l', 'o'});
    ASSERT_TRUE(link->QueueFrame(vexa::ByteSpan(frame).first(linkrelay::BuildData(frame, 1, 1, payload)), false));
    // The data frame was queued with send_now false, so it leaves only on this explicit Flush.
    ASSERT_TRUE(link->Flush());
    Pump(answers, 3000, [&] { return answers.data.size() >= payload.size(); });
    EXPECT_EQ(answers.data, payload);

    link->Close();  // sends QUIT; the panel takes the host's next open as new
    EXPECT_TRUE(link->Open());
}

TEST_F(UsbPanel, SilentPanelClosesTheLinkAfterFiveSeconds)
{
    StartPanel("fault usb-silent\n");
    ASSERT_TRUE(link->Open());
    ASSERT_TRUE(Queue(linkrelay::BuildConnect, true));
    Answers answers;
    const uint32_t start = vexa::tick_ms();
    // done never holds, so the pump runs until the link closes or 10 s pass.
    Pump(answers, 10000, [] { return false; });
    EXPECT_FALSE(link->IsOpen());
    // The link must stay open for at least kSilenceMs of silence.
    EXPECT_GE(vexa::ticks_between(start, vexa::tick_ms()), UsbLink::kSilenceMs);
    EXPECT_EQ(answers.connect_status, -1);
}

TEST_F(UsbPanel, DroppedConnectionClosesTheLink)
{
    StartPanel("fault usb-drop\n");
    ASSERT_TRUE(link->Open());
    ASSERT_TRUE(Queue(linkrelay::BuildConnect, true));
    Answers answers;
    // The pump gives up after 4000 ms, by which time the dropped connection must have closed the
    // link.
    Pump(answers, 4000, [] { return false; });
    EXPECT_FALSE(link->IsOpen());
}
