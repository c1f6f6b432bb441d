// The dialogs on a terminal. A dialog asks for the next answer: the count
// dialog takes a number (typed into its edit, then OK), "ok" or "cancel"; the
// in-use dialog takes "retry" or "abort". When the answers run out a dialog
// is closed, which cancels it, so that an unattended run never waits.
#include <signal.h>

#include <csignal>
#include <iostream>
#include <sstream>

#include "windows.hpp"
#include "vexa/clock.hpp"

namespace portkit {
namespace {

using vexa::ui::Answer;

// Set by the SIGINT handler while an installing view holds the hook, and cleared when
// take_interrupt consumes it or when a view opens; volatile sig_atomic_t keeps the handler's write
// visible to the normal thread.
volatile std::sig_atomic_t g_abort_pressed = 0;

// The handler only raises the flag; the abort question itself runs later on the normal thread,
// when dispatch_one calls take_interrupt.
void on_interrupt(int) { g_abort_pressed = 1; }

// Compares through parse_answer, so any spelling it accepts for a word counts as that word; when
// either side does not parse, the result is false.
bool is_word(const std::string& s, const char* word)
{
    const auto a = vexa::ui::parse_answer(s);
    const auto b = vexa::ui::parse_answer(word);
    return a && b && *a == *b;
}

class ConsoleComCount final : public ComCountView {
public:
    ConsoleComCount(vexa::ui::ConsoleUi& ui, const Texts& texts) : ui_(ui), texts_(texts) {}

    Answer message_box(const vexa::ui::MessageBox& box) override { return ui_.message_box(box); }
    void set_title(const std::string& title) override { title_ = title; }
    void set_range(int, int) override {}
    void set_position(int position) override { edit_ = std::to_string(position); }
    std::string edit_text() override { return edit_; }
    void bring_to_front() override {}
    void end(int code) override { code_ = code; }

    // Loops until the dialog calls end() with a nonzero code. On a bad count, on_ok shows the
    // warning and returns without ending, so the question comes again. A bare "ok" keeps the edit
    // text that on_init set through set_position, "1". Example: "7" gives a warning and another
    // question; "2" sets the count to 2 and ends.
    int run(ComCountDialog& dlg) override
    {
        dlg.on_init();
        const std::string prompt = texts_.get(TXT_COUNT_PROMPT) + " (1-4, ok, cancel)";
        while (code_ == 0) {
            const auto word = ui_.ask(title_, prompt);
            if (!word || is_word(*word, "cancel")) {
                dlg.on_cancel();
            } else {
                if (!is_word(*word, "ok")) edit_ = *word;
                dlg.on_ok();
            }
        }
        return code_;
    }

private:
    vexa::ui::ConsoleUi& ui_;
    const Texts& texts_;
    std::string title_;
    std::string edit_;
    // 0 while the dialog is open; end() stores the code that run returns.
    int code_ = 0;
};

class ConsoleCheckUninstall final : public CheckUninstallView {
public:
    ConsoleCheckUninstall(vexa::ui::ConsoleUi& ui, const Texts& texts) : ui_(ui), texts_(texts) {}

    Answer message_box(const vexa::ui::MessageBox& box) override { return ui_.message_box(box); }
    void set_title(const std::string& title) override { title_ = title; }
    int list_width() override { return 300; }
    void insert_column(int) override {}
    void clear_list() override { items_.clear(); }
    void add_item(const std::string& text) override { items_.push_back(text); }
    void bring_to_front() override {}
    void end(int code) override { code_ = code; }

    // on_init may already end the dialog when nothing is in use, so the loop can run zero times.
    // Any word other than retry, ok, abort or cancel only asks again. Retry ends the dialog only
    // once the check comes back clear.
    int run(CheckUninstallDialog& dlg) override
    {
        dlg.on_init();
        while (code_ == 0) {
            std::ostringstream prompt;
            prompt << texts_.get(TXT_CHECK_IN_USE) << '\n';
            for (const std::string& item : items_) prompt << "  " << item << '\n';
            prompt << texts_.get(TXT_CHECK_RETRY_HINT) << " (retry, abort)";
            const auto word = ui_.ask(title_, prompt.str());
            if (word && (is_word(*word, "retry") || is_word(*word, "ok")))
                dlg.on_retry();
            else if (!word || is_word(*word, "abort") || is_word(*word, "cancel"))
                dlg.on_abort();
        }
        return code_;
    }

private:
    vexa::ui::ConsoleUi& ui_;
    const Texts& texts_;
    std::string title_;
    std::vector<std::string> items_;
    int code_ = 0;
};

// The progress window as lines on `err`, with its Abort button mapped to Ctrl-C for as long as the
// view holds the SIGINT hook.
class ConsoleInstalling final : public InstallingView {
public:
    // `current` is the owning ConsoleWindows's slot. While it points here, dispatch_one reaches
    // this view; the destructor resets it so the slot never outlives the view.
    ConsoleInstalling(vexa::ui::ConsoleUi& ui, std::ostream& err, ConsoleInstalling** current)
        : ui_(ui), err_(err), current_(current)
    {
    }
    ~ConsoleInstalling() override
    {
        release_interrupt();
        *current_ = nullptr;
    }

