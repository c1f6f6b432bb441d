// plcsim: the controller stand-in.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "controller.h"
#include "image.h"
#include "server.h"

namespace {

// Printed for --help; it describes the options that the loop in main parses.
constexpr const char* kUsage = R"(usage: plcsim --image DIR --listen HOST:PORT [--model NAME] [options]
       plcsim --make-image DIR [--model NAME]

An MP2000-series controller as far as the ladder transfer requests go. Its
memory loads from a folder tree laid out as a dump writes it (DIR holds PRG/).
Requests and replies travel over TCP, each a 16-bit little-endian length and
the payload. Only loopback addresses are served; port 0 picks a free port.
The line "plcsim: listening on HOST:PORT" on stdout says it is ready.

Like the controller, it keeps its maps, "$MODDEF" and "$SFINDEX" for itself:
a load sends only the items, each carrying its own map entry, and the maps
list them again (in the order they were written) once load control closes or
anything is read. A table's ".TDF" definition brings the table's shape.

  --model NAME          model name at the start of the PLC information
  --save-on-exit DIR    save the memory as a folder tree on SIGINT/SIGTERM;
                        SIGUSR1 saves it there without stopping; each of
                        these signals prints the requests answered so far
                        (and those from the first CPU control to the last)
  --make-image DIR      write a synthetic controller image and exit (user
                        "USER01", password "PASS01"; model MP2300 by default)
  --scale N             with --make-image: N times the drawings, functions,
                        tables and registers (1 by default)

Faults:
  --busy N              answer busy (9BH) to the next N requests
  --busy-after K        ... once K requests have been answered
  --delay MS            hold every answer MS milliseconds
  --slow N              with --delay: hold only the answers to N requests ...
  --slow-after K        ... once K requests have been answered
  --error-for NAME=HEX  answer error code HEX to requests naming NAME
  --error-for-command CMD=HEX
                        answer error code HEX to every request of command CMD
                        (hexadecimal, bit 7 ignored; 14 = register reads and
                        the status check)
  --silent-after K      answer nothing after K requests (--silent: from the first)
  --drop-after K        close the connection once, at request K + 1

Error codes of its own: 81H malformed request, 82H no such table,
83H registers or table window out of range, 84H blocks out of order.
)";

// Accepts text only when it is not empty and strtoull consumed all of it without setting errno, so
// trailing characters or an overflow fail.
bool number(const char* text, uint64_t& out, int base = 10)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, base);
    return *text != '\0' && *end == '\0' && errno == 0;
}

