// linkrelay run: the window's start-up, the connects asked for, then relaying
// until a signal, which disconnects everything and ends as the exit command does.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "console_frontend.hpp"
#include "console_session.hpp"
#include "run_trace.hpp"
#include "service_notify.hpp"

namespace linkrelay::app {
namespace {

struct RunArgs {
    bool connect_all = false;
    std::vector<std::size_t> rows;
};

bool parse_run(int argc, char** argv, RunArgs& out)
{
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--connect-all") {
            out.connect_all = true;
        } else if (a == "--connect") {
            const std::size_t before = out.rows.size();
            for (; i + 1 < argc && argv[i + 1][0] != '-'; ++i) {
                char* end = nullptr;
                const unsigned long v = std::strtoul(argv[i + 1], &end, 10);
                if (end == argv[i + 1] || *end != '\0') return false;
                out.rows.push_back(v);
            }
            if (out.rows.size() == before) return false;  // --connect names at least one row
        } else {
            return false;
        }
    }
    return !(out.connect_all && !out.rows.empty());
}

// Prints a line for every relay whose state changed since the last call: a
// row is online while its relay carries bytes, linking while the engine makes
// its lost link again, offline when it has no relay.
class OnlineReporter {
public:
    OnlineReporter(const MainDialog& dlg, const RelayService& service) : dlg_(dlg), service_(service) {}
    void report()
    {
        const SettingsList& s = dlg_.settings();
        last_.resize(s.size(), LinkState::offline);
        for (std::size_t i = 0; i < s.size(); ++i) {
            LinkState state = s[i].online ? LinkState::online : LinkState::offline;
            if (state == LinkState::online &&
                service_.counts(static_cast<uint8_t>(s[i].link_kind), s[i].com).state == LinkState::linking)
                state = LinkState::linking;
            if (state == last_[i]) continue;
            last_[i] = state;
            print_row((std::string(link_state_name(state)) + "\t").c_str(), i, s[i]);
        }
    }

private:
    const MainDialog& dlg_;
    const RelayService& service_;
    std::vector<LinkState> last_;
};

// "2 of 2 online" over the rows asked for, with those being linked again: as
// the engines see them, or (no service) as the connects' results left them.
std::string summary(const MainDialog& dlg, const RelayService* service, const std::set<std::size_t>& asked)
{
    std::size_t online = 0, linking = 0;
    for (std::size_t row : asked) {
        const RelaySetting& s = dlg.settings()[row];
        const LinkState state = service == nullptr ? (s.online ? LinkState::online : LinkState::offline)
                                                   : service->counts(static_cast<uint8_t>(s.link_kind), s.com).state;
        online += state == LinkState::online ? 1 : 0;
        linking += state == LinkState::linking ? 1 : 0;
    }
    std::string s = std::to_string(online) + " of " + std::to_string(asked.size()) + " online";
    if (linking > 0) s += ", " + std::to_string(linking) + " linking";
    return s;
}

}  // namespace

int cmd_run(int argc, char** argv)
{
    RunTrace trace;  // outlives the engines that report to it
    if (!trace.take_option(argc, argv, 2)) return usage_error("--trace takes a file name");
    RunArgs args;
    if (!parse_run(argc, argv, args))
        return usage_error("run takes --connect-all, or --connect with one or more row numbers");

    count_end_signals();

    ConsoleSession session(ConsoleSession::Engines::Real);
    // The capture opens only under the instance lock, so a second start cannot truncate a running one.
    const auto start_trace = [&trace](RelayService& service) {
        if (!trace.open()) return false;
        service.set_trace(trace.hook());
        return true;
    };
    // A second run is a second start of the window.
    const ConsoleSession::Start start{.if_running = ConsoleSession::IfRunning::BringForward, .before_start = start_trace};
    if (const auto ended = session.open(start)) return *ended;
    MainDialog& dlg = session.dialog();
    ConsoleView& view = session.view();
    RelayService& service = session.service();
    // Under systemd: the watchdog's keep-alive goes only while the engines turn.
    ServiceNotifier notifier;
    view.on_wait([&] { notifier.tick([&] { return service.keep_alive(); }); });
    OnlineReporter reporter(dlg, service);
    std::set<std::size_t> asked;
    if (args.connect_all) {
        for (std::size_t row = 0; row < dlg.settings().size(); ++row) asked.insert(row);
        dlg.set_all_online(true, true);
    }
    for (std::size_t row : args.rows) {
        if (end_signals() != 0) break;
        if (row >= dlg.settings().size()) {
            std::fprintf(stderr, "linkrelay: no row %zu (the list has %zu)\n", row, dlg.settings().size());
            continue;
        }
        asked.insert(row);
        dlg.set_online(row, true, true);
    }
    reporter.report();
    // Every row asked for has its result: the failures say which row and panel (the journal's lines).
    for (std::size_t row : asked)
        if (!dlg.settings()[row].online)
            std::fprintf(stderr, "linkrelay: row %zu (COM%d, panel %s, %s, %s) is not online\n", row,
                         dlg.settings()[row].com, dlg.settings()[row].panel_text.c_str(),
                         dlg.settings()[row].driver_name.c_str(), dlg.settings()[row].node_name.c_str());
    notifier.ready(summary(dlg, nullptr, asked));
    while (view.ended() == 0 && end_signals() == 0) {
        view.pump(100);
        reporter.report();
        notifier.status(summary(dlg, &service, asked));
    }
    if (view.ended() == 0) {
        // A signal is the exit command answered Yes: every relay is disconnected
        // (the panel gets 'D'), then the dialog ends and the settings are saved.
        dlg.set_all_online(false, false);
        reporter.report();
        dlg.on_command(CMD_DISCONNECT_EXIT);
    }
    view.on_wait({});
    session.close();
    return 0;
}

}  // namespace linkrelay::app
