// The rows of the main list: online state, add, change, delete.
#include "linkrelay/main_dialog.hpp"
#include "vexa/format.hpp"

namespace linkrelay {

// Gives list cell text straight from settings_, with column 0 going through the COM format text. A
// row or column out of range gives an empty string.
std::string MainDialog::row_text(std::size_t row, int column) const
{
    if (row >= settings_.size()) return {};
    const RelaySetting& s = settings_[row];
    switch (column) {
    case 0: return vexa::format(texts_.get(IDS_COM_FORMAT).c_str(), s.com);
    case 1: return s.panel_text;
    case 2: return s.driver_name;
    case 3: return s.node_name;
    default: return {};
    }
}

std::string MainDialog::details(const RelaySetting& s) const
{
    return vexa::format(texts_.get(IDS_DETAILS).c_str(), s.com, s.panel_text.c_str(), s.driver_name.c_str(),
                        s.node_name.c_str());
}

void MainDialog::update_buttons()
{
    // Configure and Delete need a valid selection. Add stays enabled only while some port is still
    // free for a new setting.
    const bool has_row = selected_ >= 0 && static_cast<std::size_t>(selected_) < settings_.size();
    view_.set_button_enabled(ID_CONFIG, has_row);
    view_.set_button_enabled(ID_DELETE, has_row);
    view_.set_button_enabled(ID_ADD, !free_ports(table_, settings_).empty());
}

void MainDialog::lock_list()
{
    // Nested locks only count depth. Each lock takes a fresh snapshot of the checkboxes, and
    // clicks made while locked are reset to that snapshot.
    ++lock_depth_;
    saved_checks_ = checks_;
}

void MainDialog::unlock_list()
{
    // Extra unlocks stop at zero instead of wrapping.
    if (lock_depth_ > 0) --lock_depth_;
}

void MainDialog::set_check(std::size_t row, bool on)
{
    if (row >= checks_.size()) return;
    checks_[row] = on;
    // What the logic sets is what a click during the lock gets back.
    if (row < saved_checks_.size()) saved_checks_[row] = on;
    view_.set_row_check(row, on);
}

void MainDialog::on_row_check_clicked(std::size_t row, bool checked)
{
    if (row >= checks_.size()) return;
    if (list_locked()) {
        // Clicks during a running operation are undone.
        const bool saved = row < saved_checks_.size() ? saved_checks_[row] : checks_[row];
        view_.set_row_check(row, saved);
        return;
    }
    // Outside a lock the click is recorded. When it differs from the row's online state it starts
    // a connect, or a disconnect that asks first. A click matching the state changes nothing more.
    checks_[row] = checked;
    if (checked != settings_[row].online) set_online(row, checked, true);
}

bool MainDialog::duplicate_online(std::size_t row) const
{
    const RelaySetting& s = settings_[row];
    for (std::size_t i = settings_.size(); i-- > 0;) {
        if (i == row) continue;
        const RelaySetting& o = settings_[i];
        // USB settings clash whatever their address, since only link kind, driver and node are
        // compared for them. Ethernet settings must also share the address. Only other rows that
        // are online count.
        const bool same_panel = s.link_kind == LinkKind::Usb || o.address == s.address;
        if (o.online && o.link_kind == s.link_kind && same_panel && o.driver_id == s.driver_id &&
            o.node_id == s.node_id)
            return true;
    }
    return false;
}

void MainDialog::report_connect_failure(const RelaySetting& s, uint16_t result)
{
    int id = 0;
    // Several engine results share one message. Any result not listed, RESULT_OK included, shows
    // nothing.
    switch (result) {
    case RESULT_ENGINE_NOT_RUNNING:
    case RESULT_PANEL_UNKNOWN:
    case RESULT_CANNOT_CARRY_OUT: id = IDS_ERR_UNKNOWN; break;
    case RESULT_TIMEOUT: id = IDS_ERR_TIMEOUT; break;
    case RESULT_PANEL_NOT_CONNECTED: id = IDS_ERR_NOT_CONNECTED; break;
    case RESULT_PORT_OPEN_FAILED: id = IDS_ERR_PORT_OPEN; break;
    case RESULT_PANEL_NO_DRIVER: id = IDS_ERR_NO_DRIVER; break;
    case RESULT_PANEL_NO_NODE: id = IDS_ERR_NO_NODE; break;
    case RESULT_PANEL_ALREADY_CONNECTED: id = IDS_ERR_ALREADY_CONNECTED; break;
    default: return;
    }
    message_box(texts_.get(id) + details(s), MB_STYLE_ERROR);
}

void MainDialog::set_online(std::size_t row, bool wanted, bool ask)
{
    if (row >= settings_.size()) return;
    RelaySetting& s = settings_[row];
    // Only turning an online row off is asked about. A No puts the tick back and leaves the
    // connection alone.
    if (ask && !wanted && s.online) {
        if (message_box(texts_.get(IDS_ASK_DISCONNECT) + details(s), MB_STYLE_YESNO_QUESTION) != IDYES) {
            set_check(row, true);
            return;
        }
    }
    // The checkbox is brought in line with the wanted state first, so it shows the outcome even
    // when nothing has to be sent.
    if (checks_[row] != wanted) set_check(row, wanted);
    lock_list();
    if (s.online == wanted) {
        unlock_list();
        return;
    }
    // The row counts as online from before the request is sent. A failed connect sets it back only
    // after the lock is released, so the error box appears outside the lock.
    s.online = wanted;
    uint16_t result = RESULT_OK;
    if (wanted) {
        if (duplicate_online(row)) {
            // A duplicate is refused here with the already-connected result, without asking the
            // engine.
            result = RESULT_PANEL_ALREADY_CONNECTED;
        } else {
            result = submit(&s, s.address, REQ_CONNECT, static_cast<uint8_t>(s.link_kind), kRequestTimeoutMs);
        }
    } else {
        // A disconnect's result is not looked at: the row stays offline either way.
        submit(&s, s.address, REQ_DISCONNECT, static_cast<uint8_t>(s.link_kind), kRequestTimeoutMs);
    }
    unlock_list();
    if (wanted && result != RESULT_OK) {
        report_connect_failure(s, result);
        set_check(row, false);
        s.online = false;
    }
}

void MainDialog::set_all_online(bool wanted, bool ask)
{
    // Each row is handled on its own, so with ask set every online row gets its own question.
    for (std::size_t row = 0; row < settings_.size(); ++row) set_online(row, wanted, ask);
}

void MainDialog::insert_row_at(std::size_t row)
{
    // Expects settings_[row] to exist already, since the cell texts are read from it. checks_
    // grows at the same index to stay in step with the view rows. The first row inserted while
    // nothing is selected becomes the selection.
    view_.insert_row(row, {row_text(row, 0), row_text(row, 1), row_text(row, 2), row_text(row, 3)});
    checks_.insert(checks_.begin() + static_cast<std::ptrdiff_t>(row), false);
    if (selected_ < 0) {
        selected_ = static_cast<int>(row);
        view_.select_row(selected_);
    }
    update_buttons();
    view_.set_row_check(row, false);
}

void MainDialog::append_row(const RelaySetting& s)
{
    RelaySetting copy = s;
    // Every added row starts offline, whatever the given setting says.
    copy.online = false;
    settings_.append(std::move(copy));
    insert_row_at(settings_.size() - 1);
}

void MainDialog::replace_row(const RelaySetting& s, std::size_t row)
{
    if (row >= settings_.size()) return;
    RelaySetting& target = settings_[row];
    target = s;
    target.online = false;
    // The view row is rebuilt rather than edited, and its check slot is removed so insert_row_at
    // can add it back without the sizes drifting.
    view_.delete_row(row);
    checks_.erase(checks_.begin() + static_cast<std::ptrdiff_t>(row));
    insert_row_at(row);
}

void MainDialog::add_setting()
{
    // The lock is held across the editor window. While it is open, row check clicks are undone and
    // close and exit are ignored.
    if (list_locked() || editor_ == nullptr) return;
    lock_list();
    auto result = editor_->edit(caption_without_mnemonic(texts_.get(TXT_BUTTON_ADD)), nullptr,
                                free_ports(table_, settings_));
    if (result) append_row(*result);
    update_buttons();
    unlock_list();
}

void MainDialog::config_setting()
{
    if (list_locked() || editor_ == nullptr) return;
    if (selected_ < 0 || static_cast<std::size_t>(selected_) >= settings_.size()) return;
    const auto row = static_cast<std::size_t>(selected_);
    RelaySetting& s = settings_[row];
    if (s.online) {
        if (message_box(texts_.get(IDS_ASK_CHANGE_ONLINE) + details(s), MB_STYLE_YESNO_QUESTION) != IDYES) return;
        set_online(row, false, false);
    }
    lock_list();
    set_online(row, false, false);
    // current is copied before the port is cleared, so the editor still receives the row's own
    // port as its setting.
    const RelaySetting current = s;
    const uint8_t com = s.com;
    s.com = 0;  // offer the row's own port among the free ones
    auto result = editor_->edit(caption_without_mnemonic(texts_.get(TXT_BUTTON_CONFIG)), &current,
                                free_ports(table_, settings_));
    // A new setting replaces the row and comes back offline. Cancelling puts the old port back.
    if (result) {
        replace_row(*result, row);
    } else {
        s.com = com;
    }
    update_buttons();
    unlock_list();
}

void MainDialog::delete_setting()
{
    if (list_locked()) return;
    if (selected_ < 0 || static_cast<std::size_t>(selected_) >= settings_.size()) return;
    const auto row = static_cast<std::size_t>(selected_);
    lock_list();
    const RelaySetting& s = settings_[row];
    // An online row gets its own warning text, and on Yes it is disconnected before it is removed.
    const int ask = s.online ? IDS_ASK_DELETE_ONLINE : IDS_ASK_DELETE;
    if (message_box(texts_.get(ask) + details(s), MB_STYLE_YESNO_QUESTION) != IDYES) {
        unlock_list();
        return;
    }
    set_online(row, false, false);
    // settings_, checks_ and the view row are removed at the same index so all three stay aligned.
    // The selection is cleared because its index no longer names the same row.
    settings_.remove(row);
    checks_.erase(checks_.begin() + static_cast<std::ptrdiff_t>(row));
    view_.delete_row(row);
    selected_ = -1;
    view_.select_row(-1);
    update_buttons();
    unlock_list();
}

}  // namespace linkrelay