// Exit status 2 marks a bad command line, apart from 1 for failures while running.
int usage_error(const std::string& what)
{
    std::fprintf(stderr, "plcsim: %s\n(plcsim --help shows the options)\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string imageDir, listen, model, saveDir, makeDir;
    uint64_t delay = 0;
    uint64_t scale = 1;
    plcsim::Faults faults;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Consumes the next argument only when one exists; for an option given last it returns
        // nullptr.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        // Parses the next argument as decimal and casts it to the field's own type, so the same
        // parser serves every counter field.
        auto count = [&](auto& field) {
            const char* v = value();
            uint64_t n = 0;
            if (!v || !number(v, n)) return false;
            field = static_cast<std::remove_reference_t<decltype(field)>>(n);
            return true;
        };
        const char* v = nullptr;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--image" && (v = value())) {
            imageDir = v;
        } else if (a == "--listen" && (v = value())) {
            listen = v;
        } else if (a == "--model" && (v = value())) {
            model = v;
        } else if (a == "--save-on-exit" && (v = value())) {
            saveDir = v;
        } else if (a == "--make-image" && (v = value())) {
            makeDir = v;
        } else if (a == "--scale") {
            if (!count(scale) || scale == 0 || scale > 100) return usage_error("--scale needs a count of 1 to 100");
        } else if (a == "--busy") {
            if (!count(faults.busyCount)) return usage_error("--busy needs a count");
        } else if (a == "--busy-after") {
            if (!count(faults.busyAfter)) return usage_error("--busy-after needs a count");
        } else if (a == "--delay") {
            if (!count(delay)) return usage_error("--delay needs milliseconds");
        } else if (a == "--slow") {
            if (!count(faults.slowCount)) return usage_error("--slow needs a count");
        } else if (a == "--slow-after") {
            if (!count(faults.slowAfter)) return usage_error("--slow-after needs a count");
        } else if (a == "--silent") {
            // --silent is --silent-after 0, meaning nothing is answered from the first request on.
            faults.silentAfter = 0;
        } else if (a == "--silent-after") {
            if (!count(faults.silentAfter)) return usage_error("--silent-after needs a count");
        } else if (a == "--drop-after") {
            if (!count(faults.dropAfter)) return usage_error("--drop-after needs a count");
        } else if (a == "--error-for" && (v = value())) {
            const std::string s = v;
            const auto eq = s.find('=');
            uint64_t code = 0;
            // NAME must not be empty and HEX must fit in a byte; a later option for the same name
            // replaces the earlier code.
            if (eq == std::string::npos || eq == 0 || !number(s.c_str() + eq + 1, code, 16) || code > 0xFF)
                return usage_error("--error-for needs NAME=HEX, got \"" + s + "\"");
            faults.errorFor[s.substr(0, eq)] = static_cast<uint8_t>(code);
        } else if (a == "--error-for-command" && (v = value())) {
            const std::string s = v;
            const auto eq = s.find('=');
            uint64_t cmd = 0, code = 0;
            // CMD is hexadecimal up to 7FH, and an empty CMD fails number() and is refused.
            if (eq == std::string::npos || !number(s.substr(0, eq).c_str(), cmd, 16) || cmd > 0x7F ||
                !number(s.c_str() + eq + 1, code, 16) || code > 0xFF)
                return usage_error("--error-for-command needs CMD=HEX, got \"" + s + "\"");
            faults.errorForCommand[static_cast<uint8_t>(cmd)] = static_cast<uint8_t>(code);
        } else {
            // A value option given as the last argument also ends up here, because value()
            // returned nullptr.
            return usage_error("unknown or incomplete option \"" + std::string(a) + "\"");
        }
    }

    std::string error;
    // --make-image works on its own: the image is built and saved, and the program exits before
    // --image and --listen are required.
    if (!makeDir.empty()) {
        const plcsim::Image image = plcsim::MakeImage(model.empty() ? "MP2300" : model, static_cast<unsigned>(scale));
        if (!plcsim::SaveImage(image, makeDir, error)) {
            std::fprintf(stderr, "plcsim: %s\n", error.c_str());
            return 1;
        }
        std::printf("plcsim: image written to %s\n", makeDir.c_str());
        return 0;
    }
    if (imageDir.empty() || listen.empty()) return usage_error("--image and --listen are needed");

    uint32_t addr = 0;
    uint16_t port = 0;
    if (!plcsim::ParseListen(listen, addr, port, error)) return usage_error(error);
    plcsim::Image image;
    if (!plcsim::LoadImage(imageDir, image, error)) {
        std::fprintf(stderr, "plcsim: cannot load the image: %s\n", error.c_str());
        return 1;
    }
    // The model is set after loading so that it overrides the one in "$PCDEF", both in memory and
    // in the definition file a later save writes.
    if (!model.empty()) plcsim::SetModel(image, model);

    // These three signals are queued for the server loop below. SIGPIPE is ignored so that writing
    // to a closed connection fails with an error instead of ending the process.
    vexa::net::SignalQueue signals({SIGINT, SIGTERM, SIGUSR1});
    ::signal(SIGPIPE, SIG_IGN);

    plcsim::Controller controller(image, faults);
    plcsim::Server server(controller, static_cast<uint32_t>(delay));
    if (!server.Listen(addr, port, error)) {
        std::fprintf(stderr, "plcsim: %s\n", error.c_str());
        return 1;
    }
    // addr holds the first octet in its top byte; server.port() reports the port actually bound,
    // so a request for port 0 prints the chosen one.
    std::printf("plcsim: listening on %u.%u.%u.%u:%u\n", addr >> 24, (addr >> 16) & 0xFF, (addr >> 8) & 0xFF,
                addr & 0xFF, server.port());
    // Flushed at once because a caller waits for this line before connecting.
    std::fflush(stdout);

    int rc = 0;
    // Settle runs first so that the maps list what a load wrote. A failed save sets the exit
    // status to 1 but does not change whether serving goes on.
    auto save = [&]() {
        if (saveDir.empty()) return;
        controller.Settle();  // the maps list what a load wrote
        std::string e;
        if (plcsim::SaveImage(image, saveDir, e)) {
            std::printf("plcsim: saved to %s\n", saveDir.c_str());
        } else {
            std::fprintf(stderr, "plcsim: cannot save: %s\n", e.c_str());
            rc = 1;
        }
        std::fflush(stdout);
    };
    auto stats = [&]() {
        std::printf("plcsim: %llu requests answered, %llu of them status checks, the others within %.1f ms, "
                    "%llu of them from the first CPU control to the last within %.1f ms\n",
                    static_cast<unsigned long long>(controller.requests()),
                    static_cast<unsigned long long>(controller.statusChecks()), controller.busyMs(),
                    static_cast<unsigned long long>(controller.controlSpanRequests()), controller.controlSpanMs());
        std::fflush(stdout);
    };
    // Every signal saves and prints statistics; true, returned only for SIGUSR1, keeps serving,
    // while SIGINT and SIGTERM end Run.
    server.Run(signals, [&](int sig) {
        save();
        stats();
        return sig == SIGUSR1;
    });
    // rc becomes 1 if any save failed during the run.
    return rc;
}
