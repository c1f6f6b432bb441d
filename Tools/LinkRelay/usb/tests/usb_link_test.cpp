/*
 * Drives UsbLink against the scripted FakeUsbLibrary and a manual clock. The tests cover the open
 * call order and handshake, the close path, frame batching, envelope spacing, the silence timeout,
 * read buffering, pipe recovery and tracing. Each pump call advances the clock by 1 ms, so waits
 * that poll the pump always end.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_usb_library.hpp"
#include "recording_hook.hpp"
#include "usb_link.hpp"

using linkrelay::UsbLink;
using linkrelay::testing::FakeUsbLibrary;
using vexa::Bytes;
using vexa::bytes_of;

namespace {

Bytes frame(char letter, std::size_t payload)
{
    // Frame layout: start byte 0x02, the letter, a 16-bit little-endian payload length, then that
    // many 0x5A bytes. For example, frame('W', 10) is 14 bytes.
    Bytes f = bytes_of({0x02, letter, static_cast<int>(payload & 0xFF), static_cast<int>(payload >> 8)});
    f.resize(4 + payload, std::byte{0x5A});
    return f;
}

std::string text_of(const Bytes& b) { return std::string(vexa::as_chars(b)); }

struct UsbLinkTest : ::testing::Test {
    FakeUsbLibrary lib;
    vexa::ManualClock clock{1000};
    std::vector<uint32_t> sent_at;  // outlives the link, whose destructor still writes QUIT
    // The pump is the only thing that moves time during Flush's spacing wait, so without the
    // advance that wait would never end.
    UsbLink link{lib, clock, [this] { clock.advance(1); }};

    void open_link()
    {
        // Clearing afterwards leaves only what the test itself causes in writes and calls.
        lib.answer_handshake();
        ASSERT_TRUE(link.Open());
        lib.writes.clear();
        lib.calls.clear();
    }
    // Frames of one written envelope, as the letters they start with.
    static std::string letters(const Bytes& envelope)
    {
        std::string out;
        // Each frame's letter sits at p + 1 and its payload length at p + 2, so the next frame
        // starts at p + 4 + len.
        for (std::size_t p = 20; p + 4 <= envelope.size();) {
            out += static_cast<char>(envelope[p + 1]);
            uint16_t len = 0;
            vexa::load_le16(envelope, p + 2, len);
            p += 4u + len;
        }
        return out;
    }
};

}  // namespace

TEST_F(UsbLinkTest, OpenRunsTheCallsAndHandshakeInOrder)
{
    lib.answer_handshake(221, "200 Command OK,Version=V02.10.05\r\n");
    ASSERT_TRUE(link.Open());
    // The version is packed as major * 65536 + minor * 256 + patch, taken from V02.10.05.
    EXPECT_EQ(link.version(), 2 * 65536 + 10 * 256 + 5);
    EXPECT_TRUE(link.handshaken());
    // Only the first four calls are compared, as a prefix of the log.
    const std::vector<std::string> want{"open", "setup 10000 100", "pipe-w", "pipe-r"};
    EXPECT_TRUE(std::equal(want.begin(), want.end(), lib.calls.begin()));
    ASSERT_EQ(lib.writes.size(), 3u);
    EXPECT_EQ(text_of(lib.writes[0]), "NOOP\r\n");
    EXPECT_EQ(text_of(lib.writes[1]), "QUIT\r\n");
    EXPECT_EQ(text_of(lib.writes[2]), "FTPC 2PRT INIT\r\n");
}

TEST_F(UsbLinkTest, UnreadableVersionIsOneZeroZero)
{
    lib.answer_handshake(200, "200 Command OK\r\n");
    ASSERT_TRUE(link.Open());
    // A reply without Version= yields 65536, which is 1.0.0 in that packing.
    EXPECT_EQ(link.version(), 65536);
}

TEST_F(UsbLinkTest, NoDeviceAndFailedHandshakeFailOpen)
{
    lib.device_present = false;
    EXPECT_FALSE(link.Open());
    lib.device_present = true;
    // A 500 reply to QUIT fails the handshake, and with it the open.
    lib.answer_handshake(500);  // QUIT refused
    EXPECT_FALSE(link.Open());
    EXPECT_FALSE(link.IsOpen());
    // A failed handshake sends no QUIT at close: the last write was the refused QUIT.
    EXPECT_EQ(text_of(lib.writes.back()), "QUIT\r\n");
    EXPECT_EQ(std::count(lib.writes.begin(), lib.writes.end(), Bytes(vexa::as_bytes("QUIT\r\n").begin(), vexa::as_bytes("QUIT\r\n").end())), 1);
    // The failed open still releases the device it opened.
    EXPECT_EQ(lib.calls.back(), "close");
}

TEST_F(UsbLinkTest, CloseSendsQuitOnlyWhenHandshaken)
{
    open_link();
    link.Close();
    ASSERT_EQ(lib.writes.size(), 1u);
    EXPECT_EQ(text_of(lib.writes[0]), "QUIT\r\n");
    const std::vector<std::string> tail{"reset", "closehandle 8", "closehandle 9", "close"};
    // Compared from the end backwards, the last four calls must be the device reset, closing pipes
    // 8 and 9, then closing the device.
    EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), lib.calls.rbegin()));
    // Close resets the version to -1.
    EXPECT_EQ(link.version(), -1);
}

TEST_F(UsbLinkTest, WaitingFramesLeaveWithThePollAnswer)
{
    open_link();
    // With send_now false the frame only joins the pending envelope.
    ASSERT_TRUE(link.QueueFrame(frame('W', 10), false));
    EXPECT_TRUE(lib.writes.empty());
    ASSERT_TRUE(link.QueueFrame(frame('p', 1), true));
    ASSERT_EQ(lib.writes.size(), 1u);
    const Bytes& env = lib.writes[0];
    // The head is a 16-byte command line, then the length of everything after offset 18, then the
    // frame count. Here the frames total 14 + 5 = 19 bytes, so the envelope is 39 bytes and the
    // length is 21.
    EXPECT_EQ(text_of(Bytes(env.begin(), env.begin() + 16)), "FTPC 2PRT CMND\r\n");
    uint16_t length = 0, count = 0;
    vexa::load_le16(env, 16, length);
    vexa::load_le16(env, 18, count);
    EXPECT_EQ(length, env.size() - 18);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(letters(env), "Wp");
    // A flush empties the pending envelope.
    EXPECT_EQ(link.envelope_length(), 0u);
}

TEST_F(UsbLinkTest, ConnectIsSentAtOnce)
{
    open_link();
    ASSERT_TRUE(link.QueueFrame(frame('C', 2), true));
    ASSERT_EQ(lib.writes.size(), 1u);
    EXPECT_EQ(letters(lib.writes[0]), "C");
}

TEST_F(UsbLinkTest, FrameThatWouldOverflowFlushesFirst)
{
    open_link();
    const Bytes big = frame('W', 8194);  // 8198 bytes
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(link.QueueFrame(big, false));
    EXPECT_EQ(link.envelope_length(), 20u + 3 * 8198);
    // Three frames make 20 + 24594 = 24614 bytes. A fourth would reach 32812, past 0x7FFF (32767),
    // so the first three are flushed before it is added.
    ASSERT_TRUE(link.QueueFrame(big, false));  // 20 + 4 * 8198 > 0x7FFF
    ASSERT_EQ(lib.writes.size(), 1u);
    EXPECT_EQ(lib.writes[0].size(), 20u + 3 * 8198);
    // The fourth frame starts a fresh envelope of 20 + 8198 bytes.
    EXPECT_EQ(link.envelope_length(), 20u + 8198);
}

TEST_F(UsbLinkTest, EnvelopeOfExactlyMaximumLeavesAtOnce)
{
    open_link();
    // The frame is 0x7FFF - 20 bytes, so the envelope is exactly full and leaves even though
    // send_now is false.
    ASSERT_TRUE(link.QueueFrame(frame('W', 0x7FFF - 20 - 4), false));
    ASSERT_EQ(lib.writes.size(), 1u);
    EXPECT_EQ(lib.writes[0].size(), 0x7FFFu);
}

TEST_F(UsbLinkTest, EnvelopesAreTenMillisecondsApart)
{
    open_link();
    lib.panel = [&](const Bytes&) { sent_at.push_back(clock.now_ms()); };
    ASSERT_TRUE(link.QueueFrame(frame('C', 2), true));
    ASSERT_TRUE(link.QueueFrame(frame('C', 2), true));
    clock.advance(25);
    ASSERT_TRUE(link.QueueFrame(frame('C', 2), true));
    ASSERT_EQ(sent_at.size(), 3u);
    // The second flush pumps, at 1 ms per call, until at least kSpacingMs has passed since the
    // first.
    EXPECT_GE(sent_at[1] - sent_at[0], 10u);
    EXPECT_EQ(sent_at[2] - sent_at[1], 25u);  // no extra wait once 10 ms have passed
}

TEST_F(UsbLinkTest, SilenceClosesWithoutQuitAfterFiveSeconds)
{
    open_link();
    Bytes buf(64);
    uint32_t got = 0;
    clock.advance(5000);
    // The link closes only when more than kSilenceMs has passed since the last successful read, so
    // exactly 5000 ms still counts as open.
    EXPECT_TRUE(link.Read(buf, got));  // exactly 5000 ms: still open
    EXPECT_TRUE(link.IsOpen());
    clock.advance(1);
    EXPECT_FALSE(link.Read(buf, got));
    EXPECT_FALSE(link.IsOpen());
    // A silence timeout clears the handshake before closing, so no QUIT is written.
    EXPECT_TRUE(lib.writes.empty());  // no QUIT
}

TEST_F(UsbLinkTest, OtherReadErrorsReopenTheReadPipe)
{
    open_link();
    // Error 31 is neither incomplete nor pending, so the link resets the device and reopens the
    // read pipe.
    lib.reads.push_back({{}, 31});
    Bytes buf(8);
    uint32_t got = 0;
    EXPECT_FALSE(link.Read(buf, got));  // only "pending" counts as success
    EXPECT_TRUE(link.IsOpen());
    const std::vector<std::string> want{"reset", "closehandle 9", "pipe-r"};
    // The log must be exactly a device reset, closing read pipe 9, and opening a new read pipe.
    EXPECT_EQ(lib.calls, want);
    lib.reads.push_back({{}, vexa::usb::kErrorIoPending});
    EXPECT_TRUE(link.Read(buf, got));
    // A pending read succeeds but delivers no bytes.
    EXPECT_EQ(got, 0u);
}

TEST_F(UsbLinkTest, ReadTakesFromTheFrontAndKeepsTheRest)
{
    open_link();
    lib.reads.push_back({bytes_of({1, 2, 3, 4, 5})});
    Bytes buf(2);
    uint32_t got = 0;
    // The first Read refills all 5 bytes into the link's buffer, hands out 2 and keeps 3. The
    // second Read finds the fake queue empty, treats that as incomplete, and serves the 3 kept
    // bytes.
    ASSERT_TRUE(link.Read(buf, got));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buf, bytes_of({1, 2}));
    Bytes rest(8);
    ASSERT_TRUE(link.Read(rest, got));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + 3), bytes_of({3, 4, 5}));
}

// What is left over stays ahead of the pipe's next bytes, however the reads cut them.
TEST_F(UsbLinkTest, LeftoverBytesComeBeforeThePipesNextOnes)
{
    open_link();
    lib.reads.push_back({bytes_of({1, 2, 3, 4, 5})});
    lib.reads.push_back({bytes_of({6, 7, 8})});
    Bytes seen;
    // Trace: 2 refills 5 and leaves 3. Then 1 is served from the buffer and leaves 2. Then 4
    // refills, moving the 2 to the front and appending 6, 7, 8, and leaves 1. Finally 8 gets that
    // last byte.
    for (std::size_t want : {2u, 1u, 4u, 8u}) {
        Bytes buf(want);
        uint32_t got = 0;
        ASSERT_TRUE(link.Read(buf, got));
        seen.insert(seen.end(), buf.begin(), buf.begin() + got);
    }
    EXPECT_EQ(seen, bytes_of({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(link.Buffered(), 0u);
}

// Discarding what came with a bad envelope head must leave the pipe's next read alone.
TEST_F(UsbLinkTest, TakeBufferedEmptiesTheRestWithoutReadingThePipe)
{
    open_link();
    lib.reads.push_back({bytes_of({1, 2, 3, 4, 5})});
    lib.reads.push_back({bytes_of({6, 7})});
    Bytes buf(2);
    uint32_t got = 0;
    ASSERT_TRUE(link.Read(buf, got));
    const vexa::ByteSpan rest = link.TakeBuffered();
    EXPECT_EQ(Bytes(rest.begin(), rest.end()), bytes_of({3, 4, 5}));
    EXPECT_TRUE(link.TakeBuffered().empty());
    // The second event is still queued, so TakeBuffered did not touch the pipe.
    ASSERT_EQ(lib.reads.size(), 1u);
    EXPECT_EQ(link.Buffered(), 0u);
    ASSERT_TRUE(link.Read(buf, got));
    EXPECT_EQ(buf, bytes_of({6, 7}));
}

TEST_F(UsbLinkTest, FailedWriteClosesTheLink)
{
    open_link();
    lib.fail_writes = true;
    // The failed write closes the link, so QueueFrame reports failure and the handshake state is
    // cleared.
    EXPECT_FALSE(link.QueueFrame(frame('C', 2), true));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_FALSE(link.handshaken());
}

TEST_F(UsbLinkTest, TraceHookSeesEveryWriteAndEveryCommandReply)
{
    linkrelay::trace_testing::RecordingHook hook;
    // The hook is set before Open so that the handshake exchange is recorded too.
    link.SetTrace(&hook);
    lib.answer_handshake(221);
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(link.QueueFrame(frame('C', 2), false));
    ASSERT_TRUE(link.QueueFrame(frame('p', 1), true));
    link.Close();

    std::vector<std::string> seen;
    for (const auto& e : hook.Entries()) {
        EXPECT_EQ(e.point.kind, linkrelay::TraceKind::usb);
        const bool out = e.point.direction == linkrelay::TraceDirection::to_panel;
        // Outgoing envelopes, which are longer than 20 bytes, are shown as their frame letters;
        // every other entry is shown as text.
        seen.push_back((out ? "> " : "< ") + (e.bytes.size() > 20 && out ? letters(e.bytes) : e.text()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"> NOOP\r\n", "< 200 OK\r\n", "> QUIT\r\n", "< 221 Bye\r\n",
                                               "> FTPC 2PRT INIT\r\n", "< 200 Command OK,Version=V01.02.03\r\n",
                                               "> Cp", "> QUIT\r\n", "< 221 Bye\r\n"}));
    // The envelope as it was written.
    EXPECT_EQ(hook.Entries().at(6).bytes, lib.writes.at(3));
}
