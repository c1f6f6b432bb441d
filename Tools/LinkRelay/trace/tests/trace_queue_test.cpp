// The bounded queue: order, wrap-around, limits, drop counting, many producers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "linkrelay/trace/trace_queue.hpp"

using namespace linkrelay;
using vexa::Bytes;

namespace {

// Every read steps the clock by one, so each pushed record gets a strictly larger time. It is
// atomic because producer threads share it, and it is never reset between tests.
std::atomic<uint64_t> g_time{1000};
uint64_t FakeNow() { return g_time++; }

Bytes Filled(std::size_t n, int value) { return Bytes(n, std::byte(value)); }

TracePoint Com(uint8_t n) { return SerialTracePoint(n, TraceDirection::to_panel); }

struct Taken {
    TraceEntry entry;
    Bytes bytes;
};

// Peek copies the waiting entries without removing them. Each entry's bytes are copied out before
// Release(entries.size()) gives back the space of exactly those peeked entries.
std::vector<Taken> TakeAll(TraceQueue& q)
{
    std::vector<TraceEntry> entries;
    q.Peek(entries);
    std::vector<Taken> out;
    Bytes scratch;
    for (const TraceEntry& e : entries) {
        const vexa::ByteSpan b = q.BytesOf(e, scratch);
        out.push_back({e, Bytes(b.begin(), b.end())});
    }
    q.Release(entries.size());
    return out;
}

}  // namespace

TEST(TraceQueue, RecordsLeaveInOrderWithTheirBytesAcrossTheRingsEnd)
{
    // The limits are total bytes, record slots and the longest unit kept, as the cases below bear
    // out: 100 bytes, 10 slots, units up to 100.
    TraceQueue q({100, 10, 100}, &FakeNow);
    uint64_t last_time = 0;
    // 30-byte records in a 100-byte ring: the fourth and later ones wrap.
    for (int round = 0; round < 5; ++round) {
        // Fill values run from 0 to 14 over the rounds, so a record's bytes show which push made
        // it. After the first round the write position sits at 90, so the next 30-byte record
        // crosses the 100-byte end.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.Push(Com(static_cast<uint8_t>(i)), Filled(30, round * 3 + i)));
        const std::vector<Taken> got = TakeAll(q);
        ASSERT_EQ(got.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            // Com(i) puts i into host_port, which shows the order the records left in.
            EXPECT_EQ(got[i].entry.point.host_port, i);
            EXPECT_EQ(got[i].bytes, Filled(30, round * 3 + i));
            EXPECT_GT(got[i].entry.time_ns, last_time);
            last_time = got[i].entry.time_ns;
            EXPECT_EQ(got[i].entry.dropped_before, 0u);
        }
    }
    EXPECT_EQ(q.Dropped(), 0u);
}

TEST(TraceQueue, AFullQueueDropsAndTheNextRecordCarriesTheCount)
{
    struct Case {
        const char* name;
        TraceLimits limits;
        std::size_t record_size;
        std::size_t fit;  // records that fit
    } cases[] = {
        {"bytes run out", {100, 50, 100}, 30, 3},
        {"record slots run out", {1000, 2, 100}, 10, 2},
        {"empty records use a slot", {10, 3, 10}, 0, 3},
    };
    // With a 100-byte limit, three 30-byte records use 90 bytes and a fourth would need 120. With
    // 2 slots, the queue is full after only 20 of 1000 bytes. Empty records take no bytes but
    // still take one of the 3 slots.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceQueue q(c.limits, &FakeNow);
        for (std::size_t i = 0; i < c.fit; ++i) ASSERT_TRUE(q.Push(Com(1), Filled(c.record_size, 1)));
        for (int i = 0; i < 4; ++i) EXPECT_FALSE(q.Push(Com(1), Filled(c.record_size, 2)));
        EXPECT_EQ(q.Dropped(), 4u);
        // Only accepted records come out. The 4 drops are held back and handed to the next
        // accepted record as dropped_before.
        EXPECT_EQ(TakeAll(q).size(), c.fit);

        ASSERT_TRUE(q.Push(Com(1), Filled(c.record_size, 3)));
        const std::vector<Taken> after = TakeAll(q);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].entry.dropped_before, 4u);
        EXPECT_EQ(after[0].bytes, Filled(c.record_size, 3));
    }
}

TEST(TraceQueue, LongUnitsAreCutAndCloseReportsTrailingDrops)
{
    // The limits are 64 bytes and 4 slots, and units are cut to 16 bytes.
    TraceQueue q({64, 4, 16}, &FakeNow);
    ASSERT_TRUE(q.Push(Com(1), Filled(40, 7)));
    std::vector<Taken> got = TakeAll(q);
    ASSERT_EQ(got.size(), 1u);
    // Only the first 16 bytes are kept, while original_length still reports all 40.
    EXPECT_EQ(got[0].bytes, Filled(16, 7));
    EXPECT_EQ(got[0].entry.original_length, 40u);

    for (int i = 0; i < 4; ++i) ASSERT_TRUE(q.Push(Com(1), Filled(16, i)));
    // Four 16-byte records fill all 4 slots and all 64 bytes, so both one-byte pushes fail.
    EXPECT_FALSE(q.Push(Com(1), Filled(1, 9)));
    EXPECT_FALSE(q.Push(Com(1), Filled(1, 9)));
    // Close returns the drops that no later record will carry, 2 here. Records already queued
    // still come out after it.
    EXPECT_EQ(q.Close(), 2u);
    // Closed: refused, and not counted as lost traffic of the trace.
    EXPECT_EQ(TakeAll(q).size(), 4u);
    EXPECT_FALSE(q.Push(Com(1), Filled(1, 9)));
    EXPECT_EQ(q.Dropped(), 2u);
    // A second Close finds no uncounted drops left.
    EXPECT_EQ(q.Close(), 0u);
}

TEST(TraceQueue, ManyProducersLoseNothingButWhatTheyCount)
{
    constexpr int kThreads = 4, kEach = 5000;
    TraceQueue q({4096, 64, 64}, &FakeNow);
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&q, &done, t] {
            for (int i = 0; i < kEach; ++i) {
                Bytes b(8);
                // Each record carries its index in its first 4 bytes, and the thread number
                // travels as the COM number, so the reader can check order per producer.
                vexa::store_le32(b, 0, static_cast<uint32_t>(i));
                q.Push(Com(static_cast<uint8_t>(t)), b);
            }
            ++done;
        });
    std::vector<int> last(kThreads, -1);
    std::size_t taken = 0;
    for (;;) {
        // done is read before the drain. Once it shows all producers finished, that drain takes
        // everything they pushed, and the loop may stop.
        const bool finished = done == kThreads;
        for (const Taken& r : TakeAll(q)) {
            const int t = r.entry.point.host_port;
            const int i = static_cast<int>(vexa::get_le32(r.bytes, 0));
            EXPECT_GT(i, last[t]);  // each producer's records stay in order
            last[t] = i;
            ++taken;
        }
        if (finished) break;
        std::this_thread::yield();
    }
    for (auto& p : producers) p.join();
    // Any leftover is counted too, so every push ends up either taken or counted as dropped.
    taken += TakeAll(q).size();
    EXPECT_EQ(taken + q.Dropped(), static_cast<std::size_t>(kThreads * kEach));
}