    void open(InstallingDialog& dlg) override
    {
        dlg_ = &dlg;
        *current_ = this;
        // Drops a Ctrl-C left over from earlier, so it cannot abort the new install.
        g_abort_pressed = 0;
        struct sigaction sa{};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        // previous_ keeps the earlier disposition for release_interrupt. hooked_ is set only when
        // sigaction succeeded, so a failed hook is never restored.
        hooked_ = sigaction(SIGINT, &sa, &previous_) == 0;
    }
    Answer message_box(const vexa::ui::MessageBox& box) override { return ui_.message_box(box); }
    void set_title(const std::string& title) override { title_ = title; }
    void set_range(int, int) override {}
    void set_position(int) override {}
    void set_percent_text(const std::string& text) override { percent_ = text; }
    void set_status_text(const std::string& text) override { status_ = text; }
    void hide_wizard_line() override {}
    // Without an Abort button Ctrl-C does what it does elsewhere.
    void hide_abort() override
    {
        abort_shown_ = false;
        release_interrupt();
    }
    void enable_abort(bool enabled) override { abort_enabled_ = enabled; }
    void place_topmost_at_origin() override {}
    // One line per refresh. show_position skips unchanged positions, so repeated polls of the same
    // count print nothing new.
    void refresh() override { err_ << '[' << title_ << "] " << percent_ << ' ' << status_ << std::endl; }

    // The event loop hands over a Ctrl-C here; true when it was one.
    bool take_interrupt()
    {
        if (!g_abort_pressed) return false;
        g_abort_pressed = 0;
        // The press is consumed even while Abort is disabled (at 100 % or after an abort), so it
        // is dropped rather than kept for later; on_abort then asks before anything stops.
        if (abort_shown_ && abort_enabled_ && dlg_ != nullptr) dlg_->on_abort();
        // True tells wait_with_loop that an event was dispatched, so it does not sleep for that
        // round.
        return true;
    }

private:
    void release_interrupt()
    {
        if (hooked_) sigaction(SIGINT, &previous_, nullptr);
        hooked_ = false;
    }

    vexa::ui::ConsoleUi& ui_;
    std::ostream& err_;
    ConsoleInstalling** current_;
    InstallingDialog* dlg_ = nullptr;
    std::string title_, percent_, status_;
    bool abort_shown_ = true;
    bool abort_enabled_ = true;
    bool hooked_ = false;
    struct sigaction previous_{};
};

class ConsoleWindows final : public Windows {
public:
    ConsoleWindows(vexa::ui::ConsoleUi& ui, const Texts& texts, std::ostream& err) : ui_(ui), texts_(texts), err_(err)
    {
    }

    Answer message_box(void*, const vexa::ui::MessageBox& box) override { return ui_.message_box(box); }
    std::unique_ptr<ComCountView> com_count_view(void*) override
    {
        return std::make_unique<ConsoleComCount>(ui_, texts_);
    }
    std::unique_ptr<InstallingView> installing_view() override
    {
        return std::make_unique<ConsoleInstalling>(ui_, err_, &installing_);
    }
    std::unique_ptr<CheckUninstallView> check_uninstall_view(void*) override
    {
        return std::make_unique<ConsoleCheckUninstall>(ui_, texts_);
    }

    // Ctrl-C is the only event here; with no installing view open nothing is ever pending, and
    // waits just sleep.
    bool dispatch_one() override { return installing_ != nullptr && installing_->take_interrupt(); }
    uint32_t now_ms() override { return vexa::tick_ms(); }
    void sleep_1ms() override { vexa::sleep_ms(1); }

private:
    vexa::ui::ConsoleUi& ui_;
    const Texts& texts_;
    std::ostream& err_;
    ConsoleInstalling* installing_ = nullptr;
};

}  // namespace

std::unique_ptr<Windows> make_console_windows(vexa::ui::ConsoleUi& answers, const Texts& texts, std::ostream& err)
{
    return std::make_unique<ConsoleWindows>(answers, texts, err);
}

}  // namespace portkit
