/*
 * Runs the panel search and the Add button without a window. ConsoleDialogs hands the session's
 * editor windows that act at once instead of waiting for a user. PickingConfigWindow selects the
 * COM port, panel, driver and node named on the command line. TypedAddress enters the --panel
 * address when the search did not find that panel. ConsoleProgress prints the search progress on
 * stderr and treats a new end signal as Cancel. cmd_search prints the panel tree it found, while
 * cmd_add checks the port is free, presses Add, prints the new row and ends as the exit command
 * does, saving the settings.
 */
#include "console_search.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app_env.hpp"
#include "console_frontend.hpp"
#include "console_session.hpp"
#include "console_view.hpp"
#include "linkrelay/config_editor.hpp"
#include "search_support.hpp"
#include "vexa/format.hpp"
#include "vexa/net/socket.hpp"

namespace linkrelay::app {
namespace {

// The progress window on stderr; Ctrl-C is its Cancel, also one pressed before
// the window appeared.
class ConsoleProgress final : public ProgressView {
public:
    // The remembered text, range and position are reset here, so the first update is compared
    // against this window's start.
    void show(const std::string& title, const std::string& text, const std::string&, int range,
              std::function<void()>) override
    {
        std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
        text_ = text;
        range_ = range;
        position_ = 0;
    }
    void update(const std::string& text, int range, int position) override
    {
        // An unchanged update prints nothing, so a caller that updates repeatedly does not flood
        // stderr.
        if (text == text_ && range == range_ && position == position_) return;
        if (text != text_) std::fprintf(stderr, "%s\n", text.c_str());
        else if (range > 0) std::fprintf(stderr, "  %d/%d\n", position, range);
        text_ = text;
        range_ = range;
        position_ = position;
    }
    void pump_one() override {}
    // What cancelled this window cancels no later one.
    void close() override { seen_ = end_signals(); }
    bool poll_cancel() override { return end_signals() != seen_; }

private:
    std::string text_;
    int range_ = 0, position_ = 0;
    int seen_ = 0;  // end signals before this window's turn began
};

// The configuration dialog without a window: it picks what the command line names.
struct Pick {
    // A com of 0 is never accepted by cmd_add's --com parsing.
    uint8_t com = 0;
    std::optional<uint32_t> panel;  // none: the USB panel
    std::string driver, node;
};

class PickingConfigWindow final : public ConfigWindow {
public:
    explicit PickingConfigWindow(const Pick& pick) : pick_(pick) {}

    void set_title(const std::string&) override {}
    void set_ports(const std::vector<std::string>& names) override { ports_ = names; }
    void select_port(int index) override { port_ = index; }
    int selected_port() const override { return port_; }
    void clear_tree() override { tree_.clear(); }
    void append_panel(const TreePanel& p) override { tree_.push_back(p); }
    void remove_panel(int index) override { tree_.erase(tree_.begin() + index); }
    void expand(const TreePath&) override {}
    void select(const TreePath&) override {}
    void set_button_enabled(int, bool) override {}
    void close(int code) override { code_ = code; }

