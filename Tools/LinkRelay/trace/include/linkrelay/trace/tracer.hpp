// A traffic trace written as a pcapng file. Record() is the whole cost on
// the relaying threads: one bounded enqueue. A writer thread turns the queued
// records into blocks and writes them; records that find the queue full are
// dropped, counted, and the count is written into the file as comments.
// The writer sleeps while nothing is queued and writes a record within its
// period, so a relay that dies leaves a capture that ends that much early.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "linkrelay/trace/trace_hook.hpp"
#include "linkrelay/trace/trace_queue.hpp"
#include "linkrelay/trace/trace_record.hpp"

namespace linkrelay {

// Where the blocks go; used by the writer thread only.
class TraceOutput {
public:
    virtual ~TraceOutput() = default;
    virtual bool Write(vexa::ByteSpan bytes) = 0;
};

// Creates or truncates the file; null with a reason when it cannot.
std::unique_ptr<TraceOutput> OpenTraceFile(const std::filesystem::path& path, std::string& error);

// Nanoseconds since the Unix epoch.
uint64_t TraceTimeNow();

class Tracer final : public TraceHook {
public:
    // Writes the section header at once and starts the writer thread.
    // `application` names the recording program in the file.
    Tracer(std::unique_ptr<TraceOutput> output, TraceRecorder recorder, std::string application,
           const TraceLimits& limits = {}, TraceQueue::NowFn now = &TraceTimeNow);
    ~Tracer() override;
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    void Record(const TracePoint& point, vexa::ByteSpan bytes) noexcept override;

    // Writes what is queued and a closing note with the counts, ends the writer
    // and lets go of the output and the queue's buffers. Later records are
    // ignored. False when a write to the output failed.
    bool Close();

    uint64_t Dropped() const { return queue_.Dropped(); }
    uint64_t Written() const { return written_; }

private:
    void Run();
    void Drain();
    uint32_t InterfaceFor(const TracePoint& point, vexa::ByteBuilder& out);
    void AppendRecord(vexa::ByteBuilder& out, const TraceEntry& entry, vexa::ByteSpan bytes, std::string_view comment);
    void AppendNote(vexa::ByteBuilder& out, const std::string& text);
    void Emit(vexa::ByteBuilder& out);

    std::unique_ptr<TraceOutput> output_;
    const TraceRecorder recorder_;
    const TraceQueue::NowFn now_;
    TraceQueue queue_;
    std::map<TraceInterface, uint32_t> interfaces_;  // writer thread only
    std::vector<TraceEntry> batch_;
    vexa::Bytes scratch_;
    vexa::ByteBuilder block_;  // what the writer has encoded and not yet written; its memory is kept
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> written_{0};
    bool failed_ = false;
    bool closed_ = false;
    std::thread writer_;
};

// Opens `path` and starts a tracer on it; null with a reason when the file
// cannot be written.
std::unique_ptr<Tracer> OpenTracer(const std::filesystem::path& path, TraceRecorder recorder,
                                   std::string application, std::string& error, const TraceLimits& limits = {});

}  // namespace linkrelay
