/*
 * Runs the console commands. run_console dispatches on argv[1], handling check, list, delete and
 * option here and passing run, search, add and status to their own functions. check and list build
 * an AppEnv without engines and run only the start-up port check, whose message boxes print on a
 * ConsoleUi. delete and option open a ConsoleSession, which takes the instance lock, and drive the
 * MainDialog as its buttons would; closing the session then saves the settings. Exit codes follow
 * one rule: 0 done, 1 failed or declined, 2 bad command line (usage_error).
 */
#include "console_frontend.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "console_search.hpp"
#include "console_status.hpp"
#include "console_session.hpp"
#include "linkrelay/option_rules.hpp"
#include "linkrelay/port_check.hpp"

namespace linkrelay::app {
namespace {

// The returned function captures ui and texts by reference, so both must outlive every call to it.
// Each box gets the IDS_TITLE caption and returns the pressed button as an int.
MessageBoxFn console_boxes(vexa::ui::Ui& ui, const Texts& texts)
{
    return [&ui, &texts](const std::string& text, unsigned style) {
        return static_cast<int>(ui.message_box(vexa::ui::MessageBox::from_style(texts.get(IDS_TITLE), text, style)));
    };
}

// The start-up check alone; the pair table when it passed.
std::optional<ComPairTable> checked_table(AppEnv& env)
{
    vexa::ui::ConsoleUi ui;
    bool initialised = read_init_flag(env.settings);
    PortCheckResult r = run_port_check(env.ports, env.texts, console_boxes(ui, env.texts), initialised);
    // A restart the check asks for runs before the pass test, so it happens even when the check
    // failed. It gets no event pump.
    if (r.reboot) DriverRestart(nullptr).reboot();
    if (!r.pass) return std::nullopt;
    return std::move(r.table);
}

int cmd_check()
{
    // No engines are needed, because check relays nothing.
    AppEnv env(false);
    return checked_table(env) ? 0 : 1;
}

int cmd_list()
{
    AppEnv env(false);
    auto table = checked_table(env);
    if (!table) return 1;
    RelayOptions options;
    std::size_t row = 0;
    // The callback runs once per loaded setting and the row counts from 0, so the printed row is
    // the number delete takes.
    load_settings(env.settings, *table, options, [&](const RelaySetting& s) { print_row("", row++, s); });
    return 0;
}

// A whole decimal number, or nothing.
std::optional<long long> number_arg(const char* text)
{
    // Empty text is refused here, because strtoll would read it as 0.
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    // strtoll sets errno only on failure, so it is cleared first. Otherwise an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // Trailing text fails the end check ("12a" gives nothing), and so does overflow
    // ("99999999999999999999" sets ERANGE). Leading spaces and a sign pass through strtoll, so "
    // -5" gives -5; callers test the sign themselves.
    if (*end != '\0' || errno == ERANGE) return std::nullopt;
    return v;
}

int cmd_delete(int argc, char** argv)
{
    // Exactly one argument must follow "delete"; any other count gives nothing and the usage
    // error.
    const auto row = argc == 3 ? number_arg(argv[2]) : std::nullopt;
    if (!row || *row < 0) return usage_error("delete takes one row number (from 0, as \"linkrelay list\" shows)");
    // Opening takes the instance lock. If a LinkRelay already runs, open prints that the deletion
    // would be lost and returns the exit code.
    ConsoleSession session(ConsoleSession::Engines::Idle);
    if (const auto ended = session.open({.change = "the deletion"})) return *ended;
    MainDialog& dlg = session.dialog();
    const std::size_t count = dlg.settings().size();
    // The row is already known to be non-negative, so the unsigned cast keeps its value. For
    // example, row 5 on a list of 5 rows is refused.
    if (static_cast<unsigned long long>(*row) >= count) {
        std::fprintf(stderr, "linkrelay: no row %lld (the list has %zu)\n", *row, count);
        // close(false) ends without saving, so the settings file stays unchanged.
        session.close(false);
        return 1;
    }
    const auto r = static_cast<std::size_t>(*row);
    // The row is copied first, because after the deletion it is gone and it is still printed.
    const RelaySetting before = dlg.settings()[r];
    // The row is selected before the Delete command, as a click would do, because the command acts
    // on the selected row.
    dlg.on_row_clicked(static_cast<int>(r));
    dlg.on_command(ID_DELETE);
    // An unchanged count means the question was answered No, which is its default.
    if (dlg.settings().size() == count) {
        std::fprintf(stderr, "linkrelay: row %zu kept (VEXA_ANSWERS=yes answers the question with Yes)\n", r);
        session.close(false);
        return 1;
    }
    session.close();
    print_row("deleted\t", r, before);
    return 0;
}

int cmd_option(int argc, char** argv)
{
    std::optional<long long> port, type;
    // Each flag takes the next argument as its value, and the ++i at the end of the loop skips it.
    // A flag given last gets a null value, which number_arg refuses. When a flag repeats, the last
    // value wins.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--port") {
            port = number_arg(value);
            if (!port) return usage_error("--port takes a number");
        } else if (a == "--search-type") {
            type = number_arg(value);
            if (!type || *type < 0 || *type > kSearchTypeMax) return usage_error("--search-type takes 0, 1 or 2");
        } else {
            return usage_error(("unexpected argument: " + a).c_str());
        }
        ++i;
    }
    // Without flags, the stored options are only read and printed. No lock is taken, the pair
    // table is empty and the settings rows are ignored.
    if (!port && !type) {
        AppEnv env(false);
        RelayOptions options;
        load_settings(env.settings, ComPairTable(), options, [](const RelaySetting&) {});
        std::printf("port\t%d\nsearch-type\t%d\n", options.port_no, options.search_type);
        return 0;
    }
    // The port range is checked before the lock is taken, so an out-of-range port shows the
    // dialog's warning and exits 1 rather than 2.
    if (port && !port_no_in_range(*port)) {
        // The option dialog's refusal: string 118 with the range, warning icon.
        AppEnv env(false);
        vexa::ui::ConsoleUi ui;
        console_boxes(ui, env.texts)(port_range_message(env.texts), MB_STYLE_WARNING);
        return 1;
    }
    ConsoleSession session(ConsoleSession::Engines::Idle);
    if (const auto ended = session.open({.change = "the options"})) return *ended;
    // The current options are the start, and only the flags given overwrite them. For example,
    // "--port 5000" keeps the stored search type.
    RelayOptions wanted = session.dialog().options();
    if (port) wanted.port_no = static_cast<uint16_t>(*port);
    if (type) wanted.search_type = static_cast<uint16_t>(*type);
    // The wanted options are queued as the answer the option dialog will receive. The CMD_OPTION
    // command then runs the dialog logic, which takes that answer.
    session.view().answer_option_dialog(wanted);
    session.dialog().on_command(CMD_OPTION);
    // The printout comes from what the dialog stored, not from what was asked for.
    const RelayOptions stored = session.dialog().options();
    session.close();
    std::printf("port\t%d\nsearch-type\t%d\n", stored.port_no, stored.search_type);
    return 0;
}

