// The installer library's texts in English and Japanese: its string table and
// the texts of its three dialogs.
#pragma once

#include <span>
#include <string>

#include "vexa/lang.hpp"

namespace portkit {

enum StringId : int {
    IDS_COUNT_RANGE = 2001,     // count dialog: value outside 1 to 4
    IDS_CAPTION = 2002,         // every box's caption, every dialog's title
    IDS_ASK_RESTART = 2003,
    IDS_INSTALL_NOTICE = 2004,  // %d: 2 x the port-pair count
    IDS_STATUS_BUS = 2005,      // progress at position 0
    IDS_STATUS_PORTS = 2006,    // progress above 0
    IDS_ASK_ABORT = 2007,
    IDS_STATUS_ABORTING = 2008,
    IDS_RELAY_TOOL = 2009,      // in-use list entry for the running relay tool
    IDS_ASK_REMOVE = 2010,      // removal, mode 2
    IDS_PROCEED_REMOVAL = 2011,
    IDS_IN_USE = 2012,
    IDS_REMOVAL_CANCELLED = 2014,
};

// Texts of the dialog resources (ids of our own).
enum DialogText : int {
    TXT_COUNT_PROMPT = 20001,  // dialog 2000
    TXT_COUNT_MANUAL,
    TXT_OK,
    TXT_CANCEL,
    TXT_INSTALLING,  // dialog 2002
    TXT_FOLLOW_WIZARD,
    TXT_DO_NOT_CANCEL,
    TXT_ABORT,
    TXT_CHECK_IN_USE,  // dialog 2003
    TXT_CHECK_RETRY_HINT,
    TXT_RETRY,
};

std::span<const vexa::StringEntry> portkit_string_entries();

class Texts {
public:
    explicit Texts(vexa::Language lang) : table_(portkit_string_entries(), lang) {}
    std::string get(int id) const { return table_.get(id); }
    vexa::Language language() const { return table_.language(); }

private:
    vexa::StringTable table_;
};

}  // namespace portkit
