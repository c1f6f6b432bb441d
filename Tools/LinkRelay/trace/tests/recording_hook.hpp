// A trace hook that keeps what it is told, for tests of the code that reports.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "linkrelay/trace/trace_hook.hpp"

namespace linkrelay::trace_testing {

// Each Record call is copied into entries_ under mutex_, so reporting threads may call it
// concurrently while the test takes snapshots.
class RecordingHook final : public TraceHook {
public:
    struct Entry {
        TracePoint point;
        vexa::Bytes bytes;
        std::string text() const { return std::string(vexa::as_chars(bytes)); }
    };

    void Record(const TracePoint& point, vexa::ByteSpan bytes) noexcept override
    {
        std::lock_guard lock(mutex_);
        // The bytes are copied into the entry, so the caller may reuse its buffer once Record
        // returns.
        entries_.push_back({point, vexa::Bytes(bytes.begin(), bytes.end())});
    }
    std::vector<Entry> Entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Filters a copy made by Entries, so the lock is held only while copying, not while filtering.
    std::vector<Entry> Of(TraceKind kind) const
    {
        std::vector<Entry> out;
        for (const Entry& e : Entries())
            if (e.point.kind == kind) out.push_back(e);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace linkrelay::trace_testing
