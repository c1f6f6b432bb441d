// A whole load of a large tree through the panel runtime program, panelhost:
// a controller image (plcsim --make-image --scale N) dumped through panelhost,
// then loaded into a stand-in holding only the same "$PCDEF" and "$USERMNG",
// with "Yes" to every question. Reported: the ratio of requests sent to the
// minimum the block rules allow (counted from the tree), and the load's wall
// time and requests per second from the CPU's STOP to its RUN, as the
// stand-in counts and times them (the logon typed before is left out; the
// flash save and run questions, answered at once, are in).
//
// Baseline, in the same run: the stand-in's own rate for the same number of
// full source file blocks written one after another over one loopback
// connection by a client that does nothing else. The load's rate beside it
// shows what the module and the runtime cost on top of the link.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "image.h"
#include "ladder_bench.h"
#include "load_oracle.h"
#include "plcsim_process.h"

namespace fs = std::filesystem;

namespace {

using namespace ladderbench;

const fs::path kScripts = fs::path(VEXA_SOURCE_DIR) / "LadderTrans/Drivers/ZOR_ZEVO/tests/scripts";

fs::path g_work;

// panelhost on a script from the module's tests (with `ending` after it), the
// CF card at `cf`, against `plc`; true when the script ran to its end.
bool run_panelhost(const std::string& script, const std::string& ending, const fs::path& cf,
                   const plcsim::PlcProcess& plc, double* seconds = nullptr)
{
    const fs::path file = g_work / script;
    std::ifstream in(kScripts / script);
    std::ofstream(file) << std::string(std::istreambuf_iterator<char>(in), {}) << ending;
    const std::string cmd = "QT_QPA_PLATFORM=offscreen " + (bin_dir() / "panelhost").string() + " --module " +
                            (bin_dir() / "ladder_mp.so").string() + " --cf " + cf.string() + " --usb " +
                            cf.string() + " --plc " + plc.endpoint() + " --settings " +
                            (kScripts / "drivers.ini").string() + " --script " + file.string() + " --shots " +
                            g_work.string() + " >" +
                            (g_work / "panelhost.txt").string() + " 2>&1";
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return rc == 0;
}

struct Prepared {
    fs::path tree;   // the card holding the dumped tree (as its only folder)
    fs::path fresh;  // a controller with only "$PCDEF" and "$USERMNG"
    uint64_t minimum = 0;
    bool ok = false;
};

// The tree of a scale, dumped once, and the fewest requests its load needs.
const Prepared& prepare(unsigned scale)
{
    static std::map<unsigned, Prepared> cache;
    Prepared& p = cache[scale];
    if (p.ok) return p;
    const fs::path image = g_work / ("img" + std::to_string(scale));
    p.tree = g_work / ("card" + std::to_string(scale));
    p.fresh = g_work / ("fresh" + std::to_string(scale));
    if (!make_image(image, scale)) return p;
    fs::create_directories(p.tree / "DUMP1");
    {
        plcsim::PlcProcess plc;
        std::string error;
        if (!plc.Start((bin_dir() / "plcsim").string(), {"--image", image.string()}, error) ||
            !run_panelhost("dump.phs", "expect \"\"Dump\" was completed.\"\n", p.tree, plc))
            return p;
    }
    fs::create_directories(p.fresh / "PRG/TDEF");
    for (const char* name : {"$PCDEF", "$USERMNG"})
        fs::copy_file(image / "PRG/TDEF" / name, p.fresh / "PRG/TDEF" / name, fs::copy_options::overwrite_existing);
    plcsim::Image controller;
    std::string error;
    if (!plcsim::LoadImage(p.fresh, controller, error)) return p;
    const loadtest::LoadOracle oracle(p.tree / "DUMP1", controller, true);
    // The stand-in counts the load's two CPU checks with the status checks.
    p.minimum = oracle.Count() - 2;
    p.ok = oracle.ok();
    return p;
}

// The prepared tree of the benchmark's scale, and a controller holding only
// its definition and users; null (the benchmark skipped) when either failed.
const Prepared* start(benchmark::State& state, plcsim::PlcProcess& plc)
{
    const Prepared& prepared = prepare(static_cast<unsigned>(state.range(0)));
    std::string error = "cannot make and dump the image (see panelhost.txt in the work folder)";
    if (prepared.ok && plc.Start((bin_dir() / "plcsim").string(), {"--image", prepared.fresh.string()}, error))
        return &prepared;
    state.SkipWithError(error.c_str());
    return nullptr;
}

void BM_LoadThroughPanelhost(benchmark::State& state)
{
    uint64_t sent = 0, inWindow = 0;
    double busy = 0, process = 0;
    uint64_t minimum = 0;
    for (auto _ : state) {
        plcsim::PlcProcess plc;
        const Prepared* prepared = start(state, plc);
        if (!prepared) return;
        minimum = prepared->minimum;
        double seconds = 0;
        const bool ran = run_panelhost("load.phs", "", prepared->tree, plc, &seconds);
        process += seconds;
        uint64_t requests = 0, checks = 0;
        plcsim::PlcProcess::ControlSpan window;
        if (!ran || !plc.Stop(requests, checks, nullptr, &window) || window.requests == 0) {
            state.SkipWithError("the load did not complete (see panelhost.txt in the work folder)");
            return;
        }
        state.SetIterationTime(window.ms / 1000.0);
        sent += requests - checks;
        inWindow += window.requests;
        busy += window.ms;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["requests"] = static_cast<double>(sent) / n;
    state.counters["minimum"] = static_cast<double>(minimum);
    state.counters["sent_per_minimum"] = static_cast<double>(sent) / n / static_cast<double>(minimum);
    state.counters["requests_per_s"] = static_cast<double>(inWindow) / (busy / 1000.0);
    state.counters["load_wall_s"] = busy / 1000.0 / n;          // STOP to RUN
    state.counters["panelhost_wall_s"] = process / n;          // start-up, menu, logon and questions included
}

// The baseline: the stand-in taking full source blocks one after another,
// straight over loopback (each a whole one-block file "$BENCH").
void BM_StandInAlone(benchmark::State& state)
{
    plcsim::PlcProcess plc;
    const Prepared* started = start(state, plc);
    if (!started) return;
    const Prepared& prepared = *started;
    // Length, then p[]: source file write, block 0, file type 3, "$BENCH",
    // size 1792 (low 16 bits), write flag 1, then 1792 data bytes.
    std::vector<uint8_t> frame(2 + 16 + 1792, 0x5A);
    const uint8_t head[] = {0x10, 0x07, 0x11, 0, 7, 0x13, '$', 'B', 'E', 'N', 'C', 'H', 0, 0, 0x00, 0x07, 1, 0};
    std::copy(std::begin(head), std::end(head), frame.begin());
    SendOneAfterAnother(state, plc, frame, prepared.minimum, true, true,
                        "the stand-in stopped answering or refused the block");
}

}  // namespace

int main(int argc, char** argv)
{
    return Main(argc, argv, "/tmp/vexa-load-bench-XXXXXX", g_work, "LoadThroughPanelhost", BM_LoadThroughPanelhost,
                BM_StandInAlone);
}
