// Whole-process relay benchmark: a user's program on a virtual COM port talks
// through `linkrelay run` to a panel stand-in's echo node, over Ethernet (UDP)
// and over USB, side by side with socat bridging a pty to a plain UDP echo in
// the same run. Also the virtual COM bus pair alone against a socat pty pair,
// and the CPU LinkRelay uses with two live relays and no traffic.
//
// bench/relay/run.sh builds a release and runs it; loopback only; needs socat.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "counters_cost.hpp"
#include "crowd.hpp"
#include "measure.hpp"
#include "stage.hpp"
#include "vexa/clock.hpp"

namespace {

using relaybench::measure_idle;
using relaybench::measure_round_trips;
using relaybench::measure_transfers;
using relaybench::Path;
using relaybench::Stage;

constexpr unsigned kPairWindowKib = 8;
// socat's ptys take numbers above every bus port's (64 pairs: COM1 to COM128).
constexpr unsigned kSocatUdpCom = 201;
constexpr unsigned kSocatPairCom = 221;

struct Options {
    unsigned round_trips = 2000;
    unsigned mib = 16;
    unsigned window_kib = 64;
    unsigned idle_s = 10;
    // A 'W' over USB waits for the panel's next poll. The panel stand-in lets a host go
    // that misses 5 polls: at 10 ms a loaded machine does that often (50 ms off the
    // CPU), at 20 ms only when it keeps the relay waiting 100 ms; the table counts the relinks.
    unsigned usb_poll_ms = 20;
    bool ethernet = true;
    bool usb = true;
    bool pair = true;
    bool keep = false;
    bool counters = false;
    unsigned rounds = 4;
    bool traced = true;
    unsigned relays = 64;  // 0: no many-relays run
};

const char kUsage[] =
    "usage: relay_bench [--round-trips N] [--mib N] [--window-kib N] [--idle-s N]\n"
    "                   [--usb-poll-ms N] [--relays N] [--no-ethernet] [--no-usb] [--no-pair]\n"
    "                   [--no-trace] [--no-crowd] [--keep-root]\n"
    "       relay_bench --counters [--rounds N] [--round-trips N] [--mib N] [--window-kib N]\n"
    "Round trips of 1 and 64 bytes (default 2000 each), an N MiB echo transfer (16)\n"
    "with at most N KiB on the way (64), and LinkRelay's CPU over N s without\n"
    "traffic (10): LinkRelay over Ethernet and over USB (the panel polling every\n"
    "N ms, 20), beside socat bridging a pty to a UDP echo and beside the bus with\n"
    "socat in LinkRelay's place; then the virtual COM bus pair beside a socat pty\n"
    "pair. Over Ethernet also: the path again with its capture on (--no-trace skips),\n"
    "and N relays on one host (64 at most, 64), one busy and then all busy\n"
    "(--no-crowd skips). Loopback only; needs socat. --keep-root leaves the private\n"
    "machine root, with every program's output, in place.\n"
    "--counters: LinkRelay over Ethernet with its per-relay counters and without\n"
    "(linkrelay-uncounted), taking turns N times each (4), side by side.\n";

// 0 to go on, else the exit code.
int parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](unsigned& out) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || v == 0 || v > 1000000) return false;
            out = static_cast<unsigned>(v);
            return true;
        };
        if (a == "--round-trips"   ? number(o.round_trips)
            : a == "--mib"         ? number(o.mib)
            : a == "--window-kib"  ? number(o.window_kib)
            : a == "--idle-s"      ? number(o.idle_s)
            : a == "--usb-poll-ms" ? number(o.usb_poll_ms)
            : a == "--rounds"      ? number(o.rounds)
            : a == "--relays"      ? number(o.relays) && o.relays <= 64
                                   : false)
            continue;
        if (a == "--keep-root") {
            o.keep = true;
            continue;
        }
        if (a == "--counters") {
            o.counters = true;
            continue;
        }
        if (a == "--no-trace" || a == "--no-crowd") {
            if (a == "--no-trace")
                o.traced = false;
            else
                o.relays = 0;
            continue;
        }
        if (a == "--no-ethernet" || a == "--no-usb" || a == "--no-pair") {
            (a == "--no-ethernet" ? o.ethernet : a == "--no-usb" ? o.usb : o.pair) = false;
            continue;
        }
        std::fputs(kUsage, a == "--help" ? stdout : stderr);
        return a == "--help" ? -1 : 2;
    }
    return 0;
}

