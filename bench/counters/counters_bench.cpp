// What the per-relay counters add to one 1-byte round trip on the engine
// thread, beside the frame work that round trip cannot do without.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "linkrelay/engine/relay_counters.hpp"
#include "linkrelay/protocol/frame_parser.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "linkrelay/protocol/panel_frames.hpp"
#include "vexa/clock.hpp"

namespace {

struct NoHandler : linkrelay::FrameHandler {
    std::size_t bytes = 0;
    void OnPoll(uint8_t) override {}
    void OnConnectResult(uint16_t, uint8_t, uint8_t) override {}
    void OnDisconnectResult(uint16_t, uint8_t, uint8_t) override {}
    void OnDriverList(const std::vector<linkrelay::ListEntry>&) override {}
    void OnNodeList(uint8_t, const std::vector<linkrelay::ListEntry>&) override {}
    void OnData(uint8_t, uint8_t, vexa::ByteSpan data) override { bytes += data.size(); }
};

// The counter calls of a round trip: a 'W' out, its 'w' back and written to
// the port, and the two passes that carry them publishing two relays.
void CountersOfOneRoundTrip(benchmark::State& state)
{
    auto counters = std::make_unique<linkrelay::RelayCounters>();
    const vexa::Clock& clock = vexa::SystemClock::instance();
    for (auto _ : state) {
        counters->to_panel(1, 1, clock);
        counters->frame_from_panel(1);
        counters->to_port(1, 1, clock);
        for (int pass = 0; pass < 2; ++pass) {
            counters->begin_publish();
            counters->publish(1, linkrelay::LinkState::online, 0);
            counters->publish(3, linkrelay::LinkState::online, 0);
            counters->end_publish();
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CountersOfOneRoundTrip);

// The baseline in the same run: building the 'W' and parsing the 'w' of that trip.
void FramesOfOneRoundTrip(benchmark::State& state)
{
    const std::array<std::byte, 1> data{std::byte{0x55}};
    std::array<std::byte, linkrelay::kMaxDataFrame> out{};
    const vexa::Bytes answer = linkrelay::MakeDataFromNode(1, 1, vexa::Bytes(1, std::byte{0x55}));
    NoHandler h;
    for (auto _ : state) {
        benchmark::DoNotOptimize(linkrelay::BuildData(out, 1, 1, data));
        benchmark::DoNotOptimize(linkrelay::ParseFrames(answer, h));
    }
}
BENCHMARK(FramesOfOneRoundTrip);

}  // namespace

BENCHMARK_MAIN();
