/*
 * Tests the envelope head writer and the completeness check. WriteEnvelopeHead puts the tag first,
 * then a little-endian length field holding the total minus 18 (the 25-byte case stores 7), then
 * the frame count, and returns 0 when the total or the buffer is out of range. IsCompleteEnvelope
 * needs a matching tag and at least 18 plus the length field's bytes. EnvelopeFrames gives the
 * bytes after the head.
 */
#include <gtest/gtest.h>

#include "linkrelay/protocol/envelope.hpp"
#include "linkrelay/protocol/panel_frames.hpp"

using namespace linkrelay;
using vexa::Bytes;
using vexa::bytes_of;

namespace {

// Fills the whole buffer with 0x02, then overwrites the head, so the frame bytes are 0x02 and the
// length field matches the buffer's full size.
Bytes Envelope(std::size_t frames_size, uint16_t count = 1)
{
    Bytes env(kEnvelopeHead + frames_size, std::byte{0x02});
    WriteEnvelopeHead(env, env.size(), count);
    return env;
}

}  // namespace

TEST(Envelope, HeadBytes)
{
    Bytes buf(kEnvelopeHead);
    ASSERT_EQ(WriteEnvelopeHead(buf, 25, 2), kEnvelopeHead);
    Bytes expected(kEnvelopeTag.size());
    for (std::size_t i = 0; i < kEnvelopeTag.size(); ++i) expected[i] = std::byte(kEnvelopeTag[i]);
    const Bytes tail = bytes_of({7, 0, 2, 0});  // 25 - 18, count 2
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(buf, expected);

    // A total above kEnvelopeMax, or smaller than the head itself, writes nothing and returns 0.
    EXPECT_EQ(WriteEnvelopeHead(buf, kEnvelopeMax + 1, 1), 0u);
    EXPECT_EQ(WriteEnvelopeHead(buf, kEnvelopeHead - 1, 0), 0u);
    Bytes small(kEnvelopeHead - 1);
    // The head writer also refuses a buffer too short to hold the head, even when the total is
    // valid.
    EXPECT_EQ(WriteEnvelopeHead(small, 30, 1), 0u);
    Bytes full(kEnvelopeHead);
    ASSERT_EQ(WriteEnvelopeHead(full, kEnvelopeMax, 0), kEnvelopeHead);
    // The length field is little-endian: low byte at offset 16, high byte at 17.
    EXPECT_EQ(full[16], std::byte{0xED});  // 0x7FFF - 18 = 0x7FED
    EXPECT_EQ(full[17], std::byte{0x7F});
}

TEST(Envelope, CompleteCheck)
{
    const Bytes env = Envelope(6);
    struct Case {
        const char* name;
        Bytes bytes;
        bool complete;
    } cases[] = {
        {"whole", env, true},
        {"more than the length", [&] { Bytes b = env; b.push_back(std::byte{1}); return b; }(), true},
        {"one byte short", Bytes(env.begin(), env.end() - 1), false},
        {"17 bytes", Bytes(env.begin(), env.begin() + 17), false},
        {"wrong tag", [&] { Bytes b = env; b[4] = std::byte{'X'}; return b; }(), false},
        {"empty", {}, false},
    };
    // Extra bytes past the stated length still count as complete. A missing byte, a bad tag byte
    // or an empty buffer do not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsCompleteEnvelope(c.bytes), c.complete);
    }
    EXPECT_EQ(EnvelopeFrames(env).size(), 6u);
}

TEST(Envelope, ShortLengthFieldsNeverReachPastTheBytes)
{
    // Length 0 or 1 makes 18 or 19 bytes complete; there are no frames then.
    Bytes b(18);
    for (std::size_t i = 0; i < kEnvelopeTag.size(); ++i) b[i] = std::byte(kEnvelopeTag[i]);
    EXPECT_TRUE(IsCompleteEnvelope(b));
    EXPECT_TRUE(EnvelopeFrames(b).empty());
    // A length of 1 now needs 19 bytes, so the 18-byte buffer is no longer complete until a byte
    // is appended.
    b[16] = std::byte{1};
    EXPECT_FALSE(IsCompleteEnvelope(b));
    b.push_back(std::byte{0});
    EXPECT_TRUE(IsCompleteEnvelope(b));
    EXPECT_TRUE(EnvelopeFrames(b).empty());
}
