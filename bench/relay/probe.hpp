// What a user's program sees on its serial port: round trips through an echo,
// and a long transfer checked end to end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "vexa/serial.hpp"

namespace relaybench {

struct Spread {
    // Of a sample already sorted.
    static Spread of(const std::vector<double>& sorted, unsigned lost);
    double p50_us = 0;
    double p99_us = 0;
    std::size_t count = 0;
    unsigned lost = 0;  // no whole echo within 5 s, or a changed one
};

// Round trips of one message size on one port, timed one by one.
class RoundTrips {
public:
    RoundTrips(vexa::serial::Port& port, std::size_t size) : port_(port), size_(size) {}
    void run(unsigned n);
    Spread spread() const;
    // Each round trip's time, in µs, in the order they ran.
    const std::vector<double>& samples() const { return us_; }
    unsigned lost() const { return lost_; }

private:
    vexa::serial::Port& port_;
    std::size_t size_;
    std::vector<double> us_;
    unsigned lost_ = 0;
    unsigned seq_ = 0;
};

struct Transfer {
    double seconds = 0;
    uint64_t sent = 0;
    uint64_t received = 0;
    uint32_t crc_sent = 0;
    uint32_t crc_received = 0;
    bool intact() const { return received == sent && crc_received == crc_sent; }
    double mib_per_s() const { return seconds > 0 ? static_cast<double>(received) / 1048576.0 / seconds : 0; }
};

// `bytes` written to `port` while its echo is read back, CRC-32 on both sides,
// with at most `window` bytes on their way (links without flow control lose
// what overruns them). Ends when all came back or nothing came for 3 s.
Transfer transfer(vexa::serial::Port& port, uint64_t bytes, std::size_t window);

// Sends back what arrives on a port, on a thread of its own.
class PortEcho {
public:
    explicit PortEcho(vexa::serial::Port& port);
    ~PortEcho();
    PortEcho(const PortEcho&) = delete;
    PortEcho& operator=(const PortEcho&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace relaybench
