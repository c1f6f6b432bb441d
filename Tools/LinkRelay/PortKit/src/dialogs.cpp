/*
 * Logic of the library's three dialogs, apart from any window system: each dialog drives a view it
 * is handed and reacts to the handlers the view calls (on_init, on_ok, on_cancel, on_retry,
 * on_abort), which close it through end(). make_box builds every message box from the shared
 * caption and a kind. InstallingDialog turns a polled port count into position, percent and status
 * text and records an abort. InUseCheck probes the relay tool and the ports, and
 * CheckUninstallDialog lists what it found and ends once nothing is in use.
 */
#include "portkit/dialogs.hpp"

#include <algorithm>
#include <limits>

#include "vexa/format.hpp"

namespace portkit {

using vexa::ui::Answer;
using vexa::ui::Buttons;
using vexa::ui::Icon;

// Stop gives OK/Cancel with default_button 1; Information and Warning keep the box's default
// buttons.
vexa::ui::MessageBox make_box(const Texts& texts, std::string text, BoxKind kind)
{
    vexa::ui::MessageBox box;
    box.caption = texts.get(IDS_CAPTION);
    box.text = std::move(text);
    switch (kind) {
    case BoxKind::Information: box.icon = Icon::information; break;
    case BoxKind::Warning: box.icon = Icon::warning; break;
    case BoxKind::Question:
        box.buttons = Buttons::yesno;
        box.icon = Icon::question;
        break;
    case BoxKind::Stop:
        box.buttons = Buttons::okcancel;
        box.icon = Icon::error;
        box.default_button = 1;
        break;
    }
    return box;
}

namespace {

// The edit's text as the platform reads an unsigned number: digits with
// surrounding blanks; anything else, or a number past 32 bits, reads as 0.
uint32_t read_number(const std::string& text)
{
    // Only spaces and tabs count as blanks. Examples: " 3 " reads 3, "3a" and "" read 0, and
    // "4294967296" reads 0, which on_ok then rejects as outside 1 to 4.
    std::size_t i = text.find_first_not_of(" \t");
    const std::size_t end = text.find_last_not_of(" \t");
    if (i == std::string::npos) return 0;
    uint64_t value = 0;
    for (; i <= end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit: value is at most 2^32-1 before the step, so times 10 plus 9
        // always fits in 64 bits.
        if (value > std::numeric_limits<uint32_t>::max()) return 0;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

void ComCountDialog::on_init()
{
    view_.set_range(1, 4);
    // The edit starts at 1, so OK without typing chooses one pair.
    view_.set_position(1);
    view_.set_title(texts_.get(IDS_CAPTION));
    view_.bring_to_front();
}

void ComCountDialog::on_ok()
{
    const uint32_t value = read_number(view_.edit_text());
    // Unreadable text also lands here as 0; the warning shows and the dialog stays open.
    if (value < 1 || value > 4) {
        view_.message_box(make_box(texts_, texts_.get(IDS_COUNT_RANGE), BoxKind::Warning));
        return;
    }
    count_ = static_cast<uint16_t>(value);
    view_.end(END_OK);
}

void ComCountDialog::on_cancel() { view_.end(END_CANCEL); }

void InstallingDialog::create()
{
    view_.open(*this);
    view_.set_title(texts_.get(IDS_CAPTION));
    view_.set_range(0, static_cast<int>(step_total_));
    show_position(0);
    if (wizard_hidden_) {
        view_.hide_wizard_line();
        view_.hide_abort();
    }
    view_.place_topmost_at_origin();
}

void InstallingDialog::show_position(uint32_t position)
{
    // More ports than the install makes (others of the same services) still
    // read as the end, not as more than 100 %.
    const uint32_t p = std::min(position, step_total_);
    // Skips repainting an unchanged position and freezes the display after an abort, so the
    // aborting status stays visible.
    if (aborted_ || static_cast<int64_t>(p) == last_shown_) return;
    last_shown_ = p;
    view_.set_position(static_cast<int>(p));
    // Example: n = 2 gives step_total 5; a count of 3 shows 60 %, and a count of 7 clamps to 5 and
    // shows 100 %.
    const uint64_t percent = step_total_ == 0 ? 100 : uint64_t{p} * 100 / step_total_;
    view_.set_percent_text(vexa::format("%d%%", static_cast<int>(percent)));
    view_.set_status_text(texts_.get(p == 0 ? IDS_STATUS_BUS : IDS_STATUS_PORTS));
    // Once every port is there, Abort is disabled.
    if (p == step_total_) view_.enable_abort(false);
    view_.refresh();
}

void InstallingDialog::on_abort()
{
    if (aborted_) return;
    // Only OK confirms; Cancel leaves the install running and the position updating.
    if (view_.message_box(make_box(texts_, texts_.get(IDS_ASK_ABORT), BoxKind::Stop)) != Answer::ok) return;
    aborted_ = true;
    view_.enable_abort(false);
    view_.set_status_text(texts_.get(IDS_STATUS_ABORTING));
    view_.refresh();
}

bool InUseCheck::run(std::vector<std::string>* found) const
{
    bool clear = true;
    auto in_use = [&](std::string entry) {
        clear = false;
        if (found != nullptr) found->push_back(std::move(entry));
    };
    // Asked first, so the relay tool's entry heads the list.
    const bool relay_tool = machine.relay_tool_running();
    if (relay_tool) in_use(texts.get(IDS_RELAY_TOOL));
    // A port that fails to open for any reason is listed as in use.
    for (const linkrelay::ComPair& p : user)
        if (!machine.port_opens(p.port)) in_use(vexa::format("COM%d", p.port));
    // The relay tool holds the panel-side ports itself; its own entry covers them.
    if (!relay_tool)
        for (const linkrelay::ComPair& p : panel)
            if (!machine.port_opens(p.port)) in_use(vexa::format("COM%d", p.port));
    return clear;
}

bool CheckUninstallDialog::check_into_list()
{
    view_.clear_list();
    std::vector<std::string> found;
    const bool clear = check_.run(&found);
    for (const std::string& f : found) view_.add_item(f);
    return clear;
}

void CheckUninstallDialog::on_init()
{
    view_.insert_column(view_.list_width() - 10);
    const bool clear = check_into_list();
    view_.set_title(texts_.get(IDS_CAPTION));
    view_.bring_to_front();
    // When nothing is in use, the dialog ends before the user sees it and run returns END_OK.
    if (clear) view_.end(END_OK);
}

void CheckUninstallDialog::on_retry()
{
    // Still busy: the list now shows the current findings and the dialog stays open.
    if (!check_into_list()) return;
    view_.message_box(make_box(texts_, texts_.get(IDS_PROCEED_REMOVAL), BoxKind::Information));
    view_.end(END_OK);
}

void CheckUninstallDialog::on_abort() { view_.end(END_CANCEL); }

}  // namespace portkit
