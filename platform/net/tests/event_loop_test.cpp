#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vexa/net/event_loop.hpp"
#include "vexa/net/signals.hpp"
#include "vexa/net/wakeup.hpp"
#include "vexa/unique_fd.hpp"

using namespace vexa::net;

namespace {

// A pipe: the read end becomes readable when a byte is written.
struct Pipe {
    vexa::UniqueFd read, write;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            read.reset(fds[0]);
            write.reset(fds[1]);
        }
    }
    void put() { ASSERT_EQ(::write(write.get(), "x", 1), 1); }
    void take()
    {
        char c;
        while (::read(read.get(), &c, 1) == 1) {
        }
    }
};

}  // namespace

TEST(EventLoop, ReadinessComesOncePerArmingAndSetInterestReplaces)
{
    EventLoop loop;
    ASSERT_TRUE(loop.valid());
    Pipe p;
    int seen = 0;
    loop.watch(p.read.get(), readable, [&](unsigned ev) { seen += (ev & readable) ? 1 : 0; });
    p.put();
    EXPECT_EQ(loop.dispatch(1000), 1);
    EXPECT_EQ(loop.dispatch(0), 0);  // still readable, but not armed
    loop.arm(p.read.get(), readable);
    EXPECT_EQ(loop.dispatch(0), 1);
    // Back-pressure: the owner stops reading; nothing comes until it asks again.
    loop.set_interest(p.read.get(), 0);
    p.put();
    EXPECT_EQ(loop.dispatch(20), 0);
    loop.set_interest(p.read.get(), readable);
    EXPECT_EQ(loop.dispatch(0), 1);
    EXPECT_EQ(seen, 3);
    p.take();
    loop.arm(p.read.get(), readable);
    EXPECT_EQ(loop.dispatch(0), 0);
}

TEST(EventLoop, HangUpIsToldOnceUntilArmedAgain)
{
    EventLoop loop;
    Pipe p;
    std::vector<unsigned> seen;
    loop.watch(p.read.get(), readable, [&](unsigned ev) { seen.push_back(ev); });
    p.write.reset();
    EXPECT_EQ(loop.dispatch(1000), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0] & hang_up);
    EXPECT_EQ(loop.dispatch(0), 0);  // no spinning on a dead handle
    EXPECT_EQ(loop.dispatch(0), 0);
    loop.arm(p.read.get(), readable);
    EXPECT_EQ(loop.dispatch(0), 1);
}

TEST(EventLoop, CallbacksMayUnwatchAndWatchWhileDispatching)
{
    EventLoop loop;
    Pipe a, b;
    std::vector<Pipe> more(40);  // handles above the others, so the table grows inside a callback
    int a_calls = 0, b_calls = 0;
    a.put();
    b.put();
    // Whichever comes first removes the other; the removed one is never called.
    loop.watch(a.read.get(), readable, [&](unsigned) {
        ++a_calls;
        loop.unwatch(b.read.get());
        loop.unwatch(a.read.get());
        for (Pipe& m : more) loop.watch(m.read.get(), readable, [](unsigned) {});
    });
    loop.watch(b.read.get(), readable, [&](unsigned) {
        ++b_calls;
        loop.unwatch(a.read.get());
        loop.unwatch(b.read.get());
    });
    EXPECT_EQ(loop.dispatch(1000), 1);
    EXPECT_EQ(a_calls + b_calls, 1);
    EXPECT_FALSE(loop.watching(a.read.get()));
    EXPECT_FALSE(loop.watching(b.read.get()));
}

TEST(EventLoop, RegularFilesAreAlwaysReady)
{
    char name[] = "/tmp/event_loop_testXXXXXX";
    vexa::UniqueFd f(::mkstemp(name));
    ASSERT_TRUE(f.valid());
    ::unlink(name);
    EventLoop loop;
    int calls = 0;
    loop.watch(f.get(), readable, [&](unsigned) { ++calls; });
    EXPECT_EQ(loop.dispatch(-1), 1);  // does not wait
    EXPECT_EQ(loop.dispatch(0), 0);
    loop.arm(f.get(), readable);
    EXPECT_EQ(loop.dispatch(0), 1);
    EXPECT_EQ(calls, 2);
}

TEST(EventLoopTimers, RunInOrderOnTheOwnersClockAndCancel)
{
    vexa::ManualClock clock(0xFFFFFF00u);  // across the 32-bit wrap
    EventLoop loop(clock);
    Wakeup wake;
    loop.watch(wake.handle(), readable, [&](unsigned) {
        wake.clear();
        loop.arm(wake.handle(), readable);
    });
    std::string ran;
    loop.start_timer(300, [&] { ran += 'c'; });
    const auto b = loop.start_timer(200, [&] { ran += 'b'; });
    loop.start_timer(100, [&] { ran += 'a'; });
    const auto dropped = loop.start_timer(150, [&] { ran += 'x'; });
    EXPECT_EQ(loop.next_timer_ms(), 100);
    EXPECT_TRUE(loop.cancel_timer(dropped));
    EXPECT_FALSE(loop.cancel_timer(dropped));

    clock.advance(99);
    EXPECT_EQ(loop.dispatch(0), 0);
    EXPECT_EQ(loop.next_timer_ms(), 1);
    clock.advance(101);  // 200: a and b are due
    wake.signal();
    loop.dispatch(-1);
    EXPECT_EQ(ran, "ab");
    EXPECT_FALSE(loop.timer_pending(b));
    EXPECT_FALSE(loop.cancel_timer(b));

    // A timer started by a timer's callback waits for a later turn, even at 0 ms.
    loop.start_timer(0, [&] {
        ran += 'd';
        loop.start_timer(0, [&] { ran += 'e'; });
    });
    loop.dispatch(0);
    EXPECT_EQ(ran, "abd");
    loop.dispatch(0);
    EXPECT_EQ(ran, "abde");
    clock.advance(100);
    loop.dispatch(0);
    EXPECT_EQ(ran, "abdec");
    EXPECT_EQ(loop.next_timer_ms(), -1);
}

TEST(EventLoopTimers, AWaitEndsWhenTheNearestTimerIsDue)
{
    EventLoop loop;  // the system clock
    bool ran = false;
    loop.start_timer(30, [&] { ran = true; });
    const uint32_t start = vexa::tick_ms();
    while (!ran) loop.dispatch(-1);
    EXPECT_GE(vexa::ticks_between(start, vexa::tick_ms()), 29u);
}

// A signal that comes before the wait is not lost: it waits on the handle.
TEST(SignalQueue, ASignalBeforeTheWaitWaitsOnTheHandle)
{
    SignalQueue signals({SIGUSR2});
    ASSERT_TRUE(signals.valid());
    EXPECT_EQ(signals.take(), 0);
    ASSERT_EQ(::raise(SIGUSR2), 0);
    EventLoop loop;
    std::vector<int> taken;
    loop.watch(signals.handle(), vexa::net::readable, [&](unsigned) {
        while (const int sig = signals.take()) taken.push_back(sig);
    });
    EXPECT_EQ(loop.dispatch(1000), 1);
    EXPECT_EQ(taken, std::vector<int>{SIGUSR2});
    loop.unwatch(signals.handle());
}
