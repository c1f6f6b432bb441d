// What tracing costs the thread that relays: one Record() of a unit, against
// copying the same bytes once (the least any trace must do), in the same run.
// The writer thread writes to a file in the temporary folder meanwhile; the
// queue is large enough and the runs short enough that nothing is dropped
// (the "dropped" counter shows it), so the figure is the enqueue itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "linkrelay/trace/tracer.hpp"

namespace {

const linkrelay::TracePoint kPoint{linkrelay::TraceKind::datagram, linkrelay::TraceDirection::to_panel, 0x7F000002,
                                   0x7F000001, 5000, 40000};

// One tracer for all threads of a run.
std::unique_ptr<linkrelay::Tracer> g_tracer;
std::filesystem::path g_path;

void SetUp(const benchmark::State&)
{
    g_path = std::filesystem::temp_directory_path() / ("trace_bench_" + std::to_string(::getpid()) + ".pcapng");
    std::string error;
    g_tracer = linkrelay::OpenTracer(g_path, linkrelay::TraceRecorder::relay, "trace_bench", error,
                                     {std::size_t{160} << 20, std::size_t{1} << 18, 65535});
}

void TearDown(const benchmark::State&)
{
    g_tracer.reset();
    std::filesystem::remove(g_path);
}

void Record(benchmark::State& state)
{
    const vexa::Bytes unit(static_cast<std::size_t>(state.range(0)), std::byte{0x55});
    for (auto _ : state) g_tracer->Record(kPoint, unit);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * unit.size()));
    if (state.thread_index() == 0) state.counters["dropped"] = static_cast<double>(g_tracer->Dropped());
}
BENCHMARK(Record)->Arg(16)->Iterations(100000)->Threads(1)->Threads(2)->Setup(SetUp)->Teardown(TearDown);
BENCHMARK(Record)->Arg(1024)->Iterations(50000)->Threads(1)->Threads(2)->Setup(SetUp)->Teardown(TearDown);
BENCHMARK(Record)->Arg(8198)->Iterations(8000)->Threads(1)->Threads(2)->Setup(SetUp)->Teardown(TearDown);

void CopyBaseline(benchmark::State& state)
{
    const vexa::Bytes unit(static_cast<std::size_t>(state.range(0)), std::byte{0x55});
    vexa::Bytes copy(unit.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), unit.data(), unit.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * unit.size()));
}
BENCHMARK(CopyBaseline)->Arg(16)->Arg(1024)->Arg(8198);

}  // namespace

BENCHMARK_MAIN();