bool is_help(const std::string& c) { return c == "--help" || c == "-h" || c == "help"; }

}  // namespace

void print_row(const char* prefix, std::size_t row, const RelaySetting& s)
{
    std::printf("%s%zu\tCOM%d\t%s\t%s\t%s\n", prefix, row, s.com, s.panel_text.c_str(), s.driver_name.c_str(),
                s.node_name.c_str());
    // The flush lets a reader on a pipe see each line at once, for example run's online and
    // offline lines.
    std::fflush(stdout);
}

int usage_error(const char* why)
{
    std::fprintf(stderr, "linkrelay: %s\n(see linkrelay --help)\n", why);
    return 2;
}

bool is_console_command(int argc, char** argv)
{
    // With no command, the caller starts the window front-end instead.
    if (argc < 2) return false;
    const std::string c = argv[1];
    return c == "check" || c == "list" || c == "run" || c == "delete" || c == "option" || c == "search" ||
           c == "add" || c == "status" || is_help(c);
}

void print_usage()
{
    // The two %lld placeholders receive the port range limits passed after the text.
    std::printf(
        "usage: linkrelay                    the main window (needs a display)\n"
        "       linkrelay check\n"
        "       linkrelay list\n"
        "       linkrelay run [--connect-all | --connect ROW ...] [--trace FILE]\n"
        "       linkrelay delete ROW\n"
        "       linkrelay option [--port N] [--search-type T]\n"
        "       linkrelay search [--type 0|1|2]\n"
        "       linkrelay add --com N (--panel ADDRESS | --usb) --driver NAME --node NAME\n"
        "       linkrelay status [--json] [--watch]\n"
        "\n"
        "check   the virtual COM port check of start-up alone (it may offer to pair the\n"
        "        ports and restart the bus); exit 0 pass, 1 fail.\n"
        "list    one line per setting, tab-separated: row (from 0), COM<n> (the port the\n"
        "        application opens), panel (\"USB\" or its address), driver, node.\n"
        "run     starts as the window does (check, settings, relay engines), connects the\n"
        "        rows asked for and relays until SIGINT (Ctrl-C), SIGTERM or SIGHUP. Each\n"
        "        relay that goes online or offline prints a line:\n"
        "            online<TAB>ROW<TAB>COM<n><TAB>PANEL<TAB>DRIVER<TAB>NODE\n"
        "        A failed connect prints its message on stderr and the row stays offline.\n"
        "        The signal disconnects every relay (the panel is told), saves the\n"
        "        settings and ends; exit 0, or 1 when the start-up check failed.\n"
        "        --trace FILE writes what is relayed into FILE, a pcapng capture\n"
        "        (linkrelay.lua beside the program decodes it in Wireshark or tshark).\n"
        "delete  deletes a row as the Delete button does. It asks first and No is the\n"
        "        default, so answer with VEXA_ANSWERS=yes; exit 0 deleted, 1 kept.\n"
        "option  without arguments prints the options. With them it stores what the\n"
        "        option dialog stores: N the discovery port number (%lld to %lld), T the\n"
        "        search type (0 USB and Ethernet, 1 USB only, 2 Ethernet only).\n"
        "search  searches for panels (--type as the search type; default: the saved\n"
        "        option); progress on stderr, Ctrl-C cancels; then each panel, its\n"
        "        drivers and their nodes on stdout.\n"
        "add     as the Add button: search, pick that node on the free port COM<N> (a\n"
        "        panel the search does not find is asked by address), append it, save.\n"
        "status  asks the LinkRelay that runs on this machine root (window or run)\n"
        "        about its rows: one line each, tab-separated: state (online, linking,\n"
        "        offline), row, COM<n>, panel, driver, node, then bytes to the panel,\n"
        "        bytes to the port, frames to and from the panel, bytes dropped\n"
        "        (the port's reader took them too late), bytes waiting for the port,\n"
        "        times the link was made again, and milliseconds since the last byte\n"
        "        to the panel, to the port and the panel's last poll (\"-\": never).\n"
        "        --json prints one JSON object instead; --watch prints a header line\n"
        "        and the rows about once a second until SIGINT (Ctrl-C). Only the\n"
        "        user it runs as may ask; exit 1 when none runs.\n"
        "\n"
        "Without a display, or with VEXA_UI=console, message boxes print as \"[caption] text\"\n"
        "on stderr and take their answers in order from VEXA_ANSWERS (a comma list of ok,\n"
        "cancel, yes, no, retry, abort); when it runs out, each takes its default button.\n"
        "VEXA_ROOT is the machine root (default ~/.local/state/vexa; the ports are\n"
        "$VEXA_ROOT/dev/COM<n>). LINKRELAY_SETTINGS names another settings file than the\n"
        "program's own \".dat\". LANG=ja_JP.UTF-8 (or LC_ALL, LC_MESSAGES) picks the\n"
        "Japanese texts.\n"
        "While a LinkRelay runs (window or run), delete and option refuse to change its\n"
        "settings and a second run or window only brings the first one forward.\n"
        "Exit codes: 0 done, 1 failed or declined, 2 bad command line.\n",
        kPortNoMin, kPortNoMax);
}

int run_console(int argc, char** argv)
{
    // argv[1] is read without checking argc, so callers must pass argc >= 2, as is_console_command
    // requires.
    const std::string c = argv[1];
    if (is_help(c)) {
        print_usage();
        return 0;
    }
    if (c == "check" || c == "list") {
        // Both commands refuse any extra argument with exit code 2.
        if (argc != 2) return usage_error((c + " takes no arguments").c_str());
        return c == "check" ? cmd_check() : cmd_list();
    }
    if (c == "run") return cmd_run(argc, argv);
    if (c == "delete") return cmd_delete(argc, argv);
    if (c == "option") return cmd_option(argc, argv);
    if (c == "search") return cmd_search(argc, argv);
    if (c == "add") return cmd_add(argc, argv);
    if (c == "status") return cmd_status(argc, argv);
    return usage_error(("unknown command: " + c).c_str());
}

}  // namespace linkrelay::app
