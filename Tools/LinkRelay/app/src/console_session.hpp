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
    enum class Opened { Ok, AlreadyRunning, Failed };

    // `dialogs`: the windows behind Add and Config (none: the dialog edits nothing).
    explicit ConsoleSession(Engines engines, DialogFactory* dialogs = nullptr);
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // Takes the instance lock and runs the dialog's start-up (the port check may
    // ask and may end it). Signals stay blocked while the engines start, so that
    // only the caller's thread takes them. `before_start` runs once the lock is
    // held and before the engines start (false: Failed).
    Opened open(const std::function<bool(RelayService&)>& before_start = {});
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

// The console's answer to a second start: say where the running one is.
void print_running_elsewhere(const char* command);

// From now on SIGINT, SIGTERM and SIGHUP are counted instead of ending the
// program: the console commands cancel or end on them in their own time.
void count_end_signals();
// How many of them have come so far.
int end_signals();

}  // namespace linkrelay::app
