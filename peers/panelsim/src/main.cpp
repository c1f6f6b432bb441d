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
#include "server.hpp"
#include "usb_server.hpp"
#include "vexa/machine_root.hpp"
#include "vexa/clock.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

void Usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: panelsim --address A [--config FILE] [--usb]\n"
                 "                [--command-port N] [--data-port N] [--discovery-port N]\n\n"
                 "Answers find requests on the discovery port from address A, runs the\n"
                 "command exchange on TCP port 21 of A and the pass-through frames on a UDP\n"
                 "data port of A until SIGINT or SIGTERM. The port options override the\n"
                 "config file; a discovery port of 0 answers no find requests.\n"
                 "Node data leaves in 'w' frames of at most 8192 bytes, one datagram each.\n"
                 "With --usb it also serves the USB endpoint, the Unix socket run/usb/panel\n"
                 "under the machine root ($VEXA_ROOT), for one host at a time.\n"
                 "Prints \"panelsim ADDRESS command PORT data PORT\" once it listens.\n\n%s",
                 std::string(panelsim::ConfigHelp()).c_str());
}

bool PortArg(const char* text, uint16_t& port)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string address_text, config_path;
    bool usb = false;
    int command_port = -1, data_port = -1, discovery_port = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        uint16_t port = 0;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--address" && has_value) {
            address_text = argv[++i];
        } else if (arg == "--config" && has_value) {
            config_path = argv[++i];
        } else if (arg == "--usb") {
            usb = true;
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
    if (command_port >= 0) config.command_port = static_cast<uint16_t>(command_port);
    if (data_port >= 0) config.data_port = static_cast<uint16_t>(data_port);
    if (discovery_port >= 0) config.discovery_port = static_cast<uint16_t>(discovery_port);

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    const panelsim::PanelConfig usb_config = config;
    panelsim::Server server(std::move(config), address, vexa::SystemClock::instance());
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "panelsim: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<panelsim::UsbServer> usb_server;
    if (usb) {
        const std::string path = (vexa::machine_root() / "run/usb/panel").string();
        std::filesystem::create_directories(vexa::machine_root() / "run/usb");
        usb_server = std::make_unique<panelsim::UsbServer>(usb_config, path, vexa::SystemClock::instance());
        if (!usb_server->Start(error)) {
            std::fprintf(stderr, "panelsim: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("panelsim %s command %u data %u%s\n", address_text.c_str(), server.CommandPort(), server.DataPort(),
                usb ? " usb" : "");
    std::fflush(stdout);
    while (!g_stop) {
        server.RunOnce(usb_server ? 5 : 10);
        if (usb_server) usb_server->RunOnce(5);
    }
    return 0;
}