    // initialise fills the port list and the panel tree through the overrides above, which run
    // then searches. When more than one port name matches, the last match is taken.
    int run(ConfigDialog& logic) override
    {
        logic.initialise();
        const std::string com = vexa::format("COM%d", pick_.com);
        port_ = -1;
        for (std::size_t i = 0; i < ports_.size(); ++i)
            if (ports_[i] == com) port_ = static_cast<int>(i);
        if (port_ < 0) return fail(vexa::format("%s is not a free virtual COM port", com.c_str()));
        // The panel is named "USB" for the USB panel, otherwise by its dotted address.
        const std::string panel = pick_.panel ? dotted_address(*pick_.panel) : std::string("USB");
        // on_add opens the add-by-address window (TypedAddress). If the panel is reached,
        // append_panel adds it to the tree, so the next line looks it up again.
        if (panel_index(panel) < 0 && pick_.panel) logic.on_add();  // not found: ask it by address
        const int p = panel_index(panel);
        if (p < 0) return fail("no panel " + panel);
        const TreePanel& item = tree_[static_cast<std::size_t>(p)];
        // Driver and node must match the command line's names exactly.
        for (std::size_t d = 0; d < item.drivers.size(); ++d) {
            if (item.drivers[d].text != pick_.driver) continue;
            const auto& nodes = item.drivers[d].nodes;
            for (std::size_t n = 0; n < nodes.size(); ++n) {
                if (nodes[n] != pick_.node) continue;
                // The path is panel, driver and node indices. on_ok is expected to call close with
                // the dialog's result; if it does not, code_ stays IDCANCEL.
                logic.on_selection({p, static_cast<int>(d), static_cast<int>(n)});
                logic.on_ok();
                return code_;
            }
        }
        return fail(vexa::format("panel %s has no driver \"%s\" with node \"%s\"", item.text.c_str(),
                                 pick_.driver.c_str(), pick_.node.c_str()));
    }

private:
    int panel_index(const std::string& text) const
    {
        // A panel's text only needs to begin with the given text, and the first such panel wins.
        for (std::size_t i = 0; i < tree_.size(); ++i)
            if (tree_[i].text.compare(0, text.size(), text) == 0) return static_cast<int>(i);
        return -1;
    }
    int fail(const std::string& why)
    {
        std::fprintf(stderr, "linkrelay: %s\n", why.c_str());
        // IDCANCEL tells the caller that nothing was picked.
        return IDCANCEL;
    }

