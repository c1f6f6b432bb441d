// A whole dump of a large controller image (plcsim --make-image --scale N)
// through the panel runtime program, panelhost, against the controller
// stand-in with no added delay: requests per second, the dump's wall time and
// the ratio of requests sent to the minimum the block rules allow (counted
// from the image). The stand-in counts the requests and times them from the
// first to the last that was no status check.
//
// Baseline, in the same run: the stand-in's own rate, the same number of
// requests sent one after another over one loopback connection by a client
// that does nothing else. The dump's rate beside it shows what the module and
// the runtime cost on top of the link.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "dump_oracle.h"
#include "image.h"
#include "ladder_bench.h"
#include "plcsim_process.h"

namespace fs = std::filesystem;

namespace {

using namespace ladderbench;

fs::path g_work;

struct Prepared {
    fs::path image;
    uint64_t minimum = 0;
    bool ok = false;
};

// The image of a scale, made once, and the fewest requests its dump needs.
const Prepared& prepare(unsigned scale)
{
    static std::map<unsigned, Prepared> cache;
    Prepared& p = cache[scale];
    if (p.ok) return p;
    p.image = g_work / ("img" + std::to_string(scale));
    plcsim::Image image;
    std::string error;
    p.ok = make_image(p.image, scale) && plcsim::LoadImage(p.image, image, error);
    if (p.ok) p.minimum = dumptest::Oracle(image).Count();
    return p;
}

std::string script()
{
    const fs::path base = fs::path(VEXA_SOURCE_DIR) / "LadderTrans/Drivers/ZOR_ZEVO/tests/scripts";
    const fs::path out = g_work / "dump.phs";
    std::ifstream in(base / "dump.phs");
    std::ofstream(out) << std::string(std::istreambuf_iterator<char>(in), {}) << "expect \"\"Dump\" was completed.\"\n";
    return "--settings " + (base / "drivers.ini").string() + " --script " + out.string();
}

void BM_DumpThroughPanelhost(benchmark::State& state)
{
    const Prepared& prepared = prepare(static_cast<unsigned>(state.range(0)));
    if (!prepared.ok) {
        state.SkipWithError("cannot make the image");
        return;
    }
    uint64_t sent = 0;
    double busy = 0, process = 0;
    for (auto _ : state) {
        const fs::path cf = g_work / "cf";
        fs::remove_all(cf);
        fs::create_directories(cf / "DUMP1");
        plcsim::PlcProcess plc;
        std::string error;
        if (!plc.Start((bin_dir() / "plcsim").string(), {"--image", prepared.image.string()}, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const std::string cmd = "QT_QPA_PLATFORM=offscreen " + (bin_dir() / "panelhost").string() + " --module " +
                                (bin_dir() / "ladder_mp.so").string() + " --cf " + cf.string() + " --usb " +
                                cf.string() + " --plc " + plc.endpoint() + " " + script() + " >" +
                                (g_work / "panelhost.txt").string() + " 2>&1";
        const auto t0 = Clock::now();
        const int rc = std::system(cmd.c_str());
        process += std::chrono::duration<double>(Clock::now() - t0).count();
        uint64_t requests = 0, checks = 0;
        double ms = 0;
        if (rc != 0 || !plc.Stop(requests, checks, &ms)) {
            state.SkipWithError("the dump did not complete (see panelhost.txt in the work folder)");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        sent += requests - checks;
        busy += ms;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["requests"] = static_cast<double>(sent) / n;
    state.counters["minimum"] = static_cast<double>(prepared.minimum);
    state.counters["sent_per_minimum"] = static_cast<double>(sent) / n / static_cast<double>(prepared.minimum);
    state.counters["requests_per_s"] = static_cast<double>(sent) / (busy / 1000.0);
    state.counters["panelhost_wall_s"] = process / n;  // start-up, menu and logon included
}

// The baseline: the stand-in answering one request after another, straight
// over loopback. Each request reads "$PCDEF" (a reply of a full block).
void BM_StandInAlone(benchmark::State& state)
{
    const Prepared& prepared = prepare(static_cast<unsigned>(state.range(0)));
    if (!prepared.ok) {
        state.SkipWithError("cannot make the image");
        return;
    }
    plcsim::PlcProcess plc;
    std::string error;
    if (!plc.Start((bin_dir() / "plcsim").string(), {"--image", prepared.image.string()}, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const uint8_t frame[] = {16, 0, 0x10, 0, 7, 0x15, '$', 'P', 'C', 'D', 'E', 'F', 0, 0, 0, 0, 0, 0};
    SendOneAfterAnother(state, plc, frame, prepared.minimum, false, false, "the stand-in stopped answering");
}

}  // namespace

int main(int argc, char** argv)
{
    return Main(argc, argv, "/tmp/vexa-dump-bench-XXXXXX", g_work, "DumpThroughPanelhost", BM_DumpThroughPanelhost,
                BM_StandInAlone);
}
