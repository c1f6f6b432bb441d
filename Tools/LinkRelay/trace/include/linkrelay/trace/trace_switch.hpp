// A trace hook that can be pointed at a new capture, or at none, while the
// engines keep reporting to it: what the window's Option menu turns on and off.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "linkrelay/trace/tracer.hpp"

namespace linkrelay {

class TraceSwitch final : public TraceHook {
public:
    explicit TraceSwitch(std::string application) : application_(std::move(application)) {}
    ~TraceSwitch() override { Stop(); }
    TraceSwitch(const TraceSwitch&) = delete;
    TraceSwitch& operator=(const TraceSwitch&) = delete;

    // Any thread; one atomic load while no capture runs.
    void Record(const TracePoint& point, vexa::ByteSpan bytes) noexcept override;

    // One thread (the window's) from here on.
    // Ends the current capture and starts one into `path`; false with the reason.
    bool Start(const std::filesystem::path& path, std::string& error);
    // Completes the current capture's file. False when writing it failed.
    bool Stop();
    bool Active() const { return current_.load() != nullptr; }

private:
    const std::string application_;
    std::atomic<Tracer*> current_{nullptr};
    // A report may still be on its way into a capture just stopped, so a closed
    // tracer (which refuses it, holding no buffers or file) lives as long as the switch.
    std::vector<std::unique_ptr<Tracer>> tracers_;
};

}  // namespace linkrelay
