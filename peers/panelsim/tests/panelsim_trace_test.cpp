// panelsim --trace: what the panel exchanged over Ethernet and USB, read back
// with tshark and the dissector.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "linkrelay/links/lan_link.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "test_bytes.hpp"
#include "tshark_runner.hpp"
#include "usb_link.hpp"
#include "vexa/process.hpp"

namespace fs = std::filesystem;
using namespace linkrelay;
using namespace linkrelay::trace_testing;

namespace {

// Sends one frame on the link and collects datagrams until one holds `letter`.
bool Exchange(LanLink& link, vexa::net::EventLoop& loop, vexa::ByteSpan frame, char letter)
{
    // Datagrams without the letter are skipped. The wait is bounded at 3000 dispatches of about 1
    // ms.
    std::size_t sent = 0;
    if (!link.Send(frame, sent)) return false;
    for (int i = 0; i < 3000; ++i) {
        std::array<std::byte, 8192> buf{};
        std::size_t got = 0;
        if (link.Receive(buf, got) && got >= 2 && buf[1] == std::byte(letter)) return true;
        loop.dispatch(1);
    }
    return false;
}

// Reads envelopes until one holds a frame with `letter`.
bool AwaitUsb(UsbLink& link, char letter)
{
    // Gives up when the link closes or a Read fails.
    for (int i = 0; i < 3000 && link.IsOpen(); ++i) {
        std::array<std::byte, kEnvelopeMax> buf{};
        uint32_t got = 0;
        if (!link.Read(buf, got)) return false;
        // A frame may start anywhere in an envelope, so every byte position is checked for the
        // frame start followed by the letter.
        for (uint32_t k = 0; k + 1 < got; ++k)
            if (buf[k] == kFrameStart && buf[k + 1] == std::byte(letter)) return true;
        // Sleeps only when nothing arrived, so a burst of envelopes is read without delay.
        if (got == 0) vexa::sleep_ms(1);
    }
    return false;
}

}  // namespace

