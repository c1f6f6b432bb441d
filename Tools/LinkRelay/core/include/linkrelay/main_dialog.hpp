// The main dialog's logic: start-up and shut-down order, close and exit, tray,
// menus, engine requests and their completions, and the list operations.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "linkrelay/com_ports.hpp"
#include "linkrelay/main_view.hpp"
#include "linkrelay/message_box.hpp"
#include "linkrelay/relay_service.hpp"
#include "linkrelay/relay_types.hpp"
#include "linkrelay/settings_file.hpp"
#include "linkrelay/strings.hpp"
#include "vexa/clock.hpp"

namespace linkrelay {

struct MainDialogDeps {
    MainView& view;
    RelayService& service;
    PortRegistry& registry;
    ProfileStore& settings_file;
    const Texts& texts;
    const vexa::Clock& clock;
    Rebooter& rebooter;
    SettingEditor* editor = nullptr;  // Add and Config do nothing without one
};

class MainDialog final : public CompletionSink {
public:
    static constexpr uint32_t kRequestTimeoutMs = 10000;

    explicit MainDialog(const MainDialogDeps& deps);
    ~MainDialog() override;
    MainDialog(const MainDialog&) = delete;
    MainDialog& operator=(const MainDialog&) = delete;

    // The dialog's initialisation; false when start-up ended the dialog.
    bool initialise();
    // After the modal loop: save, free, stop the engines.
    void shutdown();

    // Window events.
    void on_close();  // system menu Close and File Close
    void on_ok();     // Enter
    void on_escape() {}
    void on_command(int id);
    void on_tray_message(uint32_t wparam, uint32_t lparam);
    void on_activate_from_second_instance();
    void on_window_shown();
    void on_row_clicked(int row);
    void on_row_right_clicked(int row);
    void on_row_check_clicked(std::size_t row, bool checked);
    void drain_completions();

    // The one message-box routine; caption string 102 unless given.
    int message_box(const std::string& text, unsigned style, const std::string& caption = {});

    // The synchronous request: one at a time, waits (pumping) for its completion.
    uint16_t submit(void* parameter, uint32_t address, uint16_t type, uint8_t link_kind, uint32_t timeout_ms);

    // Engine threads hand completions here, and the relays they ended.
    void complete(EngineRequest* request) override;
    void relay_ended(bool usb, uint8_t com, uint16_t result) override;

    // List operations.
    void set_online(std::size_t row, bool wanted, bool ask);
    void set_all_online(bool wanted, bool ask);
    void add_setting();
    void config_setting();
    void delete_setting();
    void append_row(const RelaySetting& s);
    void replace_row(const RelaySetting& s, std::size_t row);

    std::vector<MenuItem> row_menu() const;
    std::vector<MenuItem> tray_menu() const;

    // State, for the front-ends and tests.
    const SettingsList& settings() const { return settings_; }
    const ComPairTable& pair_table() const { return table_; }
    const RelayOptions& options() const { return options_; }
    bool initialised() const { return initialised_; }
    bool settings_loaded() const { return settings_loaded_; }
    bool tray_shown() const { return tray_; }
    bool list_locked() const { return lock_depth_ > 0; }
    int selected_row() const { return selected_; }
    uint16_t sequence() const { return sequence_; }
    bool row_checked(std::size_t row) const { return row < checks_.size() && checks_[row]; }
    std::string row_text(std::size_t row, int column) const;
    std::string title() const { return texts_.get(IDS_TITLE); }

private:
    void close_procedure();
    void exit_procedure();
    void update_buttons();
    void lock_list();
    void unlock_list();
    void set_check(std::size_t row, bool on);
    std::string details(const RelaySetting& s) const;
    void report_connect_failure(const RelaySetting& s, uint16_t result);
    bool duplicate_online(std::size_t row) const;
    void insert_row_at(std::size_t row);
    void discard_completion(const EngineRequest* request);
    void request_done();
    void end_relays();
    void add_tray();
    void remove_tray();

    MainView& view_;
    RelayService& service_;
    PortRegistry& registry_;
    ProfileStore& file_;
    const Texts& texts_;
    const vexa::Clock& clock_;
    Rebooter& rebooter_;
    SettingEditor* editor_;

    SettingsList settings_;
    std::vector<bool> checks_;        // the rows' check boxes
    std::vector<bool> saved_checks_;  // check states kept while the list is locked
    ComPairTable table_;
    RelayOptions options_;
    int selected_ = -1;
    bool tray_ = false;
    bool box_showing_ = false;
    bool settings_loaded_ = false;
    bool initialised_ = false;
    bool engines_started_ = false;
    int lock_depth_ = 0;

    std::mutex completion_lock_;
    std::deque<EngineRequest*> completions_;
    struct Ended {
        bool usb;
        uint8_t com;
        uint16_t result;
    };
    std::deque<Ended> ended_;  // under completion_lock_
    bool ending_ = false;
    bool request_busy_ = false;
    uint16_t sequence_ = 0;
};

}  // namespace linkrelay
