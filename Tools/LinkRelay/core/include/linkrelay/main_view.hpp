// The window side of the main dialog: what the logic asks the UI to do.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "linkrelay/relay_service.hpp"
#include "linkrelay/relay_types.hpp"
#include "linkrelay/settings_file.hpp"

namespace linkrelay {

// Control, menu and message ids of the main dialog.
enum MainIds : int {
    ID_LIST = 1000,
    ID_ADD = 1001,
    ID_CONFIG = 1002,
    ID_DELETE = 1003,
    WM_ROW_CHECK = 1124,
    WM_ACTIVATE_FROM_SECOND = 1125,
    WM_TRAY = 1126,
    WM_COMPLETION = 1127,
    CMD_TRAY_SHOW = 1129,
    CMD_ROW_TOGGLE = 1130,
    CMD_ROW_ADD = 1131,
    CMD_ROW_CONFIG = 1132,
    CMD_ROW_DELETE = 1133,
    CMD_CONNECT_ALL = 32772,
    CMD_DISCONNECT_ALL = 32775,
    CMD_CLOSE = 32778,
    CMD_DISCONNECT_EXIT = 32779,
    CMD_OPTION = 32782,
    CMD_ABOUT = 32783,
    CMD_SYS_ABOUT = 16,
    WM_RBUTTONUP = 516,
};

struct MenuItem {
    int command = 0;  // 0 for a separator
    std::string text;
    bool enabled = true;
};

enum class MenuKind { Row, Tray };

struct ListColumn {
    std::string title;
    int width = 0;
};

class MainView : public EventPump {
public:
    virtual int message_box(const std::string& text, const std::string& caption, unsigned style) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void add_about_to_system_menu(const std::string& text) = 0;
    virtual void setup_list(const std::vector<ListColumn>& columns) = 0;
    virtual void insert_row(std::size_t row, const std::array<std::string, 4>& texts) = 0;
    virtual void delete_row(std::size_t row) = 0;
    // Sets a row's check box; the view does not report this change back.
    virtual void set_row_check(std::size_t row, bool checked) = 0;
    virtual void select_row(int row) = 0;  // -1: none
    virtual void set_button_enabled(int id, bool enabled) = 0;
    virtual void show_normal() = 0;
    virtual void hide() = 0;
    virtual void bring_to_front() = 0;
    virtual void add_tray_icon(const std::string& tip) = 0;
    virtual void remove_tray_icon() = 0;
    // Shows the menu at the cursor; the chosen command, or 0.
    virtual int popup_menu(MenuKind kind, const std::vector<MenuItem>& items) = 0;
    virtual void end_dialog(int code) = 0;
    virtual void show_about() = 0;
    // The option dialog; true on OK with the values changed in place.
    virtual bool run_option_dialog(RelayOptions& options) = 0;
    // Any thread: ask the UI thread to drain the completion queue soon.
    virtual void post_completion() = 0;
    // How often the user asked the program to end from outside the window (a
    // signal); a request waiting when the count moves gives up as on its time-out.
    virtual int end_requests() const { return 0; }
};

// Add and Config: the search and the configuration dialog. Given the title,
// the setting being changed (none for Add) and the free ports, the edited
// setting, or nothing when the search or the dialog was cancelled.
class SettingEditor {
public:
    virtual ~SettingEditor() = default;
    virtual std::optional<RelaySetting> edit(const std::string& title, const RelaySetting* current,
                                             const std::vector<uint8_t>& free_ports) = 0;
};

// Restarts what a changed port pairing needs restarted.
class Rebooter {
public:
    virtual ~Rebooter() = default;
    virtual void reboot() = 0;
};

}  // namespace linkrelay
