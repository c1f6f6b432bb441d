// The bounded queue between the threads that move bytes and the trace
// writer. A push copies the bytes into a preallocated ring under a short
// lock and never waits; when the ring is full the record is dropped and
// counted. The writer takes records out in order without holding the lock
// while it writes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "linkrelay/trace/trace_hook.hpp"

namespace linkrelay {

struct TraceLimits {
    std::size_t queue_bytes = 8u << 20;  // bytes of all records waiting
    std::size_t queue_records = 16384;   // records waiting
    std::size_t record_bytes = 65535;    // a longer unit is kept cut to this, its length noted
};

struct TraceEntry {
    TracePoint point;
    uint64_t time_ns = 0;          // nanoseconds since the Unix epoch
    uint32_t length = 0;           // bytes kept
    uint32_t original_length = 0;  // bytes the unit had
    uint64_t dropped_before = 0;   // records lost to a full queue just before this one
    uint64_t start = 0;            // where its bytes begin in the ring
};

class TraceQueue {
public:
    using NowFn = uint64_t (*)();
    // `now` is read under the lock, so records leave in time order.
    TraceQueue(const TraceLimits& limits, NowFn now);

    // Producer side, any thread. False when the record was dropped.
    bool Push(const TracePoint& point, vexa::ByteSpan bytes) noexcept;

    // Consumer side, one thread. Replaces `out` with the waiting records.
    void Peek(std::vector<TraceEntry>& out);
    // The bytes of a peeked record; `scratch` holds them when they wrap.
    vexa::ByteSpan BytesOf(const TraceEntry& entry, vexa::Bytes& scratch) const;
    // Frees the first `count` peeked records.
    void Release(std::size_t count);
    // Waits for a record (an empty queue costs no wake-ups), then up to
    // `timeout` more for the queue to fill past half; Wake() ends either wait.
    void Wait(std::chrono::milliseconds timeout);
    void Wake();

    // Refuses every later push (without counting it) and returns the drops
    // that no record after them reports.
    uint64_t Close();
    // After Close and the last Release: lets go of the buffers.
    void Free();
    uint64_t Dropped() const;

private:
    bool HalfFull() const;

    const TraceLimits limits_;
    const NowFn now_;
    std::vector<std::byte> ring_;
    std::vector<TraceEntry> entries_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    uint64_t byte_head_ = 0, byte_tail_ = 0;
    uint64_t entry_head_ = 0, entry_tail_ = 0;
    uint64_t pending_drops_ = 0;
    uint64_t dropped_ = 0;
    bool closed_ = false;
    bool woken_ = false;
    bool idle_ = false;  // the consumer sleeps until the next push
};

}  // namespace linkrelay
