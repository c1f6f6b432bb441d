/*
 * Starts the programs of one benchmark run in a fresh temporary machine root and watches them
 * through their output files. Each child is started through `/bin/sh -c "exec ..."`, with stdout
 * and stderr redirected to a file under the root. Readiness is judged by polling that file, or the
 * presence of a pty link, with `wait_until`. Every step that goes wrong records only the first
 * reason in `error_` and returns false. The destructor stops the relay, the panel and the socat
 * processes, then the bus if `install_ports` ran. It then deletes the root unless `keep_root` was
 * called.
 */
#include "stage.hpp"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "linkrelay/relay_status.hpp"
#include "vexa/clock.hpp"
#include "vexa/format.hpp"
#include "vexa/net/event_loop.hpp"

namespace relaybench {
namespace fs = std::filesystem;
namespace vs = vexa::serial;

namespace {

// Single quotes stop the shell from expanding anything inside them, and each embedded quote
// becomes '\'' (close, escaped quote, reopen). For example, it's becomes 'it'\''s'.
std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `argv` run by a shell that execs it with both outputs in `out`.
std::vector<std::string> shell(const std::vector<std::string>& argv, const fs::path& out)
{
    // With `exec`, the shell replaces itself with the program, so the pid the Process holds is the
    // program's own and a SIGTERM sent to it reaches the program rather than a shell.
    std::string cmd = "exec";
    for (const auto& a : argv) {
        cmd += ' ';
        cmd += quoted(a);
    }
    // For example, argv {"a", "b c"} with out /r/x.out gives: exec 'a' 'b c' >'/r/x.out' 2>&1. The
    // `>` truncates any earlier output in that file.
    cmd += " >";
    cmd += quoted(out.string());
    cmd += " 2>&1";
    return {"/bin/sh", "-c", cmd};
}

std::string read_text(const fs::path& file)
{
    // A missing or unreadable file yields an empty string, so pollers simply see no match yet.
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // Counts non-overlapping matches, because the search resumes past each one: "aaaa" holds "aa"
    // twice.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

template <typename Done>
bool wait_until(Done done, int ms)
{
    // `done` is checked before any sleep, so a condition that already holds returns true at once.
    // Otherwise it is polled every 10 ms and the result is false once the deadline has passed with
    // it still false.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        vexa::sleep_ms(10);
    }
    return true;
}

}  // namespace

double cpu_ns(int pid)
{
    // Scheduler time per thread is exact; the tick counts of stat are 10 ms coarse.
    double sum = 0;
    bool any = false;
    std::error_code ec;
    // With an error_code, a pid that no longer exists yields no entries instead of an exception,
    // which leads to the stat fallback.
    for (const auto& task : fs::directory_iterator(vexa::format("/proc/%d/task", pid), ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) {
            sum += ns;
            any = true;
        }
    }
    if (any) return sum;
    // The command name inside the parentheses may contain spaces or ')', so parsing starts after
    // the last ')'. The +2 skips ") ", which makes the first token field 3.
    const std::string stat = read_text(vexa::format("/proc/%d/stat", pid));
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 and 15 are utime and stime in clock ticks. For example, 250 ticks at 100 ticks per
    // second gives 2.5e9 ns.
    for (int i = 3; i <= 15 && in >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool Program::start(const std::vector<std::string>& argv, const fs::path& out)
{
    return process_.start(shell(argv, out));
}

bool Program::stop()
{
    // Returns true when the program was never started or has already exited.
    if (!process_.started() || !process_.running()) return true;
    ::kill(process_.pid(), SIGTERM);
    const bool ended = wait_until([&] { return !process_.running(); }, 5000);
    if (!ended) process_.kill();
    // Reaps the child whether it ended on SIGTERM or was killed, so no zombie is left behind.
    process_.wait();
    return ended;
}

UdpEcho::~UdpEcho()
{
    // The echo thread reads `stop_` between bounded dispatches, so the join waits at most about
    // one dispatch period.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool UdpEcho::start(uint32_t address)
{
    socket_ = vexa::net::Socket::open(vexa::net::Socket::Kind::udp);
    // Binding port 0 lets the system pick a free port. `endpoint_` records the actual one, which
    // socat is later pointed at.
    if (!socket_.valid() || !socket_.bind({address, 0})) return false;
    endpoint_ = socket_.local_endpoint();
    thread_ = std::thread([this] {
        vexa::net::EventLoop loop;
        std::vector<std::byte> buf(65536);
        // Each wakeup drains every queued datagram, echoing each to its sender with its exact
        // length, then arms the socket for readability again.
        loop.watch(socket_.handle(), vexa::net::readable, [&](unsigned) {
            vexa::net::Endpoint from;
            for (;;) {
                const auto r = socket_.receive_from(buf, from);
                if (r.status != vexa::net::Io::ok) break;
                socket_.send_to(vexa::ByteSpan(buf).first(r.count), from);
            }
            loop.arm(socket_.handle(), vexa::net::readable);
        });
        while (!stop_) loop.dispatch(100);
    });
    return true;
}

// Both the environment variables and the root directory are inherited by every child started
// afterwards. If `mkdtemp` fails, `root_` stays empty and the destructor removes nothing.
Stage::Stage(fs::path bin_dir) : bin_(std::move(bin_dir))
{
    char tmpl[] = "/tmp/vexa-relay-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        fail("cannot make a machine root under /tmp");
        return;
    }
    root_ = tmpl;
    ::setenv("VEXA_ROOT", tmpl, 1);
    ::setenv("VEXA_UI", "console", 1);
    ::setenv("LINKRELAY_SETTINGS", (root_ / "linkrelay.dat").c_str(), 1);
    // The directory where socat puts its COM<n> links and where the bus ports are opened.
    fs::create_directories(root_ / "dev");
}

Stage::~Stage()
{
    relay_.stop();
    panel_.stop();
    socat_udp_.stop();
    socat_port_.stop();
    socat_pair_.stop();
    // `must_succeed` is false, so a failing stop during teardown records no error.
    if (bus_started_) run({(bin_ / "vcpbus").string(), "stop"}, "vcpbus-stop", false);
    std::error_code ec;
    if (!root_.empty() && !keep_) fs::remove_all(root_, ec);
}

bool Stage::fail(std::string why)
{
    // Only the first reason is kept, so later failures that follow from it do not hide it.
    // Returning false lets callers write `return fail(...)`.
    if (error_.empty()) error_ = std::move(why);
    return false;
}

int Stage::bus_pid() const
{
    // Gives 0 when the pid file is missing or unreadable.
    int pid = 0;
    std::ifstream(root_ / "run" / "vcpbus.pid") >> pid;
    return pid;
}

bool Stage::run(const std::vector<std::string>& argv, const std::string& tag, bool must_succeed)
{
    vexa::Process proc;
    // Blocks until the program exits. Each call overwrites root/<tag>.out, and a failure to start
    // is always an error.
    if (!proc.start(shell(argv, root_ / (tag + ".out")), bin_)) return fail("cannot run " + argv[0]);
    const auto code = proc.wait();
    if (must_succeed && code != 0)
        return fail(argv[0] + " failed: " + read_text(root_ / (tag + ".out")));
    return true;
}

bool Stage::wait_for_text(const fs::path& file, const std::string& text, unsigned count, int ms)
{
    // Rereads the whole file on every poll. True once `text` has appeared at least `count` times.
    return wait_until([&] { return count_of(read_text(file), text) >= count; }, ms);
}

bool Stage::install_ports(unsigned pairs)
{
    // As the product's setup program and LinkRelay's first start do it.
    run({(bin_ / "bussetup").string(), std::to_string(pairs)}, "bussetup", false);
    bus_started_ = true;
    return pair_ports(pairs);
}

bool Stage::restart_ports(unsigned pairs)
{
    // The check's restart of the bus (the "reboot") keeps the count too.
    if (!run({(bin_ / "vreg").string(), "set", "SYSTEM\\CurrentControlSet\\Services\\vcpbus\\Parameters",
              "PairCount", "REG_DWORD", std::to_string(pairs)},
             "vreg", true) ||
        !run({(bin_ / "vcpbus").string(), "restart", "--pairs", std::to_string(pairs)}, "vcpbus-restart", true))
        return false;
    // The registry write and the restart must both succeed before pairing is attempted.
    return pair_ports(pairs);
}

bool Stage::pair_ports(unsigned pairs)
{
    ::setenv("VEXA_ANSWERS", "yes,yes", 1);
    // VEXA_ANSWERS is set only around this run, so the check's two prompts get yes while later
    // children do not inherit it.
    run({(bin_ / "linkrelay").string(), "check"}, "check", false);
    ::unsetenv("VEXA_ANSWERS");
    // For example, with pairs = 3 the expected line is "COM6\tpanel\ttarget COM5". Once the last
    // pair shows paired in `vcpbus status`, pairing is taken as done.
    const std::string last = vexa::format("COM%u\tpanel\ttarget COM%u", 2 * pairs, 2 * pairs - 1);
    const bool paired = wait_until(
        [&] {
            // Every poll runs `vcpbus status` again and overwrites status.out.
            run({(bin_ / "vcpbus").string(), "status"}, "status", false);
            return read_text(root_ / "status.out").find(last) != std::string::npos;
        },
        10000);
    return paired || fail("the virtual COM ports did not come up paired: " + read_text(root_ / "status.out"));
}

bool Stage::start_panel(uint32_t address, bool usb, uint32_t poll_ms, unsigned nodes)
{
    panel_.stop();
    const fs::path conf = root_ / "panel.conf";
    std::ofstream text(conf);
    // For example, nodes = 2 adds "node 1 Node1" and "node 2 Node2" after the driver line.
    text << "discovery-port 0\npoll-ms " << poll_ms << "\ndriver 1 PLC1\n";
    for (unsigned n = 1; n <= nodes; ++n) text << "node " << n << " Node" << n << "\n";
    text.close();
    std::vector<std::string> argv = {(bin_ / "panelsim").string(), "--address", vexa::net::address_text(address),
                                     "--config", conf.string()};
    if (usb) argv.push_back("--usb");
    const fs::path out = root_ / "panel.out";
    // Removing the old output means the "panelsim " wait matches only this run's banner.
    fs::remove(out);
    if (!panel_.start(argv, out)) return fail("cannot start panelsim");
    if (!wait_for_text(out, "panelsim ", 1, 10000)) return fail("panelsim did not start: " + read_text(out));
    return true;
}

bool Stage::start_relay(const std::vector<Row>& rows, const RelayRun& run)
{
    relay_.stop();
    std::string dat = vexa::format("[Config]\r\nInit=1\r\nCount=%zu\r\n", rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // Lines end in CRLF. Connect is 1 for USB and 2 otherwise. The address is written as a
        // signed 32-bit value, so 0xC0A80001 appears as -1062731775.
        dat += vexa::format("[Config@%zu]\r\nCOM=%u\r\nConnect=%d\r\nIPAddress=%d\r\nDriverID=%u\r\nNodeID=%u\r\n"
                            "DriverName=PLC1\r\nNodeName=Node%u\r\n",
                            i, r.pair, r.usb ? 1 : 2, static_cast<int32_t>(r.address), r.driver, r.node, r.node);
    }
    std::ofstream(root_ / "linkrelay.dat", std::ios::binary) << dat;
    // Each start gets its own file (linkrelay0.out, linkrelay1.out, ...), so the count of
    // "online\t" lines covers only this run.
    const fs::path out = root_ / vexa::format("linkrelay%u.out", relay_runs_++);
    // SIGTERM asks whether to disconnect everything and exit: the user says yes.
    ::setenv("VEXA_ANSWERS", "yes", 1);
    const std::string& program = run.program;
    std::vector<std::string> argv = {(bin_ / program).string(), "run", "--connect-all"};
    if (!run.trace.empty()) argv.insert(argv.end(), {"--trace", run.trace.string()});
    const bool started = relay_.start(argv, out);
    ::unsetenv("VEXA_ANSWERS");
    if (!started) return fail("cannot start " + program);
    // Allows 20 s plus 0.5 s per row, so 4 rows wait up to 22000 ms.
    if (!wait_for_text(out, "online\t", static_cast<unsigned>(rows.size()), 20000 + 500 * static_cast<int>(rows.size())))
        return fail(program + " did not bring every relay online: " + read_text(out));
    return true;
}

std::optional<unsigned> Stage::relinks(unsigned com)
{
    // Gives nothing when the status program cannot be started or when no parsed line has this COM.
    // The first matching line wins.
    if (!run({(bin_ / "linkrelay").string(), "status"}, "relay-status", false)) return std::nullopt;
    std::istringstream rows(read_text(root_ / "relay-status.out"));
    for (std::string line; std::getline(rows, line);) {
        const auto row = linkrelay::parse_status_line(line);
        if (row && row->com == com) return row->counts.relinks;
    }
    return std::nullopt;
}

bool Stage::start_socat_udp(unsigned com, vexa::net::Endpoint echo)
{
    const fs::path link = root_ / "dev" / vexa::format("COM%u", com);
    if (!socat_udp_.start({"socat", "PTY,raw,echo=0,wait-slave,link=" + link.string(),
                           "UDP:" + vexa::net::endpoint_text(echo)},
                          root_ / "socat-udp.out"))
        return fail("cannot start socat (is it installed?)");
    // The pty is ready once socat has created its link under dev.
    return wait_until([&] { return fs::exists(link); }, 5000) ||
           fail("socat made no pty: " + read_text(root_ / "socat-udp.out"));
}

bool Stage::start_socat_port(unsigned com, vexa::net::Endpoint echo)
{
    const fs::path port = root_ / "dev" / vexa::format("COM%u", com);
    const fs::path out = root_ / "socat-port.out";
    if (!socat_port_.start({"socat", "FILE:" + port.string() + ",raw,echo=0", "UDP:" + vexa::net::endpoint_text(echo)},
                           out))
        return fail("cannot start socat (is it installed?)");
    // The bus port has no readiness text, so after 200 ms a socat that is still running is taken
    // to have opened the port. If it exited instead, its output explains why.
    vexa::sleep_ms(200);
    return socat_port_.running() || fail("socat cannot open " + port.string() + ": " + read_text(out));
}

bool Stage::start_socat_pair(unsigned a, unsigned b)
{
    const fs::path la = root_ / "dev" / vexa::format("COM%u", a);
    const fs::path lb = root_ / "dev" / vexa::format("COM%u", b);
    // `-b65536` sets socat's transfer block size.
    if (!socat_pair_.start({"socat", "-b65536", "PTY,raw,echo=0,wait-slave,link=" + la.string(),
                            "PTY,raw,echo=0,wait-slave,link=" + lb.string()},
                           root_ / "socat-pair.out"))
        return fail("cannot start socat (is it installed?)");
    // The second pty comes once a client opened the first.
    return wait_until([&] { return fs::exists(la); }, 5000) ||
           fail("socat made no pty: " + read_text(root_ / "socat-pair.out"));
}

std::unique_ptr<vs::Port> Stage::open_port(unsigned com)
{
    // Retries every 10 ms, up to 500 times, which is about 5 s.
    for (int i = 0; i < 500; ++i) {
        if (auto p = vs::system_ports().open(com)) {
            vs::LineSettings s;
            s.baud_rate = 115200;
            vs::Timeouts t;
            // Reads return what is there, or wait up to 1 s for the first byte; writes
            // wait up to 1 s for room.
            t.read_interval = vs::kMaxDword;
            t.read_total_multiplier = vs::kMaxDword;
            t.read_total_constant = 1000;
            t.write_total_constant = 1000;
            // Any settings failure returns nullptr, and the port closes as `p` goes out of scope.
            if (!p->set_settings(s) || !p->set_timeouts(t) || !p->purge()) return nullptr;
            return p;
        }
        vexa::sleep_ms(10);
    }
    return nullptr;
}

}  // namespace relaybench
