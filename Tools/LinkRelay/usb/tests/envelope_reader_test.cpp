/*
 * Tests EnvelopeReader by feeding it slices of built envelopes. They check that it waits across
 * reads, drops untagged or oversized data, and lets Wanted stop exactly at an envelope's end.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "envelope_reader.hpp"

using linkrelay::EnvelopeReader;
using State = linkrelay::EnvelopeReader::State;
using vexa::Bytes;
using vexa::bytes_of;

namespace {

Bytes envelope_with(const Bytes& frames)
{
    // The envelope is a 20-byte head followed by the frames, and its head is written with the
    // total size and a frame count of 1.
    Bytes env(20 + frames.size());
    linkrelay::WriteEnvelopeHead(env, env.size(), 1);
    std::copy(frames.begin(), frames.end(), env.begin() + 20);
    return env;
}

State feed(EnvelopeReader& r, const Bytes& b)
{
    auto space = r.Space();
    // Only as much as Space() offers is copied, so bytes past the buffer's end are never fed.
    const std::size_t n = std::min(space.size(), b.size());
    std::copy_n(b.begin(), n, space.begin());
    return r.Commit(n);
}

}  // namespace

TEST(EnvelopeReader, WaitsForTheWholeEnvelopeAcrossReads)
{
    const Bytes poll = bytes_of({0x02, 'P', 1, 0, 0x33});
    const Bytes env = envelope_with(poll);
    EnvelopeReader r;
    // The 5-byte poll makes a 25-byte envelope. After 22 bytes the tag and length are known but
    // the envelope is not yet whole.
    EXPECT_EQ(feed(r, Bytes(env.begin(), env.begin() + 10)), State::Incomplete);  // under 18 bytes
    EXPECT_EQ(feed(r, Bytes(env.begin() + 10, env.begin() + 22)), State::Incomplete);
    EXPECT_EQ(feed(r, Bytes(env.begin() + 22, env.end())), State::Complete);
    EXPECT_EQ(Bytes(r.Frames().begin(), r.Frames().end()), poll);
}

TEST(EnvelopeReader, DropsWhatDoesNotStartWithTheTag)
{
    Bytes junk(20, std::byte{'X'});
    EnvelopeReader r;
    EXPECT_EQ(feed(r, junk), State::Dropped);
    EXPECT_TRUE(r.Received().empty());
}

TEST(EnvelopeReader, LengthBeyondTheBufferIsDroppedOnceFull)
{
    Bytes head(20);
    linkrelay::WriteEnvelopeHead(head, 20, 0);
    // A length of 0xFFFF cannot fit the 0x7FFF-byte buffer, so the reader keeps waiting until the
    // buffer is full and only then drops.
    head[16] = std::byte{0xFF};  // claims 0xFFFF + 18 bytes
    head[17] = std::byte{0xFF};
    EnvelopeReader r;
    EXPECT_EQ(feed(r, head), State::Incomplete);
    // 20 + (0x7FFF - 20) fills the buffer exactly, which triggers the full-buffer drop.
    Bytes fill(0x7FFF - 20, std::byte{0});
    EXPECT_EQ(feed(r, fill), State::Dropped);
    // Dropping resets the count, so the whole buffer is free again.
    EXPECT_EQ(r.Space().size(), 0x7FFFu);
}

TEST(EnvelopeReader, WantedTakesOneEnvelopeAndLeavesTheNext)
{
    const Bytes first = envelope_with(bytes_of({0x02, 'w', 3, 0, 1, 1, 'a'}));
    const Bytes second = envelope_with(bytes_of({0x02, 'w', 3, 0, 1, 1, 'b'}));
    Bytes stream = first;
    stream.insert(stream.end(), second.begin(), second.end());

    EnvelopeReader r;
    std::size_t taken = 0;
    State state = State::Incomplete;
    // Each read asks for what Wanted() offers, as a stream delivers it.
    while (state == State::Incomplete) {
        auto want = r.Wanted();
        ASSERT_FALSE(want.empty());
        const std::size_t n = std::min(want.size(), stream.size() - taken);
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(taken), n, want.begin());
        taken += n;
        state = r.Commit(n);
    }
    EXPECT_EQ(state, State::Complete);
    // Wanted first offers 18 bytes, then the 9 that the length names, so exactly 27 are taken and
    // none of the second envelope.
    EXPECT_EQ(taken, first.size());
    EXPECT_EQ(Bytes(r.Frames().begin(), r.Frames().end()), Bytes(first.begin() + 20, first.end()));
    EXPECT_TRUE(r.Wanted().empty());
    r.Clear();
    // After Clear nothing has been received, so Wanted falls back to the 18-byte head check.
    EXPECT_EQ(r.Wanted().size(), 18u);
}
