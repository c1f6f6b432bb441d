/*
 * Drives a user-side serial port. RoundTrips writes a message that changes with each trip, times
 * its echo and counts lost or altered ones. `transfer` streams a pseudo-random pattern from a
 * writer thread, held to a window by what the reader has received, and compares CRC-32 of both
 * sides. PortEcho answers on its own thread. `write_all` and `drain` serve all three.
 */
#include "probe.hpp"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace relaybench {
namespace {

using Clock = std::chrono::steady_clock;

// Passed as `stop`, so a round trip's write that makes no progress fails at once instead of
// retrying.
const std::atomic<bool> kGiveUp{true};

// Writes give up after 1 s without room (the port's time-out): then `stop` is asked.
bool write_all(vexa::serial::Port& port, vexa::ByteSpan data, const std::atomic<bool>& stop)
{
    // Partial writes continue from where they stopped; a zero-byte write fails only once `stop` is
    // set.
    while (!data.empty()) {
        std::size_t put = 0;
        if (!port.write(data, put) || (put == 0 && stop)) return false;
        data = data.subspan(put);
    }
    return true;
}

// Nearest rank of a sorted sample.
double rank(const std::vector<double>& sorted, double q)
{
    // An empty sample gives 0. For n = 2000 and q = 0.99, ceil(1980) = 1980, giving index 1979.
    // For n = 3 and q = 0.5, ceil(1.5) = 2, giving index 1, the middle.
    if (sorted.empty()) return 0;
    const auto n = static_cast<double>(sorted.size());
    const auto at = static_cast<std::size_t>(std::max(1.0, std::ceil(q * n))) - 1;
    return sorted[std::min(at, sorted.size() - 1)];
}

uint32_t crc(uint32_t running, vexa::ByteSpan data)
{
    // Chains zlib's crc32 from `running`, so the CRC of a stream is built chunk by chunk.
    return static_cast<uint32_t>(
        crc32(running, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Reads what still comes until the port stays quiet for 1 s (10 s at most).
void drain(vexa::serial::Port& port)
{
    // A failed read ends the drain early.
    port.purge();
    std::vector<std::byte> sink(4096);
    const auto end = Clock::now() + std::chrono::seconds(10);
    auto last = Clock::now();
    while (Clock::now() - last < std::chrono::seconds(1) && Clock::now() < end) {
        std::size_t n = 0;
        if (!port.read(sink, n)) return;
        if (n > 0) last = Clock::now();
    }
}

}  // namespace

void RoundTrips::run(unsigned n)
{
    std::vector<std::byte> out(size_), back(size_);
    for (unsigned i = 0; i < n; ++i) {
        ++seq_;
        // The bytes depend on `seq_`, which runs on across calls, so a late echo of an earlier
        // trip fails the comparison. With seq 3, the bytes are 21, 22, 23 and so on.
        for (std::size_t k = 0; k < size_; ++k) out[k] = static_cast<std::byte>((seq_ * 7 + k) & 0xFF);
        const auto t0 = Clock::now();
        // The time includes the write, and the whole echo has 5 s.
        const auto end = t0 + std::chrono::seconds(5);
        bool ok = write_all(port_, out, kGiveUp);
        std::size_t got = 0;
        while (ok && got < size_ && Clock::now() < end) {
            std::size_t k = 0;
            ok = port_.read(vexa::MutableByteSpan(back).subspan(got), k);
            got += k;
        }
        const auto t1 = Clock::now();
        // Lost trips record no time, so the spread covers only whole, unchanged echoes.
        if (!ok || got < size_ || back != out) {
            ++lost_;
            drain(port_);  // a late echo must not pass for the next one
            continue;
        }
        us_.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
}

Spread Spread::of(const std::vector<double>& sorted, unsigned lost)
{
    return {rank(sorted, 0.50), rank(sorted, 0.99), sorted.size(), lost};
}

Spread RoundTrips::spread() const
{
    // Sorts a copy so that `us_` stays in run order for `samples()`.
    std::vector<double> sorted = us_;
    std::sort(sorted.begin(), sorted.end());
    return Spread::of(sorted, lost_);
}

Transfer transfer(vexa::serial::Port& port, uint64_t bytes, std::size_t window)
{
    Transfer t;
    t.sent = bytes;
    // A sequence that repeats only after far more than a port buffers.
    std::vector<std::byte> pattern(1 << 20);
    // Xorshift with shifts 13, 17 and 5 from a fixed seed.
    uint32_t x = 2463534242u;
    for (auto& b : pattern) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::byte>(x);
    }
    // The expected CRC is computed up front over the whole repeats plus the remainder: 2.5 MiB is
    // 2 patterns plus the first 524288 bytes.
    const uint64_t whole = bytes / pattern.size();
    for (uint64_t i = 0; i < whole; ++i) t.crc_sent = crc(t.crc_sent, pattern);
    t.crc_sent = crc(t.crc_sent, vexa::ByteSpan(pattern).first(bytes % pattern.size()));

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    std::mutex m;
    std::condition_variable room;
    const auto t0 = Clock::now();
    std::thread writer([&] {
        // A chunk wider than the window would never find room (--window-kib below 4).
        const std::size_t chunk = std::min<std::size_t>(4096, window);
        for (uint64_t off = 0; off < bytes;) {
            {
                // No more than `window` bytes on their way at any time.
                std::unique_lock lock(m);
                // With a 65536-byte window and nothing received, 16 chunks of 4096 go out before
                // the writer waits.
                room.wait(lock, [&] { return stop || off + chunk <= received + window; });
            }
            if (stop) return;
            const std::size_t at = off % pattern.size();
            // A chunk never crosses the pattern's end, so the bytes sent follow the same sequence
            // the CRC covered.
            const auto n =
                static_cast<std::size_t>(std::min<uint64_t>({chunk, bytes - off, pattern.size() - at}));
            if (!write_all(port, vexa::ByteSpan(pattern).subspan(at, n), stop)) return;
            off += n;
        }
    });
    std::vector<std::byte> in(65536);
    auto last = Clock::now();
    while (t.received < bytes && Clock::now() - last < std::chrono::seconds(3)) {
        std::size_t k = 0;
        // Never asks for more than is still due, so no extra bytes are counted.
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(in.size(), bytes - t.received));
        if (!port.read(vexa::MutableByteSpan(in).first(want), k)) break;
        if (k == 0) continue;
        t.crc_received = crc(t.crc_received, vexa::ByteSpan(in).first(k));
        t.received += k;
        last = Clock::now();
        {
            std::lock_guard lock(m);
            // Updated under the mutex so the writer's wait predicate cannot miss a notify.
            received = t.received;
        }
        room.notify_one();
    }
    // Ends at the last arrival, so the 3 s quiet tail is not counted against the rate.
    t.seconds = std::chrono::duration<double>(last - t0).count();
    {
        std::lock_guard lock(m);
        // Setting `stop` releases the wait, and `write_all` also gives up on a zero-byte write
        // once it is set.
        stop = true;
    }
    room.notify_one();
    writer.join();
    return t;
}

PortEcho::PortEcho(vexa::serial::Port& port)
{
    // The thread ends on `stop_`, on a failed read, or on a failed write.
    thread_ = std::thread([this, &port] {
        std::vector<std::byte> buf(65536);
        while (!stop_) {
            std::size_t n = 0;
            if (!port.read(buf, n)) return;
            if (n > 0 && !write_all(port, vexa::ByteSpan(buf).first(n), stop_)) return;
        }
    });
}

PortEcho::~PortEcho()
{
    // `stop_` is only checked between reads, so `join` waits for the thread's current read to
    // return.
    stop_ = true;
    thread_.join();
}

}  // namespace relaybench
