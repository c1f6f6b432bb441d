/*
 * Blocks the listed signals in the calling thread's mask and opens a non-blocking signalfd for
 * them. If blocking fails, the handle stays invalid.
 */
#include "vexa/net/signals.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace vexa::net {

SignalQueue::SignalQueue(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) == 0) fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

int SignalQueue::take()
{
    signalfd_siginfo info{};
    // When nothing is pending the read comes back short, giving 0.
    if (::read(fd_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

}  // namespace vexa::net
