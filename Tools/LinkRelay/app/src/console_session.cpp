#include "console_session.hpp"

#include <csignal>
#include <cstdio>

#include "console_status.hpp"
#include "vexa/clock.hpp"

namespace linkrelay::app {
namespace {

volatile std::sig_atomic_t g_end_signals = 0;

void on_end_signal(int) { g_end_signals = g_end_signals + 1; }

// Blocks the signals `run` ends on for the life of the object (this thread and
// the threads it starts), then lets them in again.
class BlockedSignals {
public:
    BlockedSignals()
    {
        sigemptyset(&set_);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, s);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

private:
    sigset_t set_{};
    sigset_t old_{};
};

// The policy for a second start, and the only place its texts are written.
std::optional<int> when_running(const ConsoleSession::Start& start)
{
    if (start.if_running == ConsoleSession::IfRunning::BringForward) {
        activate_running_instance();
        return 0;
    }
    if (start.change != nullptr) {
        std::fprintf(stderr,
                     "linkrelay: LinkRelay is running (window or \"linkrelay run\"); it saves its own settings when it "
                     "ends, so %s would be lost. End it first.\n",
                     start.change);
    } else {
        std::fprintf(stderr, "linkrelay: LinkRelay is running (window or \"linkrelay run\"); use its window or end it "
                             "first.\n");
    }
    return 1;
}

}  // namespace

ConsoleSession::ConsoleSession(Engines engines, DialogFactory* dialogs)
    : env_(engines == Engines::Real), view_(ui_), restart_(&view_)
{
    if (dialogs != nullptr) editor_.emplace(*dialogs, env_.texts);
}

ConsoleSession::~ConsoleSession() { close(); }

std::optional<int> ConsoleSession::open(const Start& start)
{
    switch (mutex_.create(kMutexName)) {
    case vexa::MutexStatus::already_exists: return when_running(start);
    case vexa::MutexStatus::error:
        std::fprintf(stderr, "linkrelay: cannot create the instance lock under the machine root\n");
        return 1;
    case vexa::MutexStatus::created: break;
    }
    server_.listen(kMutexName);
    if (start.before_start && !start.before_start(*env_.service)) {
        mutex_.close();
        return 1;
    }
    dialog_ = std::make_unique<MainDialog>(MainDialogDeps{view_, *env_.service, env_.ports, env_.settings, env_.texts,
                                                          vexa::SystemClock::instance(), restart_, editor()});
    if (editor_) editor_->attach(dialog_.get());
    view_.attach(dialog_.get());
    view_.listen(&server_);
    status_.listen([this] { return status_reply(*dialog_, *env_.service); });
    view_.serve_status(&status_);
    open_ = true;
    bool started = false;
    {
        BlockedSignals blocked;
        started = dialog_->initialise() && view_.ended() == 0;
    }
    if (started) return std::nullopt;
    close(false);
    return 1;
}

void ConsoleSession::close(bool save)
{
    if (!open_) return;
    open_ = false;
    if (save) {
        dialog_->shutdown();
    } else {
        dialog_.reset();  // stops the engines without writing the file
    }
    view_.attach(nullptr);
    view_.listen(nullptr);
    view_.serve_status(nullptr);
    status_.close();
    mutex_.close();
}

void count_end_signals()
{
    struct sigaction sa{};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sigset_t ours;
    sigemptyset(&ours);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &sa, nullptr);
        sigaddset(&ours, s);
    }
    // A launcher may have left them blocked; they are still the user's way to end
    // us, and one already pending is counted now.
    pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
}

int end_signals() { return g_end_signals; }

}  // namespace linkrelay::app
