#include "console_frontend.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app_env.hpp"
#include "console_search.hpp"
#include "console_view.hpp"
#include "linkrelay/port_check.hpp"
#include "run_trace.hpp"
#include "vexa/named_mutex.hpp"

namespace linkrelay::app {
namespace {

volatile std::sig_atomic_t g_signals = 0;

void on_signal(int) { g_signals = g_signals + 1; }

MessageBoxFn console_boxes(vexa::ui::Ui& ui, const Texts& texts)
{
    return [&ui, &texts](const std::string& text, unsigned style) {
        return static_cast<int>(ui.message_box(vexa::ui::MessageBox::from_style(texts.get(IDS_TITLE), text, style)));
    };
}

int cmd_check()
{
    AppEnv env;
    vexa::ui::ConsoleUi ui;
    bool initialised = read_init_flag(env.settings);
    PortCheckResult r = run_port_check(env.ports, env.texts, console_boxes(ui, env.texts), initialised);
    if (r.reboot) DriverRestart(nullptr).reboot();
    return r.pass ? 0 : 1;
}

void print_row(const char* prefix, std::size_t row, const RelaySetting& s)
{
    std::printf("%s%zu\tCOM%d\t%s\t%s\t%s\n", prefix, row, s.com, s.panel_text.c_str(), s.driver_name.c_str(),
                s.node_name.c_str());
    std::fflush(stdout);
}

int cmd_list()
{
    AppEnv env;
    vexa::ui::ConsoleUi ui;
    bool initialised = read_init_flag(env.settings);
    PortCheckResult r = run_port_check(env.ports, env.texts, console_boxes(ui, env.texts), initialised);
    if (r.reboot) DriverRestart(nullptr).reboot();
    if (!r.pass) return 1;
    RelayOptions options;
    std::size_t row = 0;
    load_settings(env.settings, r.table, options, [&](const RelaySetting& s) { print_row("", row++, s); });
    return 0;
}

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
    return true;
}

// Prints a line for every relay whose online state changed since the last call.
class OnlineReporter {
public:
    explicit OnlineReporter(const MainDialog& dlg) : dlg_(dlg) {}
    void report()
    {
        const SettingsList& s = dlg_.settings();
        last_.resize(s.size(), false);
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i].online == last_[i]) continue;
            last_[i] = s[i].online;
            print_row(s[i].online ? "online\t" : "offline\t", i, s[i]);
        }
    }

private:
    const MainDialog& dlg_;
    std::vector<bool> last_;
};

int cmd_run(int argc, char** argv)
{
    RunTrace trace;  // outlives the engines that report to it
    RunArgs args;
    if (!trace.take_option(argc, argv, 2) || !parse_run(argc, argv, args)) {
        print_usage();
        return 2;
    }
    vexa::NamedMutex mutex;
    switch (mutex.create(kMutexName)) {
    case vexa::MutexStatus::already_exists: activate_running_instance(); return 0;
    case vexa::MutexStatus::error: std::fprintf(stderr, "linkrelay: cannot create the instance lock\n"); return 1;
    case vexa::MutexStatus::created: break;
    }
    vexa::ActivationServer server;
    server.listen(kMutexName);
    if (!trace.open()) return 1;

    AppEnv env;
    env.service->set_trace(trace.hook());
    vexa::ui::ConsoleUi ui;
    ConsoleView view(ui);
    DriverRestart restart(&view);
    MainDialog dlg({view, *env.service, env.ports, env.settings, env.texts, vexa::SystemClock::instance(), restart,
                    nullptr});
    view.attach(&dlg);
    view.listen(&server);

    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const bool started = dlg.initialise() && view.ended() == 0;
    if (started) {
        OnlineReporter reporter(dlg);
        if (args.connect_all) dlg.set_all_online(true, true);
        for (std::size_t row : args.rows) {
            if (row >= dlg.settings().size()) {
                std::fprintf(stderr, "linkrelay: no row %zu\n", row);
                continue;
            }
            dlg.set_online(row, true, true);
        }
        reporter.report();
        std::sig_atomic_t handled = 0;
        while (view.ended() == 0) {
            view.pump(100);
            reporter.report();
            if (g_signals == handled) continue;
            // First signal: the exit procedure (which may ask); a second one ends without asking.
            if (handled > 0) dlg.set_all_online(false, false);
            handled = g_signals;
            dlg.on_command(CMD_DISCONNECT_EXIT);
            reporter.report();
        }
    }
    dlg.shutdown();
    mutex.close();
    return started ? 0 : 1;
}

}  // namespace

bool is_console_command(int argc, char** argv)
{
    if (argc < 2) return false;
    const std::string c = argv[1];
    return c == "check" || c == "list" || c == "run" || c == "search" || c == "add" || c == "--help" || c == "-h" ||
           c == "help";
}

void print_usage()
{
    std::printf(
        "usage: linkrelay                 the main window\n"
        "       linkrelay check           the virtual COM port check only (exit 0 pass, 1 fail)\n"
        "       linkrelay list            one line per setting: row, COM, panel, driver, node\n"
        "       linkrelay run [--connect-all | --connect ROW ...] [--trace FILE]\n"
        "                                 start up, connect, relay until SIGINT/SIGTERM, then exit and save;\n"
        "                                 --trace writes what is relayed into FILE, a pcapng capture\n"
        "                                 (linkrelay.lua beside the program decodes it)\n"
        "                                 (the exit may ask first; a second signal ends without asking)\n"
        "       linkrelay search [--type 0|1|2]\n"
        "                                 search for panels (0 USB and Ethernet, 1 USB only, 2 Ethernet only;\n"
        "                                 default: the saved option); progress on stderr, Ctrl-C cancels;\n"
        "                                 then each panel, its drivers and their nodes on stdout\n"
        "       linkrelay add --com N (--panel ADDRESS | --usb) --driver NAME --node NAME\n"
        "                                 as the Add button: search, pick that node on free port COM<N> (a panel\n"
        "                                 the search does not find is asked by address), append it and save\n"
        "Message boxes are answered from VEXA_ANSWERS (ok, cancel, yes, no ...) when there is no display\n"
        "or VEXA_UI=console. LINKRELAY_SETTINGS names another settings file.\n");
}

int run_console(int argc, char** argv)
{
    const std::string c = argv[1];
    if (c == "check" && argc == 2) return cmd_check();
    if (c == "list" && argc == 2) return cmd_list();
    if (c == "run") return cmd_run(argc, argv);
    if (c == "search") return cmd_search(argc, argv);
    if (c == "add") return cmd_add(argc, argv);
    print_usage();
    return c == "--help" || c == "-h" || c == "help" ? 0 : 2;
}

}  // namespace linkrelay::app
