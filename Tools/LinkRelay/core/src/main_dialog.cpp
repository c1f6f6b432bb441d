/*
 * Drives the relay tool's main window: the startup port check and settings load, starting and
 * stopping the engine service, hiding to the tray, the menus and command dispatch. Engine requests
 * are made blocking on the caller's side: submit pumps view messages until the request's done flag
 * is set. complete() and relay_ended() queue their data under completion_lock_ and post a notice
 * to the view, and drain_completions then sets done flags and lets end_relays take ended relays
 * offline. initialise must have loaded the settings before shutdown will save them.
 */
#include "linkrelay/main_dialog.hpp"

#include <algorithm>

#include "linkrelay/port_check.hpp"
#include "vexa/text.hpp"

namespace linkrelay {
namespace {

// The notification area keeps at most 63 UTF-16 units of a tip.
std::string tray_tip(const std::string& title)
{
    std::u16string t = vexa::u16(title);
    if (t.size() <= 63) return title;
    t.resize(63);
    if (t.back() >= 0xD800 && t.back() <= 0xDBFF) t.pop_back();  // keep surrogate pairs whole
    return vexa::u8(t);
}

}  // namespace

// Only takes the dependencies; nothing is shown or started until initialise().
MainDialog::MainDialog(const MainDialogDeps& deps)
    : view_(deps.view),
      service_(deps.service),
      registry_(deps.registry),
      file_(deps.settings_file),
      texts_(deps.texts),
      clock_(deps.clock),
      rebooter_(deps.rebooter),
      editor_(deps.editor)
{
}

MainDialog::~MainDialog()
{
    // Stops the engines only if initialise started them and shutdown has not already stopped them.
    if (engines_started_) service_.stop(view_);
}

bool MainDialog::initialise()
{
    const std::string about = texts_.get(IDS_ABOUTBOX);
    if (!about.empty()) view_.add_about_to_system_menu(about);
    view_.set_title(texts_.get(IDS_TITLE));

    // The stored init flag goes into the port check by reference, which may set it after a
    // consistent or repaired pairing.
    initialised_ = read_init_flag(file_);

    auto box = [this](const std::string& text, unsigned style) { return message_box(text, style); };
    PortCheckResult check = run_port_check(registry_, texts_, box, initialised_);
    // On a reboot request the dialog closes and the reboot starts. No settings are loaded, so
    // shutdown will not save over the file.
    if (check.reboot) {
        view_.end_dialog(IDCANCEL);
        rebooter_.reboot();
        return false;
    }
    if (check.end_dialog) view_.end_dialog(IDCANCEL);
    // With no settings loaded, close_procedure finds nothing online and ends the dialog.
    if (!check.pass) {
        close_procedure();
        return false;
    }
    table_ = std::move(check.table);
    if (table_.empty()) {
        message_box(texts_.get(IDS_DRIVER_NOT_INSTALLED), MB_STYLE_ERROR);
        close_procedure();
        return false;
    }

    view_.setup_list({{texts_.get(IDS_COL_COM), 70},
                      {texts_.get(IDS_COL_PANEL), 110},
                      {texts_.get(IDS_COL_DRIVER), 150},
                      {texts_.get(IDS_COL_NODE), 150}});
    // Each stored setting goes through append_row, so it starts offline with an unticked box.
    load_settings(file_, table_, options_, [this](RelaySetting s) { append_row(s); });
    update_buttons();

    service_.configure(*this, options_.port_no, table_);
    service_.start(view_);
    engines_started_ = true;
    // settings_loaded_ is set only after the engines start, and it alone lets shutdown write the
    // settings file.
    settings_loaded_ = true;
    return true;
}

void MainDialog::shutdown()
{
    if (settings_loaded_) save_settings(file_, initialised_, options_, table_, settings_);
    settings_.clear();
    checks_.clear();
    table_ = ComPairTable();
    {
        // The completion queue is emptied under its lock before the engines stop, so no request
        // pointers stay queued.
        std::lock_guard<std::mutex> g(completion_lock_);
        completions_.clear();
    }
    if (engines_started_) {
        engines_started_ = false;
        service_.stop(view_);
    }
}

int MainDialog::message_box(const std::string& text, unsigned style, const std::string& caption)
{
    // While box_showing_ is set, the tray and row menus do not open. A tray click then only brings
    // the window forward.
    box_showing_ = true;
    int answer = view_.message_box(text, caption.empty() ? texts_.get(IDS_TITLE) : caption, style);
    box_showing_ = false;
    return answer;
}

void MainDialog::close_procedure()
{
    // Ignored while an operation holds the list or when already in the tray. With any row still
    // online the window hides to the tray instead of ending.
    if (list_locked() || tray_) return;
    if (settings_.any_online()) {
        add_tray();
        view_.hide();
    } else {
        view_.end_dialog(IDCANCEL);
    }
}

void MainDialog::exit_procedure()
{
    if (list_locked()) return;
    if (settings_.any_online()) {
        // After the one confirmation, all rows are disconnected without per-row questions. tray_
        // is then set so that on_ok's guard lets the dialog end with IDOK.
        if (message_box(texts_.get(IDS_ASK_EXIT), MB_STYLE_YESNO_QUESTION) != IDYES) return;
        set_all_online(false, false);
    }
    tray_ = true;
    on_ok();
}

void MainDialog::on_close() { close_procedure(); }

void MainDialog::on_ok()
{
    // Outside tray mode an OK does nothing, so it does not close the window.
    if (list_locked() || !tray_) return;
    remove_tray();
    view_.end_dialog(IDOK);
}

void MainDialog::add_tray()
{
    view_.add_tray_icon(tray_tip(texts_.get(IDS_TITLE)));
    tray_ = true;
}

void MainDialog::remove_tray()
{
    view_.remove_tray_icon();
    tray_ = false;
}

void MainDialog::on_window_shown()
{
    // Showing the window again leaves the tray.
    if (tray_) remove_tray();
}

void MainDialog::on_activate_from_second_instance() { remove_tray(); }

void MainDialog::on_tray_message(uint32_t wparam, uint32_t lparam)
{
    // Goes on only for WM_RBUTTONUP in lparam or a low word of 128 in wparam; other icon messages
    // are ignored.
    if (lparam != WM_RBUTTONUP && (wparam & 0xFFFF) != 128) return;
    if (!tray_ || box_showing_) {
        view_.bring_to_front();
        return;
    }
    int cmd = view_.popup_menu(MenuKind::Tray, tray_menu());
    if (cmd != 0) on_command(cmd);
}

std::vector<MenuItem> MainDialog::tray_menu() const
{
    // Entries with id 0 are separators.
    return {{CMD_TRAY_SHOW, texts_.get(IDS_TRAY_SHOW), true},
            {0, {}, true},
            {CMD_CONNECT_ALL, texts_.get(IDS_TRAY_CONNECT_ALL), true},
            {CMD_DISCONNECT_ALL, texts_.get(IDS_TRAY_DISCONNECT_ALL), true},
            {0, {}, true},
            {CMD_DISCONNECT_EXIT, texts_.get(IDS_TRAY_EXIT), true}};
}

std::vector<MenuItem> MainDialog::row_menu() const
{
    const bool has_row = selected_ >= 0 && static_cast<std::size_t>(selected_) < settings_.size();
    const bool online = has_row && settings_[static_cast<std::size_t>(selected_)].online;
    const bool can_add = !free_ports(table_, settings_).empty();
    // Connect and Disconnect share one toggle command; only the one matching the row's state is
    // enabled.
    return {{CMD_ROW_TOGGLE, texts_.get(IDS_MENU_CONNECT), has_row && !online},
            {CMD_ROW_TOGGLE, texts_.get(IDS_MENU_DISCONNECT), has_row && online},
            {0, {}, true},
            {CMD_ROW_ADD, caption_without_mnemonic(texts_.get(TXT_BUTTON_ADD)), can_add},
            {CMD_ROW_CONFIG, caption_without_mnemonic(texts_.get(TXT_BUTTON_CONFIG)), has_row},
            {CMD_ROW_DELETE, caption_without_mnemonic(texts_.get(TXT_BUTTON_DELETE)), has_row}};
}

void MainDialog::on_command(int id)
{
    switch (id) {
    case CMD_CLOSE: close_procedure(); break;
    case CMD_DISCONNECT_EXIT: exit_procedure(); break;
    case CMD_CONNECT_ALL: set_all_online(true, true); break;
    case CMD_DISCONNECT_ALL: set_all_online(false, true); break;
    case CMD_OPTION: {
        // The options dialog edits a copy, and options_ changes only when the dialog accepts.
        RelayOptions edited = options_;
        if (view_.run_option_dialog(edited)) options_ = edited;
        break;
    }
    case CMD_ABOUT:
    case CMD_SYS_ABOUT: view_.show_about(); break;
    case CMD_TRAY_SHOW:
        view_.show_normal();
        on_window_shown();
        view_.bring_to_front();
        break;
    case CMD_ROW_TOGGLE:
        if (selected_ >= 0 && static_cast<std::size_t>(selected_) < settings_.size()) {
            const auto row = static_cast<std::size_t>(selected_);
            set_online(row, !settings_[row].online, true);
        }
        break;
    case ID_ADD:
    case CMD_ROW_ADD: add_setting(); break;
    case ID_CONFIG:
    case CMD_ROW_CONFIG: config_setting(); break;
    case ID_DELETE:
    case CMD_ROW_DELETE: delete_setting(); break;
    default: break;
    }
}

void MainDialog::on_row_clicked(int row)
{
    // A click off the rows clears the selection to -1.
    selected_ = row >= 0 && static_cast<std::size_t>(row) < settings_.size() ? row : -1;
    update_buttons();
}

void MainDialog::on_row_right_clicked(int row)
{
    // The selection follows a right click even when the menu is held back.
    on_row_clicked(row);
    if (tray_ || box_showing_) return;
    int cmd = view_.popup_menu(MenuKind::Row, row_menu());
    if (cmd != 0) on_command(cmd);
}

// Sends one engine request and waits for it by pumping view messages, so the caller sees a plain
// blocking call while the window stays live. A call made from inside the pump waits on
// request_busy_ until the running one finishes. result and done live in this frame, and the
// engine's answer reaches done through complete() and drain_completions().
uint16_t MainDialog::submit(void* parameter, uint32_t address, uint16_t type, uint8_t link_kind,
                            uint32_t timeout_ms)
{
    while (request_busy_) view_.pump(1);
    request_busy_ = true;

    uint16_t result = 0;
    uint8_t done = 0;
    EngineRequest req;
    req.parameter = parameter;
    req.address = address;
    req.type = type;
    // Each request gets a new sequence number, which cancel uses to name it.
    req.sequence = ++sequence_;
    req.state = REQ_QUEUED;
    req.link_kind = link_kind;
    req.result = &result;
    req.done = &done;

    uint16_t queued = service_.queue(req);
    // A refused queue returns its own result without waiting.
    if (queued != RESULT_OK) {
        request_done();
        return queued;
    }
    // A timeout of 0 waits without limit. Otherwise, for example, a start of 1000 ms with a 500 ms
    // limit cancels once the clock passes 1500. A change of the view's end-request count, taken
    // here, also cancels. Both cases return RESULT_TIMEOUT.
    const uint32_t start = clock_.now_ms();
    const int end_requests = view_.end_requests();
    while (done == 0) {
        if ((timeout_ms != 0 && vexa::ticks_between(start, clock_.now_ms()) > timeout_ms) ||
            view_.end_requests() != end_requests) {
            service_.cancel(link_kind, req.sequence);
            // A completion handed over just before the cancel must not outlive this frame.
            discard_completion(&req);
            request_done();
            return RESULT_TIMEOUT;
        }
        view_.pump(1);
    }
    request_done();
    return result;
}

void MainDialog::complete(EngineRequest* request)
{
    {
        std::lock_guard<std::mutex> g(completion_lock_);
        // The done flag is not touched here but in drain_completions, after the posted notice.
        completions_.push_back(request);
    }
    view_.post_completion();
}

void MainDialog::drain_completions()
{
    for (;;) {
        EngineRequest* r = nullptr;
        {
            std::lock_guard<std::mutex> g(completion_lock_);
            if (completions_.empty()) break;
            r = completions_.front();
            completions_.pop_front();
        }
        // Setting done is what ends the wait loop in submit.
        if (r->done != nullptr) *r->done = 1;
    }
    end_relays();
}

void MainDialog::request_done()
{
    // Clearing the flag first lets the next drain apply relays that ended meanwhile.
    request_busy_ = false;
    std::lock_guard<std::mutex> g(completion_lock_);
    if (!ended_.empty()) view_.post_completion();  // held back while the request ran
}

void MainDialog::relay_ended(bool usb, uint8_t com, uint16_t result)
{
    {
        std::lock_guard<std::mutex> g(completion_lock_);
        // An ended relay is known only by its link type and COM number, plus its result.
        ended_.push_back({usb, com, result});
    }
    view_.post_completion();
}

// Relays the engines ended by themselves: their rows go offline with the
// message a failed connect gets. Not in the middle of a request, whose own
// result may be about the same row, nor inside the message box of another.
void MainDialog::end_relays()
{
    if (request_busy_ || ending_) return;
    ending_ = true;
    for (;;) {
        Ended n{};
        {
            std::lock_guard<std::mutex> g(completion_lock_);
            if (ended_.empty()) break;
            n = ended_.front();
            ended_.pop_front();
        }
        for (std::size_t row = 0; row < settings_.size(); ++row) {
            RelaySetting& s = settings_[row];
            // Per entry only the first online row with that COM and link type goes offline. An
            // entry matching no online row is dropped.
            if (!s.online || s.com != n.com || (s.link_kind == LinkKind::Usb) != n.usb) continue;
            s.online = false;
            set_check(row, false);
            report_connect_failure(s, n.result);
            break;
        }
    }
    ending_ = false;
}

void MainDialog::discard_completion(const EngineRequest* request)
{
    std::lock_guard<std::mutex> g(completion_lock_);
    completions_.erase(std::remove(completions_.begin(), completions_.end(), request), completions_.end());
}

}  // namespace linkrelay
