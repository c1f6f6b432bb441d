// The relay tool's texts in English and Japanese.
#pragma once

#include <span>
#include <string>

#include "vexa/lang.hpp"

namespace linkrelay {

// String table ids.
enum StringId : int {
    IDS_ABOUTBOX = 101,
    IDS_TITLE = 102,
    IDS_COL_COM = 103,
    IDS_COL_PANEL = 104,
    IDS_COL_DRIVER = 105,
    IDS_COL_NODE = 106,
    IDS_DELETE_PANEL = 107,
    IDS_ADDED_MARK = 108,
    IDS_BAD_ADDRESS = 109,
    IDS_TRAY_SHOW = 110,
    IDS_TRAY_CONNECT_ALL = 111,
    IDS_TRAY_DISCONNECT_ALL = 112,
    IDS_ASK_EXIT = 113,
    IDS_ASK_CHANGE_ONLINE = 114,
    IDS_ASK_DELETE_ONLINE = 115,
    IDS_ASK_DELETE = 116,
    IDS_COM_FORMAT = 117,
    IDS_RANGE = 118,
    IDS_MENU_CONNECT = 119,
    IDS_MENU_DISCONNECT = 120,
    IDS_FINDING = 121,
    IDS_UPLOADING = 122,
    IDS_ABORTING = 123,
    IDS_ERR_TIMEOUT = 124,
    IDS_ERR_NOT_CONNECTED = 125,
    IDS_ERR_PORT_OPEN = 126,
    IDS_ERR_UNKNOWN = 127,
    IDS_ERR_NO_DRIVER = 128,
    IDS_ERR_NO_NODE = 129,
    IDS_ERR_ALREADY_CONNECTED = 130,
    IDS_NOT_FOUND = 131,
    IDS_NOT_FOUND_HINT = 132,
    IDS_ASK_DISCONNECT = 133,
    IDS_DETAILS = 134,
    IDS_DRIVER_NOT_INSTALLED = 135,
    IDS_TRAY_EXIT = 136,
    IDS_ASK_REBOOT = 137,
    IDS_START_AFTER_REBOOT = 138,
    IDS_ASK_REPAIR = 139,
    IDS_PORT_OVERLAP = 140,
    IDS_ASK_INITIALISE = 141,
    IDS_NOT_INITIALISED = 142,
};

// Texts of the dialog and menu resources (ids of our own, apart from the string table's).
enum ResourceText : int {
    TXT_BUTTON_ADD = 10001,  // buttons 1001..1003 of the main dialog
    TXT_BUTTON_CONFIG,
    TXT_BUTTON_DELETE,
    TXT_MENU_FILE,
    TXT_MENU_CLOSE,
    TXT_MENU_DISCONNECT_EXIT,
    TXT_MENU_ONLINE,
    TXT_MENU_CONNECT_ALL,
    TXT_MENU_DISCONNECT_ALL,
    TXT_MENU_OPTION,
    TXT_MENU_OPTION_SETTING,
    TXT_MENU_HELP,
    TXT_MENU_ABOUT,
    TXT_ABOUT_TITLE,
    TXT_ABOUT_VERSION,
    TXT_CONFIG_SELECT_PORT,  // configuration dialog
    TXT_CONFIG_ADD,
    TXT_CONFIG_DELETE,
    TXT_CONFIG_FIND,
    TXT_OK,
    TXT_CANCEL,
    TXT_ADD_PANEL_TITLE,  // add-by-address dialog
    TXT_ADD_PANEL_PROMPT,
    TXT_FIND_TITLE,  // search progress dialog
    TXT_OPTION_TITLE,  // option dialog
    TXT_OPTION_GROUP,
    TXT_OPTION_BOTH,
    TXT_OPTION_USB,
    TXT_OPTION_ETHERNET,
    TXT_OPTION_PORT,
    TXT_MENU_TRACE,  // traffic trace (Option menu)
    TXT_TRACE_FILES,
    TXT_TRACE_FAILED,
    TXT_COL_STATE,  // live counters in the list
    TXT_COL_TRAFFIC,
    TXT_STATE_ONLINE,
    TXT_STATE_LINKING,
    TXT_STATE_OFFLINE,
    TXT_STATUS_TIP,
    TXT_NEVER,
};

std::span<const vexa::StringEntry> relay_string_entries();

// The table in one language; Texts::get(id) is empty for an unknown id.
class Texts {
public:
    explicit Texts(vexa::Language lang) : table_(relay_string_entries(), lang) {}
    std::string get(int id) const { return table_.get(id); }
    vexa::Language language() const { return table_.language(); }

private:
    vexa::StringTable table_;
};

// A button or menu caption cut before its first "(&": "Add(&A)" -> "Add".
std::string caption_without_mnemonic(const std::string& caption);

}  // namespace linkrelay
