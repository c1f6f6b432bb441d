// panelsim: a stand-in for the panel firmware on one IPv4 address.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config.hpp"
#include "linkrelay/trace/tracer.hpp"
#include "server.hpp"
#include "usb_server.hpp"
#include "vexa/machine_root.hpp"
#include "vexa/net/event_loop.hpp"
#include "vexa/net/signals.hpp"

namespace {

// Prints the command-line help and then the config-file text from ConfigHelp. The copy into
// std::string gives %s a zero-terminated string, which a string_view need not provide.
void Usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: panelsim --address A [--config FILE] [--usb] [--trace FILE]\n"
                 "                [--command-port N] [--data-port N] [--discovery-port N]\n"
                 "                [--switched-off]\n\n"
                 "Answers find requests on the discovery port from address A, runs the\n"
                 "command exchange on TCP port 21 of A and the pass-through frames on a UDP\n"
                 "data port of A until SIGINT or SIGTERM. The port options override the\n"
                 "config file; a discovery port of 0 answers no find requests.\n"
                 "Node data leaves in 'w' frames of at most 8192 bytes, one datagram each.\n"
                 "With --usb it also serves the USB endpoint, the Unix socket run/usb/panel\n"
                 "under the machine root ($VEXA_ROOT), for one host at a time.\n"
                 "Prints \"panelsim ADDRESS command PORT data PORT\" once it listens.\n"
                 "With --trace it writes every datagram, envelope and command line it\n"
                 "exchanges into FILE, a pcapng capture (decode it with linkrelay.lua).\n"
                 "SIGUSR1 pulls the panel's cables out, the next one puts them back: while\n"
                 "out, datagrams are lost unseen, nothing is sent, command connections are\n"
                 "refused and the USB endpoint is gone (its host and relays with it); the\n"
                 "panel keeps its Ethernet relays, releasing as always one it has not\n"
                 "heard for five poll periods.\n"
                 "SIGUSR2 hangs the USB endpoint: it takes what the host sends and answers\n"
                 "nothing until the host opens it anew.\n"
                 "SIGPWR switches the panel off, the next one on again (--switched-off: it\n"
                 "starts off): while off, command connection attempts go unanswered (their\n"
                 "SYNs are dropped, so a client's connect hangs until it gives up), open\n"
                 "command connections hear and say nothing, datagrams are lost unseen,\n"
                 "nothing is sent and the USB endpoint is gone; switched on, the panel has\n"
                 "forgotten its command connections.\n\n%s",
                 std::string(panelsim::ConfigHelp()).c_str());
}

// Accepts only a whole decimal number from 0 to 65535. "8080x" fails on the trailing character,
// and empty text fails. "-1" fails too, because strtoul wraps it to a value above 65535.
bool PortArg(const char* text, uint16_t& port)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

