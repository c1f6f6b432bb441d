// One start of the main dialog on a terminal, for the commands that act as the
// window would: the instance lock, the environment, the view and the dialog.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app_env.hpp"
#include "console_view.hpp"
#include "linkrelay/config_editor.hpp"
#include "linkrelay/main_dialog.hpp"
#include "vexa/named_mutex.hpp"
#include "vexa/ui.hpp"

namespace linkrelay::app {

class ConsoleSession {
public:
    enum class Engines { Real, Idle };

    // What a command does when another LinkRelay (window or "linkrelay run") already holds the
    // instance lock.
    enum class IfRunning {
        BringForward,  // as a second start of the window: the running one shows itself; nothing printed, exit 0
        Refuse,        // says so on stderr, exit 1
    };
    struct Start {
        IfRunning if_running = IfRunning::Refuse;
        // For Refuse: what the running one would overwrite when it saves on its exit ("the
        // deletion"); none for a command that changes no setting.
        const char* change = nullptr;
        // Runs once the lock is held and before the engines start; false fails the start.
        std::function<bool(RelayService&)> before_start = {};
    };

    // `dialogs`: the windows behind Add and Config (none: the dialog edits nothing).
    explicit ConsoleSession(Engines engines, DialogFactory* dialogs = nullptr);
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // Takes the instance lock and runs the dialog's start-up (the port check may ask and may
    // end it). Signals stay blocked while the engines start, so that only the caller's thread
    // takes them. Nothing when the session is open; else the command's exit code. A start that
    // fails has closed the session again and saved nothing.
    std::optional<int> open(const Start& start);
    // The exit's save (unless `save` is off: nothing changed), the engines stopped,
    // the lock released. Idempotent.
    void close(bool save = true);

    MainDialog& dialog() { return *dialog_; }
    ConsoleView& view() { return view_; }
    ConfigEditor* editor() { return editor_ ? &*editor_ : nullptr; }
    const Texts& texts() const { return env_.texts; }
    RelayService& service() { return *env_.service; }

private:
    vexa::NamedMutex mutex_;
    vexa::ActivationServer server_;
    StatusServer status_;
    AppEnv env_;
    vexa::ui::ConsoleUi ui_;
    ConsoleView view_;
    DriverRestart restart_;
    std::optional<ConfigEditor> editor_;
    std::unique_ptr<MainDialog> dialog_;
    bool open_ = false;
};

// From now on SIGINT, SIGTERM and SIGHUP are counted instead of ending the
// program (also when they came blocked): the console commands cancel or end on
// them in their own time.
void count_end_signals();
// How many of them have come so far.
int end_signals();

}  // namespace linkrelay::app