    const Pick& pick_;
    std::vector<std::string> ports_;
    int port_ = -1;
    std::vector<TreePanel> tree_;
    int code_ = IDCANCEL;
};

// The add-by-address dialog answering the command line's address.
class TypedAddress final : public AddPanelWindow {
public:
    explicit TypedAddress(uint32_t address) : typed_(address) {}
    void set_title(const std::string&) override {}
    void set_address(uint32_t a) override { shown_ = a; }
    int filled_fields() const override { return 4; }
    uint32_t address() const override { return shown_; }
    void focus_address() override {}
    void close(int code) override { code_ = code; }
    // The typed address replaces whatever initialise showed, so on_ok reads the command line's
    // address.
    int run(AddPanelDialog& logic) override
    {
        logic.initialise();
        shown_ = typed_;
        logic.on_ok();
        // A code_ of 0 means on_ok did not close the window, so the address was refused;
        // cancelling then closes it.
        if (code_ == 0) logic.on_cancel();  // refused: a console cannot ask again
        return code_;
    }

private:
    uint32_t typed_;
    uint32_t shown_ = 0;
    int code_ = 0;
};

class ConsoleDialogs final : public DialogFactory {
public:
    explicit ConsoleDialogs(const Pick* pick = nullptr) : pick_(pick) {}
    std::unique_ptr<ConfigWindow> config_window() override
    {
        // The empty pick is static, so the window's reference to it stays valid after this call.
        // cmd_search builds ConsoleDialogs without a pick.
        static const Pick nothing;
        return std::make_unique<PickingConfigWindow>(pick_ != nullptr ? *pick_ : nothing);
    }
    std::unique_ptr<AddPanelWindow> add_panel_window() override
    {
        // The address is 0 when there is no pick or when the pick is the USB panel.
        return std::make_unique<TypedAddress>(pick_ != nullptr && pick_->panel ? *pick_->panel : 0);
    }
    ProgressView& progress_window() override { return progress_; }
    uint32_t own_address() override { return first_own_address(); }

private:
    const Pick* pick_;
    ConsoleProgress progress_;
};

// Empty text, trailing text and values over max are refused. "-1" wraps to ULONG_MAX in strtoul
// and so fails the max test.
bool parse_number(const char* text, unsigned long max, unsigned long& out)
{
    char* end = nullptr;
    out = std::strtoul(text, &end, 10);
    return *text != '\0' && *end == '\0' && out <= max;
}

}  // namespace

int cmd_search(int argc, char** argv)
{
    std::optional<uint16_t> type;
    for (int i = 2; i < argc; ++i) {
        unsigned long v = 0;
        // Only "--type N" pairs are accepted, with N from 0 to 2; when it repeats, the last one
        // wins.
        if (std::string(argv[i]) == "--type" && i + 1 < argc && parse_number(argv[i + 1], 2, v)) {
            type = static_cast<uint16_t>(v);
            ++i;
        } else {
            return usage_error("search takes only --type 0, 1 or 2");
        }
    }
    // The handlers go in before the session opens, so a Ctrl-C during the search is counted.
    count_end_signals();
    ConsoleDialogs dialogs;
    ConsoleSession s(ConsoleSession::Engines::Real, &dialogs);
    if (const auto ended = s.open({})) return *ended;  // refused beside a running one; it changes nothing
    // Without --type, the saved search type option is used.
    const std::optional<PanelList> tree = s.editor()->search(type.value_or(s.dialog().options().search_type));
    s.close(false);  // a search changes no setting
    if (!tree) {
        std::fprintf(stderr, "linkrelay: search cancelled\n");
        return 1;
    }
    // The output has three levels: panels at the margin, drivers indented by two spaces, nodes by
    // four.
    for (const PanelInfo& p : *tree) {
        std::printf("%s\n", panel_text_for(p.link_kind, p.address).c_str());
        for (const DriverInfo& d : p.drivers) {
            std::printf("  %s\n", d.name.c_str());
            for (const NodeInfo& n : d.nodes) std::printf("    %s\n", n.name.c_str());
        }
    }
    std::fflush(stdout);
    return 0;
}

int cmd_add(int argc, char** argv)
{
    Pick pick;
    bool usb = false, have_com = false, have_driver = false, have_node = false;
    // Every flag except --usb takes the next argument as its value, even when that value then
    // fails its check.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long v = 0;
        uint32_t address = 0;
        if (a == "--usb") {
            usb = true;
            continue;
        }
        if (value == nullptr) {
            return usage_error(("add: " + a + " needs a value").c_str());
        }
        ++i;
        // --com accepts 1 to 255; 0 is refused.
        if (a == "--com" && parse_number(value, 255, v) && v > 0) {
            pick.com = static_cast<uint8_t>(v);
            have_com = true;
        } else if (a == "--panel" && vexa::net::parse_address(value, address)) {
            pick.panel = address;
        } else if (a == "--driver") {
            pick.driver = value;
            have_driver = true;
        } else if (a == "--node") {
            pick.node = value;
            have_node = true;
        } else {
            return usage_error(("add: bad " + a + " " + value).c_str());
        }
    }
    // The test usb == has_value refuses both --usb and --panel together, and neither.
    if (!have_com || !have_driver || !have_node || usb == pick.panel.has_value()) {
        return usage_error("add needs --com N, one of --panel ADDRESS or --usb, --driver NAME and --node NAME");
    }
    count_end_signals();
    ConsoleDialogs dialogs(&pick);
    ConsoleSession s(ConsoleSession::Engines::Real, &dialogs);
    if (const auto ended = s.open({.change = "the new setting"})) return *ended;
    MainDialog& dlg = s.dialog();
    // The free port is checked before ID_ADD, so a taken port fails with its own message before
    // any search runs.
    const std::vector<uint8_t> free = free_ports(dlg.pair_table(), dlg.settings());
    if (std::find(free.begin(), free.end(), pick.com) == free.end()) {
        std::fprintf(stderr, "linkrelay: COM%d is not a free virtual COM port\n", pick.com);
        s.close(false);
        return 1;
    }
    // The new setting is expected at the end, so its row number is the old size.
    const std::size_t before = dlg.settings().size();
    dlg.on_command(ID_ADD);
    if (dlg.settings().size() == before) {
        std::fprintf(stderr, "linkrelay: no setting added\n");
        s.close(false);
        return 1;
    }
    print_row("", before, dlg.settings()[before]);
    // The exit command ends the dialog as the window's exit does, and close then saves the
    // settings with the new row.
    dlg.on_command(CMD_DISCONNECT_EXIT);
    s.close();
    return 0;
}

}  // namespace linkrelay::app
