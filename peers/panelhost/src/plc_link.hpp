// The runtime stand-in's controller connection: one TCP connection on
// loopback, each request and reply framed as a 16-bit little-endian length and
// the payload. Exchanges run on the link's own thread, one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vexa/unique_fd.hpp"

namespace panelhost {

// Frames a payload: length (LE16) and bytes; empty when it does not fit.
std::vector<uint8_t> encodeFrame(const std::vector<uint8_t>& payload);

struct Endpoint {
    std::string host;
    uint16_t port = 0;
};
// "HOST:PORT" with a numeric IPv4 host or "localhost".
std::optional<Endpoint> parseEndpoint(const std::string& text);

class PlcLink {
public:
    using Done = std::function<void(uint32_t result, const std::vector<uint8_t>& reply)>;
    using Note = std::function<void(const std::string& line)>;

    // No endpoint: every exchange ends in a connection error. `note` hears of
    // each new connection (on the link's thread).
    PlcLink(std::optional<Endpoint> endpoint, int timeoutMs, std::size_t maxReply, Note note = {});
    ~PlcLink();
    PlcLink(const PlcLink&) = delete;
    PlcLink& operator=(const PlcLink&) = delete;

    // Queues one exchange; `done` runs on the link's thread.
    void submit(std::vector<uint8_t> request, Done done);
    // Waits until no exchange is queued or running.
    void drain();

private:
    void run();
    uint32_t exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply);
    bool connectNow();
    void disconnect();

    std::optional<Endpoint> endpoint_;
    int timeoutMs_;
    std::size_t maxReply_;
    Note note_;
    vexa::UniqueFd fd_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::pair<std::vector<uint8_t>, Done>> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::atomic<std::size_t> queued_{0};  // read without the lock while looking for the next job
    std::thread thread_;
};

}  // namespace panelhost
