// A trace output into memory that can hold the writer thread inside a write,
// so a test fills the queue while the writer is busy.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "linkrelay/trace/tracer.hpp"

namespace linkrelay::trace_testing {

// Keeps what is written; can hold the writer inside a write until released.
class MemoryOutput final : public TraceOutput {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        vexa::Bytes bytes;
        int holds = 0;    // writes still to be held
        bool held = false;
        bool fail = false;
        int writes = 0;
        std::size_t largest = 0;  // the longest single write
    };
    explicit MemoryOutput(State& s) : s_(s) {}
    bool Write(vexa::ByteSpan bytes) override
    {
        std::unique_lock lock(s_.mutex);
        if (s_.fail) return false;
        s_.bytes.insert(s_.bytes.end(), bytes.begin(), bytes.end());
        ++s_.writes;
        s_.largest = std::max(s_.largest, bytes.size());
        if (s_.holds > 0) {
            s_.held = true;
            s_.changed.notify_all();
            s_.changed.wait(lock, [this] { return !s_.held; });
            --s_.holds;
        }
        return true;
    }

private:
    State& s_;
};

inline void WaitHeld(MemoryOutput::State& s)
{
    std::unique_lock lock(s.mutex);
    ASSERT_TRUE(s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return s.held; }));
}

inline void Release(MemoryOutput::State& s)
{
    std::lock_guard lock(s.mutex);
    s.held = false;
    s.changed.notify_all();
}

}  // namespace linkrelay::trace_testing
