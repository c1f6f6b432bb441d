// Frame building and parsing speed, and a 'W' to 'w' round trip through the
// panel stand-in's echo node on loopback.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "config.hpp"
#include "linkrelay/links/lan_link.hpp"
#include "linkrelay/protocol/frame_parser.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "linkrelay/protocol/panel_frames.hpp"
#include "server.hpp"

namespace {

// Tallies what the parser delivers: one per poll frame plus the payload length of each data frame,
// ignoring the other callbacks; bytes is never reset, so it only grows across iterations.
struct CountingHandler : linkrelay::FrameHandler {
    std::size_t bytes = 0;
    void OnPoll(uint8_t) override { ++bytes; }
    void OnConnectResult(uint16_t, uint8_t, uint8_t) override {}
    void OnDisconnectResult(uint16_t, uint8_t, uint8_t) override {}
    void OnDriverList(const std::vector<linkrelay::ListEntry>&) override {}
    void OnNodeList(uint8_t, const std::vector<linkrelay::ListEntry>&) override {}
    void OnData(uint8_t, uint8_t, vexa::ByteSpan data) override { bytes += data.size(); }
};

// Builds the largest data frame, kMaxBatch payload bytes into a kMaxDataFrame buffer; throughput
// is counted as the whole buffer size per iteration.
void BuildLargestData(benchmark::State& state)
{
    vexa::Bytes data(linkrelay::kMaxBatch, std::byte{0x55});
    vexa::Bytes out(linkrelay::kMaxDataFrame);
    for (auto _ : state) benchmark::DoNotOptimize(linkrelay::BuildData(out, 1, 2, data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BuildLargestData);

void ParseLargestData(benchmark::State& state)
{
    // The frame is built once, outside the timed loop, so only parsing is measured.
    const vexa::Bytes frame = linkrelay::MakeDataFromNode(1, 2, vexa::Bytes(linkrelay::kMaxBatch, std::byte{0x55}));
    CountingHandler h;
    for (auto _ : state) benchmark::DoNotOptimize(linkrelay::ParseFrames(frame, h));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(ParseLargestData);

void ParseSmallFramesAndGarbage(benchmark::State& state)
{
    vexa::Bytes buf;
    // Poll frames for node 7, each followed by one zero byte the parser has to step over, repeated
    // until the buffer holds at least 8000 bytes.
    while (buf.size() < 8000) {
        const vexa::Bytes p = linkrelay::MakePoll(7);
        buf.insert(buf.end(), p.begin(), p.end());
        buf.push_back(std::byte{0});
    }
    CountingHandler h;
    for (auto _ : state) benchmark::DoNotOptimize(linkrelay::ParseFrames(buf, h));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(ParseSmallFramesAndGarbage);

void EchoRoundTrip(benchmark::State& state)
{
    // Payload size of one echoed data frame, 16 or 8192 as registered below.
    const auto size = static_cast<std::size_t>(state.range(0));
    const uint32_t address = 0x7F0B0402;
    panelsim::PanelConfig config = panelsim::DefaultConfig();
    // Zero ports, with the command port the server actually listens on read back through
    // CommandPort() further down.
    config.command_port = 0;
    config.discovery_port = 0;
    config.poll_ms = 0;
    panelsim::Server server(config, address, vexa::SystemClock::instance());
    std::string error;
    if (!server.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::atomic<bool> stop{false};
    std::thread panel([&] {
        while (!stop) server.RunOnce(10);
    });
    vexa::net::EventLoop loop;
    linkrelay::LanLink link(loop, vexa::SystemClock::instance());
    link.SetCommandPort(server.CommandPort());
    vexa::Bytes out(linkrelay::kMaxDataFrame), in(linkrelay::kMaxDataFrame + 16);
    std::size_t n = 0;
    // The connect frame for node 1 is sent first and its reply awaited before any data, by
    // dispatching the event loop until Receive reports a frame.
    if (link.Connect(address)) {
        link.Send(vexa::ByteSpan(out).first(linkrelay::BuildConnect(out, 1, 1)), n);
        while (!link.Receive(in, n)) loop.dispatch(1);  // the 'c'
        const vexa::Bytes data(size, std::byte{'a'});
        // Built once; each iteration sends the same frame and spins the loop until the echo comes
        // back.
        const std::size_t frame = linkrelay::BuildData(out, 1, 1, data);
        for (auto _ : state) {
            link.Send(vexa::ByteSpan(out).first(frame), n);
            while (!link.Receive(in, n)) loop.dispatch(1);
        }
        // Only payload bytes count, not frame headers.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    } else {
        state.SkipWithError("no link");
    }
    stop = true;
    panel.join();
}
// Real time, because the work happens on the panel thread and over loopback sockets, not on the
// benchmark's own CPU time.
BENCHMARK(EchoRoundTrip)->Arg(16)->Arg(8192)->UseRealTime();

}  // namespace


BENCHMARK_MAIN();
