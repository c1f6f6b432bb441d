/*
 * Lets tracing be started and stopped while other threads keep calling Record. The current tracer
 * is an atomic pointer, stored with release and loaded with acquire. Stop closes a tracer without
 * destroying it, because Start keeps each opened tracer owned in tracers_.
 */
#include "linkrelay/trace/trace_switch.hpp"

namespace linkrelay {

void TraceSwitch::Record(const TracePoint& point, vexa::ByteSpan bytes) noexcept
{
    if (Tracer* t = current_.load(std::memory_order_acquire)) t->Record(point, bytes);
}

bool TraceSwitch::Start(const std::filesystem::path& path, std::string& error)
{
    Stop();
    std::unique_ptr<Tracer> t = OpenTracer(path, TraceRecorder::relay, application_, error);
    if (!t) return false;
    current_.store(t.get(), std::memory_order_release);
    tracers_.push_back(std::move(t));
    return true;
}

bool TraceSwitch::Stop()
{
    Tracer* t = current_.exchange(nullptr);
    // True when nothing was running.
    return t == nullptr || t->Close();
}

}  // namespace linkrelay
