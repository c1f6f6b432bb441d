// vcpbus: the virtual COM bus. Brings up the port pairs as ptys under the
// machine root's dev/ folder and carries bytes between joined ports.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "daemon.hpp"
#include "layout.hpp"

namespace {

// Printed to stdout for help, and after every usage error to stderr.
const char* const kUsage =
    "usage: vcpbus start [--pairs N] [--foreground]\n"
    "       vcpbus stop\n"
    "       vcpbus restart [--pairs N]\n"
    "       vcpbus status\n"
    "\n"
    "start    bring up N port pairs (1 to 64): for each a user-side port (vcpudrv)\n"
    "         and a panel-side port (vcpgdrv), each a pty reachable as dev/COM<n>\n"
    "         under the machine root. Without --pairs the count is the DWORD\n"
    "         \"PairCount\" under HKLM\\SYSTEM\\CurrentControlSet\\Services\\vcpbus\\Parameters,\n"
    "         else the number of user-side ports already in the registry, else 1.\n"
    "         Two ports carry bytes to each other when each one's \"TargetPortName\"\n"
    "         names the other, as the registry says when the bus starts.\n"
    "stop     take the ports down (their registry entries stay)\n"
    "restart  stop, then start: picks up changed port pairings\n"
    "status   the ports, their targets and whether a program has them open; \"attached,\n"
    "         pid P\" after a panel-side port: process P carries that pair itself\n"
    "         (a port opened through the serial service, as LinkRelay opens it)\n"
    "\n"
    "VEXA_VCPBUS_ARRIVAL_MS=MS: the ports a start creates enter the registry one at\n"
    "a time, MS apart, once the bus is up (as the platform's new-hardware wizard\n"
    "installs one port after another); unset, all at once.\n"
    "\n"
    "Line settings. Each port is a pty. It carries bytes at any speed, with 1 or 2\n"
    "stop bits and any flow-control flags, but it holds no parity and no byte size\n"
    "but 8 bits (the kernel clears PARENB and forces CS8), and it has no modem lines.\n"
    "What an application sees:\n"
    "  - asking for parity (even, odd, mark, space) or for 6 or 7 data bits: the\n"
    "    setting is dropped, and tcsetattr fails with EINVAL (\"Invalid argument\")\n"
    "    whenever the call changes nothing else the pty keeps (Debian's C library\n"
    "    re-reads the settings and reports the loss). A port keeps its settings\n"
    "    between opens, so pyserial and programs built on it (pymodbus) asking for\n"
    "    8E1 fail to open the port from the second open on, or to change a setting\n"
    "    later. 5 data bits are silently taken as 8.\n"
    "  - reading or setting DTR, RTS, CTS, DSR, RI or CD fails with ENOTTY\n"
    "    (pyserial ignores that while it opens a port).\n"
    "Speeds, stop bits, breaks and buffer flushes work. Use 8N1 (or 8N2).\n"
    "\n"
    "exit codes: 0 done, 1 failed, 2 bad command line, 3 (status) not running\n";

// Each command-line mistake goes through here, so all of them print the reason plus the full usage
// and exit with 2.
int usage_error(const char* why)
{
    std::fprintf(stderr, "vcpbus: %s\n%s", why, kUsage);
    return vcpbus::kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage_error("no command");
    const std::string cmd = argv[1];
    // Help is recognised only as the first argument; "start --help" ends as an unexpected
    // argument.
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return vcpbus::kExitOk;
    }
    // Left empty without --pairs, so start_bus falls back to its own default count.
    std::optional<unsigned> pairs;
    bool foreground = false;
    // Options are accepted only with their command: --pairs for start and restart, --foreground
    // for start only. Anything else is rejected, including a trailing --pairs with no value.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pairs" && i + 1 < argc && (cmd == "start" || cmd == "restart")) {
            char* end = nullptr;
            // The ++i consumes the value, so the loop resumes after it.
            const long n = std::strtol(argv[++i], &end, 10);
            // The end checks reject an empty value and trailing text such as "3x"; "0" and "65"
            // fail the range check, while "64" passes.
            if (end == argv[i] || *end != '\0' || n < 1 || n > static_cast<long>(vcpbus::kMaxPairs))
                return usage_error("--pairs takes a number from 1 to 64");
            pairs = static_cast<unsigned>(n);
        } else if (a == "--foreground" && cmd == "start") {
            foreground = true;
        } else {
            return usage_error(("unexpected argument: " + a).c_str());
        }
    }
    if (cmd == "start") return vcpbus::start_bus(pairs, foreground);
    if (cmd == "stop") return vcpbus::stop_bus();
    if (cmd == "status") return vcpbus::bus_status();
    if (cmd == "restart") {
        // A non-zero result from stop is returned as it is, and nothing starts.
        const int r = vcpbus::stop_bus();
        // A restart always starts the bus in the background.
        return r != vcpbus::kExitOk ? r : vcpbus::start_bus(pairs, false);
    }
    // Reached only after the argument loop, so "foo --pairs 2" is reported as an unexpected
    // argument rather than an unknown command.
    return usage_error(("unknown command: " + cmd).c_str());
}
