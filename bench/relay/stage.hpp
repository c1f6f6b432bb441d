// The programs of one benchmark run, as a user would run them, on loopback and
// in a private machine root: the virtual COM bus (installed with bussetup and
// paired by `linkrelay check`), a panel stand-in, `linkrelay run`, and the
// baselines: socat bridging a pty to a plain UDP echo, and a socat pty pair.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vexa/net/socket.hpp"
#include "vexa/process.hpp"
#include "vexa/serial.hpp"

namespace relaybench {

// CPU time a process has had so far, all its threads, in nanoseconds.
double cpu_ns(int pid);

// A program whose output goes to files under the root; SIGTERM when it is stopped.
class Program {
public:
    Program() = default;
    ~Program() { stop(); }
    Program(Program&&) = default;
    Program& operator=(Program&&) = default;

    bool start(const std::vector<std::string>& argv, const std::filesystem::path& out);
    // SIGTERM, then SIGKILL after 5 s (false).
    bool stop();
    int pid() const { return process_.pid(); }
    bool running() { return process_.started() && process_.running(); }

private:
    vexa::Process process_;
};

// One relay setting of the settings file.
struct Row {
    unsigned pair = 0;  // index in the pair table: COM(2 * pair + 1) on the user side
    bool usb = false;
    uint32_t address = 0;
    uint8_t driver = 1;
    uint8_t node = 1;
};

// Datagrams back to where they came from, on a thread of its own.
class UdpEcho {
public:
    ~UdpEcho();
    bool start(uint32_t address);
    vexa::net::Endpoint endpoint() const { return endpoint_; }

private:
    vexa::net::Socket socket_;
    vexa::net::Endpoint endpoint_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// How `linkrelay run --connect-all` is started: the program (linkrelay or a variant
// beside it) and, when given, the capture it writes.
struct RelayRun {
    std::string program = "linkrelay";
    std::filesystem::path trace;
};

class Stage {
public:
    explicit Stage(std::filesystem::path bin_dir);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    const std::string& error() const { return error_; }
    const std::filesystem::path& root() const { return root_; }
    // Leaves the machine root with the programs' output in place at the end.
    void keep_root() { keep_ = true; }
    int bus_pid() const;

    // bussetup with `pairs` pairs, paired as LinkRelay's first start pairs them.
    bool install_ports(unsigned pairs);
    // The panel stand-in with driver 1, nodes 1 to `nodes` (echoes) on `address`.
    bool start_panel(uint32_t address, bool usb, uint32_t poll_ms, unsigned nodes = 2);
    // The bus again with `pairs` pairs (at most 64), paired as in install_ports.
    bool restart_ports(unsigned pairs);
    int panel_pid() const { return panel_.pid(); }
    // Starts it with these settings; true once every row is online.
    bool start_relay(const std::vector<Row>& rows, const RelayRun& run = {});
    // SIGTERM; false when it had to be killed after 5 s.
    bool stop_relay() { return relay_.stop(); }
    int relay_pid() const { return relay_.pid(); }
    // How often the running relay of COM<com> had its link made again (a panel lets go
    // of a relay that misses its polls); nothing when `linkrelay status` does not say.
    std::optional<unsigned> relinks(unsigned com);
    // socat between the pty dev/COM<com> and the UDP echo.
    bool start_socat_udp(unsigned com, vexa::net::Endpoint echo);
    // socat between the port dev/COM<com> (a bus port, as LinkRelay opens it) and the UDP echo.
    bool start_socat_port(unsigned com, vexa::net::Endpoint echo);
    int socat_port_pid() const { return socat_port_.pid(); }
    bool stop_socat_port() { return socat_port_.stop(); }
    // socat between the ptys dev/COM<a> and dev/COM<b>; open COM<a> first.
    bool start_socat_pair(unsigned a, unsigned b);
    int socat_udp_pid() const { return socat_udp_.pid(); }
    int socat_pair_pid() const { return socat_pair_.pid(); }

    // The port a user's program opens, raw 8N1; nullptr when it does not open in 5 s.
    static std::unique_ptr<vexa::serial::Port> open_port(unsigned com);

private:
    bool run(const std::vector<std::string>& argv, const std::string& tag, bool must_succeed);
    bool pair_ports(unsigned pairs);
    bool wait_for_text(const std::filesystem::path& file, const std::string& text, unsigned count, int ms);
    bool fail(std::string why);

    std::filesystem::path bin_;
    std::filesystem::path root_;
    std::string error_;
    bool bus_started_ = false;
    bool keep_ = false;
    Program panel_, relay_, socat_udp_, socat_port_, socat_pair_;
    unsigned relay_runs_ = 0;
};

}  // namespace relaybench