TEST(PanelsimTrace, EveryExchangeOverEthernetAndUsbIsInTheCapture)
{
    ASSERT_TRUE(TsharkPresent()) << "tshark is missing: scripts/deps.sh installs it";
    // A temporary root per process id, used as VEXA_ROOT, holds the config and the capture.
    const fs::path root = fs::temp_directory_path() / ("panelsim-trace-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("VEXA_ROOT", root.c_str(), 1);
    ::setenv("VEXA_USBLINK", VEXA_BIN_DIR "/libusblink.so", 1);
    const std::string capture = (root / "panel.pcapng").string();
    std::ofstream(root / "panel.conf") << "discovery-port 0\npoll-ms 0\ndriver 1 PLC1\nnode 1 Node1\n";
    // Gives 127.x.7.2, where x is 20 to 219 from the process id, so that runs with different
    // process ids use different addresses.
    const uint32_t address = 0x7F000002u | (20 + static_cast<uint32_t>(::getpid()) % 200) << 16 | 7u << 8;

    vexa::Process panel;
    ASSERT_TRUE(panel.start({VEXA_BIN_DIR "/panelsim", "--address", vexa::net::address_text(address), "--config",
                             (root / "panel.conf").string(), "--usb", "--trace", capture}));
    {
        vexa::net::EventLoop loop;
        LanLink lan(loop);
        bool up = false;
        // Retries until the panel listens, up to 100 tries 50 ms apart, and stops early if the
        // panel exits.
        for (int i = 0; i < 100 && !up && panel.running(); ++i) {
            up = lan.Connect(address);
            if (!up) vexa::sleep_ms(50);
        }
        ASSERT_TRUE(up);
        std::array<std::byte, 64> frame{};
        // Driver list, connect and data each get their answer: I→i, C→c, W→w, where the echo node
        // returns "hello".
        ASSERT_TRUE(Exchange(lan, loop, vexa::ByteSpan(frame).first(BuildDriverListRequest(frame)), 'i'));
        ASSERT_TRUE(Exchange(lan, loop, vexa::ByteSpan(frame).first(BuildConnect(frame, 1, 1)), 'c'));
        ASSERT_TRUE(Exchange(lan, loop, vexa::ByteSpan(frame).first(BuildData(frame, 1, 1, vexa::as_bytes("hello"))), 'w'));

        auto lib = vexa::usb::load_usb_library();
        ASSERT_TRUE(lib);
        UsbLink usb(*lib, vexa::SystemClock::instance(), [] { vexa::sleep_ms(1); });
        // The expected USB capture below shows NOOP, QUIT and INIT during Open, and a final QUIT
        // with 221 after Close.
        ASSERT_TRUE(usb.Open());
        ASSERT_TRUE(usb.QueueFrame(vexa::ByteSpan(frame).first(BuildConnect(frame, 1, 1)), true));
        ASSERT_TRUE(AwaitUsb(usb, 'c'));
        ASSERT_TRUE(usb.QueueFrame(vexa::ByteSpan(frame).first(BuildData(frame, 1, 1, vexa::as_bytes("usb!"))), true));
        ASSERT_TRUE(AwaitUsb(usb, 'w'));
        usb.Close();
    }
    ::kill(panel.pid(), SIGTERM);  // ends the capture with its closing note
    // The SIGTERM must give a clean exit with status 0.
    EXPECT_EQ(panel.wait(), 0);

    const std::vector<std::string> fields{"lrtrace.direction", "lrcmd.code", "lrcmd.command", "lrframe.letter",
                                          "lrframe.data"};
    // PacketFields lists each matching packet's present fields as name=value. Kind 1 holds
    // Ethernet frames, kind 2 the Ethernet command exchange, and kind 3 all USB traffic. Direction
    // 1 is toward the panel and direction 2 is from it.
    EXPECT_EQ(PacketFields(capture, fields, "lrtrace.kind == 1"),
              (std::vector<std::string>{
                  "lrtrace.direction=1 lrframe.letter=I",
                  "lrtrace.direction=2 lrframe.letter=i",
                  "lrtrace.direction=1 lrframe.letter=C",
                  "lrtrace.direction=2 lrframe.letter=c",
                  "lrtrace.direction=1 lrframe.letter=W lrframe.data=" + Hex("hello"),
                  "lrtrace.direction=2 lrframe.letter=w lrframe.data=" + Hex("hello"),
              }));
    // The command exchange that opened the Ethernet link.
    EXPECT_EQ(PacketFields(capture, fields, "lrtrace.kind == 2"),
              (std::vector<std::string>{
                  "lrtrace.direction=2 lrcmd.code=220",
                  "lrtrace.direction=1 lrcmd.command=NOOP",
                  "lrtrace.direction=2 lrcmd.code=200",
                  "lrtrace.direction=1 lrcmd.command=FTPC 2PRT INIT",
                  "lrtrace.direction=2 lrcmd.code=200",
              }));
    EXPECT_EQ(PacketFields(capture, fields, "lrtrace.kind == 3"),
              (std::vector<std::string>{
                  "lrtrace.direction=1 lrcmd.command=NOOP",
                  "lrtrace.direction=2 lrcmd.code=200",
                  "lrtrace.direction=1 lrcmd.command=QUIT",
                  "lrtrace.direction=2 lrcmd.code=221",
                  "lrtrace.direction=1 lrcmd.command=FTPC 2PRT INIT",
                  "lrtrace.direction=2 lrcmd.code=200",
                  "lrtrace.direction=1 lrframe.letter=C",
                  "lrtrace.direction=2 lrframe.letter=c",
                  "lrtrace.direction=1 lrframe.letter=W lrframe.data=" + Hex("usb!"),
                  "lrtrace.direction=2 lrframe.letter=w lrframe.data=" + Hex("usb!"),
                  "lrtrace.direction=1 lrcmd.command=QUIT",
                  "lrtrace.direction=2 lrcmd.code=221",
              }));
    // Recorded by the panel; nothing malformed; the closing note says nothing was lost.
    EXPECT_TRUE(PacketFields(capture, {"frame.number"}, "lrtrace.recorder != 2 && lrtrace.kind != 0").empty());
    // No packet in the capture may be reported as malformed.
    EXPECT_TRUE(MalformedPackets(capture).empty());
    // Exactly one kind-0 note is expected, and it must report 0 dropped.
    const std::vector<std::string> notes = PacketFields(capture, {"lrtrace.note"}, "lrtrace.kind == 0");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(" 0 dropped"), std::string::npos) << notes[0];
    fs::remove_all(root);
}
