// The user-interface side of the engines for tests: the synchronous request
// with its time-out and cancel, and the completion queue it waits on.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "linkrelay/relay_service.hpp"
#include "vexa/clock.hpp"

namespace linkrelay::testing {

// A clock tests move by hand while other threads read it.
class SharedClock final : public vexa::Clock {
public:
    explicit SharedClock(uint32_t start = 5000) : now_(start) {}
    uint32_t now_ms() const override { return now_.load(); }
    vexa::LocalTime local_time() const override { return {}; }
    void advance(uint32_t ms) { now_ += ms; }

private:
    std::atomic<uint32_t> now_;
};

class Requester final : public CompletionSink, public EventPump {
public:
    // `clock` times the requests; `on_wait` runs at every turn of a wait (a test moving that clock).
    explicit Requester(RelayService& service, const vexa::Clock& clock = vexa::SystemClock::instance(),
                       std::function<void()> on_wait = {})
        : service_(service), clock_(clock), on_wait_(std::move(on_wait))
    {
    }

    void complete(EngineRequest* request) override
    {
        std::lock_guard<std::mutex> g(lock_);
        completions_.push_back(request);
    }

    // The relays the engines ended by themselves, as "usb com result" or "lan com result".
    void relay_ended(bool usb, uint8_t com, uint16_t result) override
    {
        std::lock_guard<std::mutex> g(lock_);
        ended_.push_back(std::string(usb ? "usb " : "lan ") + std::to_string(com) + " " + std::to_string(result));
    }
    std::vector<std::string> ended()
    {
        std::lock_guard<std::mutex> g(lock_);
        return ended_;
    }

    void pump(uint32_t max_ms) override
    {
        drain();
        vexa::sleep_ms(max_ms);
        drain();
    }

    uint16_t submit(void* parameter, uint32_t address, uint16_t type, LinkKind kind, uint32_t timeout_ms)
    {
        uint16_t result = 0;
        uint8_t done = 0;
        EngineRequest req;
        req.parameter = parameter;
        req.address = address;
        req.type = type;
        req.sequence = ++sequence_;
        req.link_kind = static_cast<uint8_t>(kind);
        req.result = &result;
        req.done = &done;
        const uint16_t queued = service_.queue(req);
        if (queued != RESULT_OK) return queued;
        const uint32_t start = clock_.now_ms();
        while (done == 0) {
            if (timeout_ms != 0 && vexa::ticks_between(start, clock_.now_ms()) > timeout_ms) {
                service_.cancel(req.link_kind, req.sequence);
                std::lock_guard<std::mutex> g(lock_);
                completions_.erase(std::remove(completions_.begin(), completions_.end(), &req), completions_.end());
                return RESULT_TIMEOUT;
            }
            if (on_wait_) on_wait_();
            pump(1);
        }
        return result;
    }

private:
    void drain()
    {
        std::lock_guard<std::mutex> g(lock_);
        for (EngineRequest* r : completions_) *r->done = 1;
        completions_.clear();
    }

    RelayService& service_;
    const vexa::Clock& clock_;
    std::function<void()> on_wait_;
    std::mutex lock_;
    std::deque<EngineRequest*> completions_;
    std::vector<std::string> ended_;
    uint16_t sequence_ = 0;
};

}  // namespace linkrelay::testing
