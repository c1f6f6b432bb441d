// linkrelay status [--json] [--watch]: asks the running LinkRelay over its
// status socket and prints its rows.
#include "console_status.hpp"

#include <cstdio>
#include <sstream>

#include "console_frontend.hpp"
#include "console_session.hpp"
#include "linkrelay/relay_status.hpp"
#include "status_socket.hpp"
#include "vexa/clock.hpp"

namespace linkrelay::app {
namespace {

// The first line of every reply; status_reply writes it and parse_reply rejects any reply whose
// first line differs, so both must keep the same text.
constexpr const char* kReplyName = "linkrelay-status 1";

// The rows of a reply; false when it is not one.
bool parse_reply(const std::string& reply, std::vector<StatusRow>& rows)
{
    std::istringstream in(reply);
    std::string line;
    // A missing or different first line means whatever answered on the socket did not give a
    // status reply.
    if (!std::getline(in, line) || line != kReplyName) return false;
    rows.clear();
    while (std::getline(in, line)) {
        auto row = parse_status_line(line);
        // One unreadable line fails the whole reply; a reply holding only the name line gives true
        // with zero rows.
        if (!row) return false;
        rows.push_back(std::move(*row));
    }
    return true;
}

// One look: 0 printed, 1 none runs (or it would not answer).
int print_once(bool json, bool header)
{
    std::string reply;
    switch (ask_status(reply)) {
    case AskResult::ok: break;
    case AskResult::none_running:
        std::fprintf(stderr, "linkrelay: no LinkRelay runs on this machine root (%s)\n",
                     status_socket_path().string().c_str());
        return 1;
    case AskResult::refused:
        std::fprintf(stderr, "linkrelay: %s belongs to another user; refused\n", status_socket_path().string().c_str());
        return 1;
    // A failed ask is not reported here: the parse below decides, and a reply without the name
    // line ends in the "gave no status" message.
    case AskResult::failed: break;
    }
    std::vector<StatusRow> rows;
    if (!parse_reply(reply, rows)) {
        std::fprintf(stderr, "linkrelay: the running LinkRelay gave no status (another user's?)\n");
        return 1;
    }
    if (json) {
        std::printf("%s\n", status_json(rows).c_str());
    } else {
        // The header is printed only in watch mode, once before each round's rows.
        if (header) std::printf("%s\n", status_header().c_str());
        for (const StatusRow& r : rows) std::printf("%s\n", status_line(r).c_str());
    }
    // Flushed so that each watch round shows at once even when stdout is a pipe and so not
    // line-buffered.
    std::fflush(stdout);
    return 0;
}

}  // namespace

std::string status_reply(const MainDialog& dialog, const RelayService& service)
{
    // Built to be read back by parse_reply: the name line, then one status_line per row, each
    // ending in a newline.
    std::string out = std::string(kReplyName) + "\n";
    for (const StatusRow& r : status_rows(dialog.settings(), service)) out += status_line(r) + "\n";
    return out;
}

int cmd_status(int argc, char** argv)
{
    bool json = false, watch = false;
    // argv[1] is the command word itself, so options start at 2; any other argument is a usage
    // error.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--json")
            json = true;
        else if (a == "--watch")
            watch = true;
        else
            return usage_error(("unexpected argument: " + a).c_str());
    }
    // A single look prints its rows without a header.
    if (!watch) return print_once(json, false);
    // From here SIGINT, SIGTERM and SIGHUP are only counted, so one ends the loop below with exit
    // 0 between rounds instead of ending the program mid-print.
    count_end_signals();
    while (end_signals() == 0) {
        // The first look that fails ends the watch with its code, which is 1.
        if (const int r = print_once(json, true); r != 0) return r;
        // About once a second; a signal cuts the sleep short.
        for (int i = 0; i < 10 && end_signals() == 0; ++i) vexa::sleep_ms(100);
    }
    return 0;
}

}  // namespace linkrelay::app
