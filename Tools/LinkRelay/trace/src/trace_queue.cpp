/*
 * Implements the bounded trace queue with two rings: one of bytes and one of TraceEntry slots. The
 * head and tail counters only grow, and a slot or byte position is the counter modulo the ring
 * size. Push appends under the mutex, or counts a drop when either ring lacks room. The consumer
 * copies the waiting entries with Peek, reads each one's bytes through BytesOf, then Release moves
 * the tails past them. Producers therefore never overwrite bytes still being written out.
 */
#include "linkrelay/trace/trace_queue.hpp"

#include <algorithm>
#include <utility>

namespace linkrelay {

// Both capacities are at least 1, and one record is never allowed more bytes than the whole byte
// ring.
TraceQueue::TraceQueue(const TraceLimits& limits, NowFn now)
    : limits_{std::max<std::size_t>(limits.queue_bytes, 1), std::max<std::size_t>(limits.queue_records, 1),
              std::min(limits.record_bytes, limits.queue_bytes)},
      now_(now), ring_(limits_.queue_bytes), entries_(limits_.queue_records)
{
}

bool TraceQueue::HalfFull() const
{
    // Head minus tail is the count in use. Either ring at half its size or more counts as half
    // full.
    return (byte_head_ - byte_tail_) * 2 >= ring_.size() || (entry_head_ - entry_tail_) * 2 >= entries_.size();
}

bool TraceQueue::Push(const TracePoint& point, vexa::ByteSpan bytes) noexcept
{
    // A longer unit keeps only its first record_bytes. Its real size goes into original_length.
    const std::size_t keep = std::min(bytes.size(), limits_.record_bytes);
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        // The record is dropped when the entry ring is full or the free bytes cannot hold the kept
        // part. The drop is counted both in total and for the next stored record.
        if (entry_head_ - entry_tail_ == entries_.size() || ring_.size() - (byte_head_ - byte_tail_) < keep) {
            ++pending_drops_;
            ++dropped_;
            return false;
        }
        const bool was_half = HalfFull();
        TraceEntry& e = entries_[entry_head_ % entries_.size()];
        e.point = point;
        e.time_ns = now_();
        e.length = static_cast<uint32_t>(keep);
        e.original_length = static_cast<uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
        // The stored record carries the drops since the previous one, and the counter then
        // restarts at zero.
        e.dropped_before = pending_drops_;
        e.start = byte_head_;
        const std::size_t at = byte_head_ % ring_.size();
        // A copy that meets the ring's end wraps to its start. With a 10-byte ring, a position of
        // 8 and 5 bytes, 2 go to 8–9 and 3 go to 0–2.
        const std::size_t first = std::min(keep, ring_.size() - at);
        std::copy_n(bytes.begin(), first, ring_.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(first), keep - first, ring_.begin());
        byte_head_ += keep;
        ++entry_head_;
        pending_drops_ = 0;
        // Notifies only when the writer sleeps in its first wait, or when this push first makes
        // the queue half full.
        wake = std::exchange(idle_, false) || (!was_half && HalfFull());
    }
    if (wake) wake_.notify_one();  // otherwise the writer comes round on its own time
    return true;
}

void TraceQueue::Peek(std::vector<TraceEntry>& out)
{
    out.clear();
    std::lock_guard lock(mutex_);
    // Copies every waiting entry. Records pushed after this stay for the next Peek.
    for (uint64_t i = entry_tail_; i < entry_head_; ++i) out.push_back(entries_[i % entries_.size()]);
}

vexa::ByteSpan TraceQueue::BytesOf(const TraceEntry& entry, vexa::Bytes& scratch) const
{
    // The producers never write into bytes that are peeked and not released.
    const std::size_t at = entry.start % ring_.size();
    // A record that does not wrap is returned in place, with no copy.
    if (at + entry.length <= ring_.size()) return vexa::ByteSpan(ring_).subspan(at, entry.length);
    const std::size_t first = ring_.size() - at;
    scratch.assign(ring_.begin() + static_cast<std::ptrdiff_t>(at), ring_.end());
    // A wrapped record is joined in `scratch`, which must outlive the returned span.
    scratch.insert(scratch.end(), ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(entry.length - first));
    return scratch;
}

void TraceQueue::Release(std::size_t count)
{
    std::lock_guard lock(mutex_);
    // Asking for more than is waiting releases only what is there.
    count = std::min<uint64_t>(count, entry_head_ - entry_tail_);
    if (count == 0) return;
    const TraceEntry& last = entries_[(entry_tail_ + count - 1) % entries_.size()];
    // Records occupy the byte ring back to back in push order, so the tail moves to the end of the
    // last released record.
    byte_tail_ = last.start + last.length;
    entry_tail_ += count;
}

void TraceQueue::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    idle_ = true;
    // The first wait has no timeout: an empty queue sleeps until a push clears idle_ or Wake is
    // called.
    wake_.wait(lock, [this] { return woken_ || entry_head_ != entry_tail_; });
    idle_ = false;
    // Records that come meanwhile go out with this one in the same block.
    wake_.wait_for(lock, timeout, [this] { return woken_ || HalfFull(); });
    // Clearing the flag makes one Wake end one round of waiting.
    woken_ = false;
}

void TraceQueue::Wake()
{
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

uint64_t TraceQueue::Close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Returns the drops that came after the last stored record, since no later record will report
    // them.
    return std::exchange(pending_drops_, 0);
}

void TraceQueue::Free()
{
    std::lock_guard lock(mutex_);
    if (!closed_) return;
    // A push after Close returns before it looks at either.
    std::vector<std::byte>().swap(ring_);
    std::vector<TraceEntry>().swap(entries_);
}

uint64_t TraceQueue::Dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace linkrelay
