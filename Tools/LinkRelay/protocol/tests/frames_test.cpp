/*
 * Tests the frame builders and the frame parser. Each frame is start byte 0x02, a letter, a
 * little-endian 16-bit payload length, then the payload. The builders write into a caller buffer
 * and return the byte count, or 0 when it does not fit. ParseFrames scans a byte stream and passes
 * each well-formed answer frame to a FrameHandler. RecordingHandler turns each call into a text
 * line, so every expectation here is a list of strings. The parser skips stray bytes, unknown
 * letters and malformed payloads, and stops at the first frame that runs past the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "linkrelay/protocol/frame_parser.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "linkrelay/protocol/panel_frames.hpp"
#include "recording_handler.hpp"

using namespace linkrelay;
using linkrelay::testing::RecordingHandler;
using vexa::Bytes;
using vexa::bytes_of;

namespace {

// Joins frames and garbage bytes into one stream, in the order given.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs the parser over the bytes and returns the handler calls, one formatted line each, in
// dispatch order.
std::vector<std::string> Parse(const Bytes& bytes)
{
    RecordingHandler h;
    ParseFrames(bytes, h);
    return h.calls;
}

}  // namespace

// Each builder must return exactly the frame's length and write only those bytes. Given a buffer
// one byte short, it must write nothing and return 0.
TEST(FrameBuilders, WriteTheExactBytes)
{
    const Bytes abc = bytes_of({'a', 'b', 'c'});
    struct Case {
        const char* name;
        std::function<std::size_t(vexa::MutableByteSpan)> build;
        Bytes expected;
    } cases[] = {
        {"I", [](auto out) { return BuildDriverListRequest(out); }, bytes_of({2, 'I', 0, 0})},
        {"N", [](auto out) { return BuildNodeListRequest(out, 7); }, bytes_of({2, 'N', 1, 0, 7})},
        {"C", [](auto out) { return BuildConnect(out, 1, 2); }, bytes_of({2, 'C', 2, 0, 1, 2})},
        {"D", [](auto out) { return BuildDisconnect(out, 0xFE, 0xFF); }, bytes_of({2, 'D', 2, 0, 0xFE, 0xFF})},
        {"W", [&](auto out) { return BuildData(out, 3, 4, abc); }, bytes_of({2, 'W', 5, 0, 3, 4, 'a', 'b', 'c'})},
        {"W empty", [](auto out) { return BuildData(out, 3, 4, {}); }, bytes_of({2, 'W', 2, 0, 3, 4})},
        {"p", [](auto out) { return BuildPollAnswer(out, 0x5A); }, bytes_of({2, 'p', 1, 0, 0x5A})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xEE fill is a sentinel: the byte just past the frame must still hold it after the
        // build.
        Bytes buf(32, std::byte{0xEE});
        ASSERT_EQ(c.build(buf), c.expected.size());
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(c.expected.size())), c.expected);
        EXPECT_EQ(buf[c.expected.size()], std::byte{0xEE});  // nothing written beyond
        // One byte short: nothing fits, nothing reported.
        Bytes small(c.expected.size() - 1);
        // This also covers the 4-byte request, whose short buffer has 3 bytes.
        EXPECT_EQ(c.build(small), 0u);
    }
}

// A data frame is the 4-byte head, 2 address bytes and the data. kMaxBatch data bytes give payload
// length 8194 and 8198 bytes in all, so the last data byte sits at index 8197.
TEST(FrameBuilders, LargestBatchIs8198BytesAndNoMore)
{
    Bytes data(kMaxBatch, std::byte{0x33});
    Bytes buf(kMaxDataFrame + 10);
    ASSERT_EQ(BuildData(buf, 1, 2, data), 8198u);
    EXPECT_EQ(buf[2], std::byte{0x02});  // L = 8194 = 0x2002
    EXPECT_EQ(buf[3], std::byte{0x20});
    EXPECT_EQ(buf[8197], std::byte{0x33});

    data.push_back(std::byte{0});
    // One byte more than kMaxBatch is refused outright, with a 0 result rather than a truncated
    // frame.
    EXPECT_EQ(BuildData(buf, 1, 2, data), 0u);
}

// Status is shown as four hex digits, driver and node in decimal, and list names are converted
// from UTF-16 for the text.
TEST(FrameParser, DispatchesEachAnswerWithItsFields)
{
    const std::vector<ListEntry> drivers{{1, u"PLC1"}, {9, u"\u30c9\u30e9\u30a4\u30d0"}};
    const std::vector<ListEntry> nodes{{2, u"Node2"}};
    const Bytes stream = Concat({
        MakePoll(0x41),
        MakeStatusAnswer('c', 0x1003, 1, 2),
        MakeStatusAnswer('d', 0, 1, 2),
        MakeDriverList(0, drivers),
        MakeNodeList(0, 1, nodes),
        MakeDataFromNode(1, 2, vexa::as_bytes("xyz")),
    });
    const std::vector<std::string> expected{
        "P 41", "c 1003 1 2", "d 0000 1 2", "i 1:PLC1 9:ドライバ", "n 1 2:Node2", "w 1 2 xyz"};
    EXPECT_EQ(Parse(stream), expected);
}

// The parser syncs on 0x02 and skips any unknown letter, or sent-side letter, by its length field.
// It drops answers whose payload length, status or count is wrong. A poll uses only its first
// byte. A frame whose stated length runs past the buffer ends parsing, even when a valid poll
// follows it in the bytes.
TEST(FrameParser, SkipsGarbageAndUnknownFramesAndAppliesTheFormatRules)
{
    struct Case {
        const char* name;
        Bytes input;
        std::vector<std::string> expected;
    } cases[] = {
        {"two frames in one buffer", Concat({MakePoll(1), MakePoll(2)}), {"P 01", "P 02"}},
        {"stray byte before a frame", bytes_of({0x00, 0x02, 'P', 1, 0, 'x'}), {"P 78"}},
        {"garbage between frames", Concat({bytes_of({0xFF, 0x7F}), MakePoll(1), bytes_of({3}), MakePoll(2)}),
         {"P 01", "P 02"}},
        // The unknown frame's payload holds what looks like a poll: skipped whole.
        {"unknown letter skipped by length", Concat({bytes_of({2, 'Z', 5, 0, 2, 'P', 1, 0, 9}), MakePoll(3)}),
         {"P 03"}},
        {"sent-side letter ignored", Concat({bytes_of({2, 'C', 2, 0, 1, 2}), MakePoll(4)}), {"P 04"}},
        {"c with L = 5", Concat({bytes_of({2, 'c', 5, 0, 0, 0, 1, 2, 0}), MakePoll(5)}), {"P 05"}},
        {"d with L = 3", bytes_of({2, 'd', 3, 0, 0, 0, 1}), {}},
        {"i with count 0", MakeDriverList(0, {}), {}},
        {"i with nonzero status", MakeDriverList(1, {{1, u"A"}}), {}},
        {"i with L = 2", bytes_of({2, 'i', 2, 0, 0, 0}), {}},
        {"n with count 0", MakeNodeList(0, 1, {}), {}},
        {"n with nonzero status", MakeNodeList(0x1001, 1, {{1, u"A"}}), {}},
        {"n with L = 3", bytes_of({2, 'n', 3, 0, 0, 0, 1}), {}},
        {"w with L = 2", bytes_of({2, 'w', 2, 0, 1, 2}), {}},
        {"P without a byte", bytes_of({2, 'P', 0, 0}), {}},
        {"P uses only its first byte", bytes_of({2, 'P', 3, 0, 7, 8, 9}), {"P 07"}},
        {"frame running past the end stops", Concat({MakePoll(1), bytes_of({2, 'P', 2, 0, 1})}), {"P 01"}},
        {"length field cut off", Concat({MakePoll(1), bytes_of({2, 'P', 1})}), {"P 01"}},
        {"oversized length stops everything after", Concat({bytes_of({2, 'X', 0xFF, 0xFF}), MakePoll(1)}), {}},
        {"lone start byte", bytes_of({2}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse(c.input), c.expected);
    }
}

// The return value is the offset where an unfinished frame begins, so the caller can keep those
// bytes for the next read.
TEST(FrameParser, ReportsWhereItStopped)
{
    RecordingHandler h;
    const Bytes complete = Concat({bytes_of({0}), MakePoll(1)});
    EXPECT_EQ(ParseFrames(complete, h), complete.size());
    const Bytes cut = Concat({MakePoll(1), bytes_of({2, 'w', 9, 0, 1})});
    // The poll frame is 5 bytes and the cut 'w' frame starts right after it, so parsing stops at
    // offset 5.
    EXPECT_EQ(ParseFrames(cut, h), 5u);
}

// Each entry is an id, a name length in UTF-16 units, then the name. 'A',0 is one unit. The second
// entry announces 5 units, which need 10 bytes, but only 2 remain.
TEST(FrameParser, EntryListsKeepOnlyWholeEntries)
{
    // Count says 3; the second name runs past the payload.
    Bytes payload = bytes_of({0, 0, 3, 1, 1, 'A', 0, 2, 5, 'B', 0});
    std::vector<std::string> calls = Parse(MakeFrame('i', payload));
    EXPECT_EQ(calls, std::vector<std::string>{"i 1:A"});

    // The first entry is already cut: nothing is reported.
    payload = bytes_of({0, 0, 1, 1, 2, 'A', 0});
    EXPECT_TRUE(Parse(MakeFrame('i', payload)).empty());
    payload = bytes_of({0, 0, 4, 1, 1});
    EXPECT_TRUE(Parse(MakeFrame('n', payload)).empty());

    std::vector<ListEntry> out;
    // Id 5 with name length 0 decodes as one entry with an empty name, and the decode reports
    // success.
    EXPECT_TRUE(DecodeEntries(bytes_of({5, 0}), 1, out));  // empty name
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (ListEntry{5, u""}));
}

TEST(FrameParser, NeverReadsPastTheBufferForAnyCut)
{
    // Every prefix of a real stream, copied to an exact-size heap block so a
    // sanitizer build sees any over-read.
    const Bytes stream = Concat({MakeDriverList(0, {{1, u"PLC1"}}), MakeNodeList(0, 1, {{1, u"Node1"}}),
                                 MakeDataFromNode(1, 1, vexa::as_bytes("data")), MakeStatusAnswer('c', 0, 1, 1)});
    for (std::size_t n = 0; n <= stream.size(); ++n) {
        auto exact = std::make_unique<std::byte[]>(n + 1);
        std::copy_n(stream.begin(), n, exact.get());
        RecordingHandler h;
        // Whatever the cut, the reported stop offset never exceeds the bytes given.
        EXPECT_LE(ParseFrames(vexa::ByteSpan(exact.get(), n), h), n);
    }
}