void step(const char* what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "relay_bench: %s\n", why.c_str());
    return 1;
}

// The bus pair alone: COM5 -> COM6, where an echo answers, against a socat pty pair.
bool measure_pairs(Stage& stage, const Options& opt, Path& bus, Path& socat)
{
    if (!stage.start_socat_pair(kSocatPairCom, kSocatPairCom + 1)) return false;
    socat.parts = {{"socat", stage.socat_pair_pid()}};
    auto bus_near = Stage::open_port(5);
    auto bus_far = Stage::open_port(6);
    auto socat_near = Stage::open_port(kSocatPairCom);
    auto socat_far = Stage::open_port(kSocatPairCom + 1);
    if (!bus_near || !bus_far || !socat_near || !socat_far) return false;
    bus.port = bus_near.get();
    socat.port = socat_near.get();
    vexa::sleep_ms(200);  // the bus sees both opens
    relaybench::PortEcho bus_echo(*bus_far), socat_echo(*socat_far);
    step("pairs: round trips...");
    measure_round_trips({&bus, &socat}, opt.round_trips);
    // socat stalls when an echo loop holds more than its ptys buffer (it blocks
    // writing one side while the other fills): the pairs move in small windows.
    step(("pairs: transfers in " + std::to_string(kPairWindowKib) + " KiB windows...").c_str());
    measure_transfers({&bus, &socat}, opt.mib, kPairWindowKib);
    bus.port = socat.port = nullptr;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (const int code = parse(argc, argv, opt); code != 0) return code < 0 ? 0 : code;
    std::printf("relay_bench: %u round trips per size, %u MiB in %u KiB windows, %u s idle; %ld CPUs, load %s\n",
                opt.round_trips, opt.mib, opt.window_kib, opt.idle_s, sysconf(_SC_NPROCESSORS_ONLN),
                relaybench::load_average().c_str());
    std::fflush(stdout);

    Stage stage(std::filesystem::read_symlink("/proc/self/exe").parent_path());
    if (opt.keep) {
        stage.keep_root();
        std::printf("machine root: %s\n", stage.root().c_str());
    }
    if (!stage.error().empty() || !stage.install_ports(4)) return fail(stage.error());
    // Loopback addresses of our own: other runs and tests use theirs.
    const uint32_t net = 0x7F580000u | (20u + static_cast<uint32_t>(getpid()) % 200u) << 8;
    const uint32_t panel = net | 2u;
    if (opt.counters) {
        if (relaybench::measure_counters_cost(stage, panel, {opt.round_trips, opt.mib, opt.window_kib, opt.rounds}))
            return 0;
        return stage.error().empty() ? 1 : fail(stage.error());
    }

    relaybench::UdpEcho echo;
    if (!echo.start(net | 3u)) return fail("cannot bind the UDP echo");
    if (!stage.start_socat_udp(kSocatUdpCom, echo.endpoint())) return fail(stage.error());
    // Open for the whole run: socat ends when its pty is closed.
    const auto socat_port = Stage::open_port(kSocatUdpCom);
    if (!socat_port) return fail("socat's pty did not open");
    // The bus with socat in LinkRelay's place: what the bus costs, apart from the engine.
    if (!stage.start_socat_port(8, echo.endpoint())) return fail(stage.error());
    auto bridge_port = Stage::open_port(7);
    if (!bridge_port) return fail("COM7 did not open");

    std::vector<Path> rows;   // each relay path and its baseline
    std::vector<Path> extra;  // where the time goes
    Path bus_idle{"vcpbus", nullptr, {}, stage.bus_pid()};
    for (bool usb : {false, true}) {
        if (!(usb ? opt.usb : opt.ethernet)) continue;
        const std::string kind = usb ? "USB" : "Ethernet";
        if (!stage.start_panel(panel, usb, usb ? opt.usb_poll_ms : 1000)) return fail(stage.error());
        const uint32_t address = usb ? 0 : panel;
        if (!stage.start_relay({{0, usb, address, 1, 1}, {1, usb, address, 1, 2}})) return fail(stage.error());
        auto first = Stage::open_port(1);
        auto second = Stage::open_port(3);  // the other relay: live, no traffic
        if (!first || !second) return fail("a user-side port did not open");
        const std::string name =
            "LinkRelay " + kind + (usb ? " (poll " + std::to_string(opt.usb_poll_ms) + " ms)" : std::string());
        Path ours{name,
                  first.get(),
                  {{"linkrelay", stage.relay_pid()},
                   {"vcpbus", stage.bus_pid()},
                   {"panelsim", stage.panel_pid(), false}},
                  stage.relay_pid()};
        Path base{"socat pty-UDP (same run)",
                  socat_port.get(),
                  {{"socat", stage.socat_udp_pid()}},
                  stage.socat_udp_pid()};
        Path bridge{"vcpbus + socat-UDP (same run)",
                    bridge_port.get(),
                    {{"socat", stage.socat_port_pid()}, {"vcpbus", stage.bus_pid()}},
                    0};
        std::vector<Path*> paths = {&ours, &base};
        if (!usb) paths.push_back(&bridge);
        step((kind + ": round trips...").c_str());
        measure_round_trips(paths, opt.round_trips);
        step((kind + ": transfers...").c_str());
        measure_transfers(paths, opt.mib, opt.window_kib);
        // A lost round trip beside a relink is the panel letting go of a relay
        // the machine kept off the CPU for 5 polls, not bytes lost on the way.
        ours.relinks = stage.relinks(1);
        step((kind + ": CPU without traffic...").c_str());
        measure_idle({&ours, &base, &bus_idle}, opt.idle_s);
        ours.port = base.port = nullptr;
        first.reset();
        second.reset();
        if (!stage.stop_relay()) std::printf("  linkrelay did not end within 5 s of SIGTERM\n");
        rows.push_back(std::move(ours));
        rows.push_back(std::move(base));
        if (!usb) extra.push_back(std::move(bridge));
        if (bus_idle.idle_pct) std::printf("  vcpbus over the same time: %.3f%% of a core\n", *bus_idle.idle_pct);
    }

    const relaybench::RunShape shape{opt.round_trips, opt.mib, opt.window_kib, opt.idle_s};
    const Path socat_base{"socat pty-UDP (same run)", socat_port.get(), {{"socat", stage.socat_udp_pid()}},
                          stage.socat_udp_pid()};
    const bool traced = opt.traced && opt.ethernet;
    if (traced && !relaybench::measure_traced(stage, panel, shape, socat_base, rows))
        return fail("the traced run did not come up: " + stage.error());

    Path bus{"vcpbus pair (COM5-COM6)", nullptr, {{"vcpbus", stage.bus_pid()}}, 0};
    Path socat{"socat pty pair (same run)", nullptr, {}, 0};
    if (opt.pair && !measure_pairs(stage, opt, bus, socat))
        return fail("the port pairs did not come up: " + stage.error());
    // The bus's every pair for the relays: the bridge's port goes first.
    relaybench::Crowd crowd;
    if (opt.relays > 0 && opt.ethernet) {
        bridge_port.reset();
        stage.stop_socat_port();
        if (!relaybench::measure_crowd(stage, panel, opt.relays, shape, socat_base, crowd))
            return fail("the many-relays run did not come up: " + stage.error());
    }

    std::vector<const Path*> table;
    for (const auto& p : rows) table.push_back(&p);
    for (const auto& p : extra) table.push_back(&p);
    if (opt.pair) {
        table.push_back(&bus);
        table.push_back(&socat);
    }
    relaybench::print_table(table, opt.mib);
    relaybench::print_parts(table);
    std::printf("\nGoals (LinkRelay against socat in the same run):\n");
    for (std::size_t i = 0; i + 1 < rows.size(); i += 2) relaybench::print_goals(rows[i], rows[i + 1]);
    if (traced) relaybench::print_trace_goals(rows.front(), rows[rows.size() - 2]);
    if (opt.usb) relaybench::print_usb_polls(rows[opt.ethernet ? 2 : 0], opt.usb_poll_ms);
    std::printf("A relay path crosses the bus both ways; \"vcpbus + socat-UDP\" is that path with socat in\n"
                "LinkRelay's place. Load at the end: %s\n",
                relaybench::load_average().c_str());
    if (!crowd.rows.empty()) relaybench::print_crowd(crowd);
    return 0;
}
