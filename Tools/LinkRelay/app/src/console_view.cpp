/*
 * Implements MainView for a terminal: message boxes go through the Ui it was built with, the rows
 * are kept only as a vector of check flags that follows each insert and delete, and most window
 * calls do nothing. The end code and the option dialog's answer are held for the command driving
 * the dialog to read or preset. pump is the dialog's wait: it drains completions posted from other
 * threads, polls the activation and status sockets, runs the watchdog hook, and drains again.
 */
#include "console_view.hpp"

#include "console_session.hpp"

#include <poll.h>

#include <cstdio>

namespace linkrelay::app {

int ConsoleView::message_box(const std::string& text, const std::string& caption, unsigned style)
{
    auto box = vexa::ui::MessageBox::from_style(caption, text, style);
    return static_cast<int>(ui_.message_box(box));
}

// Keeps checks_ one entry per dialog row; the row texts are not stored and each new row starts
// unchecked.
void ConsoleView::insert_row(std::size_t row, const std::array<std::string, 4>&)
{
    checks_.insert(checks_.begin() + static_cast<std::ptrdiff_t>(row), false);
}

void ConsoleView::delete_row(std::size_t row)
{
    // A row outside the list is ignored, here and in set_row_check.
    if (row < checks_.size()) checks_.erase(checks_.begin() + static_cast<std::ptrdiff_t>(row));
}

void ConsoleView::set_row_check(std::size_t row, bool checked)
{
    if (row < checks_.size()) checks_[row] = checked;
}

void ConsoleView::end_dialog(int code)
{
    // The first non-zero code wins: end_dialog(2) then end_dialog(1) leaves ended() at 2; a code
    // of 0 ends nothing.
    if (ended_ == 0) ended_ = code;
}

bool ConsoleView::run_option_dialog(RelayOptions& options)
{
    // With no answer preset the dialog reads as cancelled and options stay unchanged.
    if (!option_answer_) return false;
    options = *option_answer_;
    return true;
}

void ConsoleView::show_about() { std::printf("Pass-Through Configuration Tool\n"); }

int ConsoleView::end_requests() const { return end_signals(); }

void ConsoleView::pump(uint32_t max_ms)
{
    // Drained before the wait so completions already posted do not sit out the whole max_ms.
    if (posted_.exchange(false) && dialog_ != nullptr) dialog_->drain_completions();
    pollfd p[2]{};
    // A socket that is not set gets fd -1, which poll skips.
    p[0].fd = server_ != nullptr ? server_->fd() : -1;
    p[1].fd = status_ != nullptr ? status_->fd() : -1;
    p[0].events = p[1].events = POLLIN;
    // A signal ends the wait early (EINTR); the caller looks at its flag.
    if (::poll(p, 2, static_cast<int>(max_ms)) > 0 && server_ != nullptr) {
        while (auto msg = server_->take()) {
            if (*msg == WM_ACTIVATE_FROM_SECOND && dialog_ != nullptr) {
                // With no window show event on a terminal, the shown handler is called here after
                // the activation.
                dialog_->on_activate_from_second_instance();
                dialog_->on_window_shown();
            }
        }
    }
    // Status requests are served only when their own socket is readable.
    if (status_ != nullptr && (p[1].revents & POLLIN) != 0) status_->serve();
    if (on_wait_) on_wait_();
    // Drained again for completions posted during the wait or the watchdog.
    if (posted_.exchange(false) && dialog_ != nullptr) dialog_->drain_completions();
}

}  // namespace linkrelay::app