// Reads the options, loads the config, applies port overrides, opens the tracer, starts the server
// and the optional USB server, then serves until SIGINT or SIGTERM. It exits with 2 for bad
// arguments or config and with 1 when something cannot start.
int main(int argc, char** argv)
{
    std::string address_text, config_path, trace_path;
    bool usb = false, switched_off = false;
    // -1 means the option was not given. Any given port, even 0, then overrides the config file
    // below.
    int command_port = -1, data_port = -1, discovery_port = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last fails this test and falls through to the
        // unexpected-argument branch.
        const bool has_value = i + 1 < argc;
        uint16_t port = 0;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--address" && has_value) {
            address_text = argv[++i];
        } else if (arg == "--config" && has_value) {
            config_path = argv[++i];
        } else if (arg == "--trace" && has_value) {
            trace_path = argv[++i];
        } else if (arg == "--usb") {
            usb = true;
        } else if (arg == "--switched-off") {
            switched_off = true;
        } else if ((arg == "--command-port" || arg == "--data-port" || arg == "--discovery-port") && has_value) {
            if (!PortArg(argv[++i], port)) {
                std::fprintf(stderr, "panelsim: bad port for %s: %s\n", arg.c_str(), argv[i]);
                return 2;
            }
            (arg == "--command-port" ? command_port : arg == "--data-port" ? data_port : discovery_port) = port;
        } else {
            std::fprintf(stderr, "panelsim: unexpected argument: %s\n\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    uint32_t address = 0;
    // The address is checked only after all options are read, so --help works without one.
    if (!vexa::net::parse_address(address_text, address)) {
        std::fprintf(stderr, "panelsim: --address needs a dotted IPv4 address\n");
        return 2;
    }

    panelsim::PanelConfig config = panelsim::DefaultConfig();
    if (!config_path.empty()) {
        std::ifstream in(config_path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "panelsim: cannot read %s\n", config_path.c_str());
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!panelsim::ParseConfig(text.str(), config, error)) {
            std::fprintf(stderr, "panelsim: %s: %s\n", config_path.c_str(), error.c_str());
            return 2;
        }
    }
    // Overrides are applied after ParseConfig, so the command line wins over the file.
    if (command_port >= 0) config.command_port = static_cast<uint16_t>(command_port);
    if (data_port >= 0) config.data_port = static_cast<uint16_t>(data_port);
    if (discovery_port >= 0) config.discovery_port = static_cast<uint16_t>(discovery_port);

    // Before the tracer's thread starts, so that it takes none of them.
    vexa::net::SignalQueue signals({SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGPWR});
    // With SIGPIPE ignored, a write to a closed socket fails with EPIPE instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared before the loop and the servers, so it is destroyed after them.
    std::unique_ptr<linkrelay::Tracer> tracer;  // outlives the servers that report to it
    if (!trace_path.empty()) {
        std::string error;
        tracer = linkrelay::OpenTracer(trace_path, linkrelay::TraceRecorder::panel, "panelsim", error);
        if (!tracer) {
            std::fprintf(stderr, "panelsim: %s\n", error.c_str());
            return 2;
        }
    }

    vexa::net::EventLoop loop;
    // The copy is taken before `config` is moved into the server, so the USB server gets the same
    // settings with the port overrides.
    const panelsim::PanelConfig usb_config = config;
    panelsim::Server server(std::move(config), address, loop);
    server.SetTrace(tracer.get());
    std::string error;
    // Both failures share one exit path; the message says which one happened.
    if (!signals.valid() || !server.Start(error)) {
        std::fprintf(stderr, "panelsim: %s\n", signals.valid() ? error.c_str() : "cannot take signals");
        return 1;
    }
    std::unique_ptr<panelsim::UsbServer> usb_server;
    if (usb) {
        // The socket lives under the machine root. Its directory is created first so the socket
        // can be created there.
        const std::string path = (vexa::machine_root() / "run/usb/panel").string();
        std::filesystem::create_directories(vexa::machine_root() / "run/usb");
        usb_server = std::make_unique<panelsim::UsbServer>(usb_config, path, loop);
        usb_server->SetTrace(tracer.get());
        if (!usb_server->Start(error)) {
            std::fprintf(stderr, "panelsim: %s\n", error.c_str());
            return 1;
        }
    }

    // Only the signal callback changes these flags. apply pushes the current state to both
    // servers, and the USB endpoint counts as unplugged when the panel is either unplugged or
    // switched off.
    bool stop = false, unplugged = false;
    // Off and unplugged look the same at the USB endpoint: no device.
    auto apply = [&] {
        server.SetUnplugged(unplugged);
        server.SetSwitchedOff(switched_off);
        if (usb_server) usb_server->SetUnplugged(unplugged || switched_off);
    };
    // Runs once before serving, so --switched-off takes effect before the first connection.
    apply();
    loop.watch(signals.handle(), vexa::net::readable, [&](unsigned) {
        // The watch is armed again before the queue is drained, so a signal that arrives while
        // draining still wakes the loop.
        loop.arm(signals.handle(), vexa::net::readable);
        // Drains every pending signal, as take returns 0 when none is left. Two SIGUSR1 in one
        // wake-up therefore toggle twice and cancel out.
        while (const int sig = signals.take()) {
            if (sig == SIGUSR1) unplugged = !unplugged;
            else if (sig == SIGPWR) switched_off = !switched_off;
            else if (sig == SIGUSR2 && usb_server) usb_server->Hang();
            else if (sig == SIGINT || sig == SIGTERM) stop = true;
        }
        apply();
    });
    // The ready line reports the ports actually in use, so a configured data port of 0 shows the
    // port that was picked. It is flushed at once because stdout is buffered when it is a pipe.
    std::printf("panelsim %s command %u data %u%s\n", address_text.c_str(), server.CommandPort(), server.DataPort(),
                usb ? " usb" : "");
    std::fflush(stdout);
    // Ends when a stop signal sets `stop` or dispatch returns a negative value.
    while (!stop && loop.dispatch(-1) >= 0) {
    }
    // Removes the watch, whose callback refers to locals of main, before those locals are
    // destroyed.
    loop.unwatch(signals.handle());
    return 0;
}
