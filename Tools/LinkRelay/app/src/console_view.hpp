// The main dialog's view on a terminal: boxes through the console stand-in,
// rows kept in memory, events from the activation socket and signals.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "linkrelay/main_dialog.hpp"
#include "status_socket.hpp"
#include "vexa/named_mutex.hpp"
#include "vexa/ui.hpp"

namespace linkrelay::app {

class ConsoleView final : public MainView {
public:
    explicit ConsoleView(vexa::ui::Ui& ui) : ui_(ui) {}

    void attach(MainDialog* dialog) { dialog_ = dialog; }
    void listen(vexa::ActivationServer* server) { server_ = server; }
    // Status clients are answered while the view waits.
    void serve_status(StatusServer* status) { status_ = status; }
    // Runs at every wait of the view (the relay's watchdog).
    void on_wait(std::function<void()> f) { on_wait_ = std::move(f); }
    int ended() const { return ended_; }
    const std::vector<bool>& checks() const { return checks_; }
    // What the option dialog returns on OK when the menu opens it; none: Cancel.
    void answer_option_dialog(std::optional<RelayOptions> options) { option_answer_ = options; }

    int message_box(const std::string& text, const std::string& caption, unsigned style) override;
    void set_title(const std::string&) override {}
    void add_about_to_system_menu(const std::string&) override {}
    void setup_list(const std::vector<ListColumn>&) override {}
    void insert_row(std::size_t row, const std::array<std::string, 4>&) override;
    void delete_row(std::size_t row) override;
    void set_row_check(std::size_t row, bool checked) override;
    void select_row(int) override {}
    void set_button_enabled(int, bool) override {}
    void show_normal() override {}
    void hide() override {}
    void bring_to_front() override {}
    void add_tray_icon(const std::string&) override {}
    void remove_tray_icon() override {}
    int popup_menu(MenuKind, const std::vector<MenuItem>&) override { return 0; }
    void end_dialog(int code) override;
    void show_about() override;
    bool run_option_dialog(RelayOptions& options) override;
    void post_completion() override { posted_ = true; }
    void pump(uint32_t max_ms) override;
    int end_requests() const override;

private:
    vexa::ui::Ui& ui_;
    MainDialog* dialog_ = nullptr;
    vexa::ActivationServer* server_ = nullptr;
    StatusServer* status_ = nullptr;
    std::function<void()> on_wait_;
    std::vector<bool> checks_;
    std::optional<RelayOptions> option_answer_;
    std::atomic<bool> posted_{false};
    int ended_ = 0;
};

}  // namespace linkrelay::app
