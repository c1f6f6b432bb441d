// The direct attach as both sides see it: a panel-side port opened through the
// serial service carries the user side's pty itself, the user's application
// sees what the bus would show it, and the bus takes the pair back when the
// attached process closes the port or dies.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vcpbus_testing.hpp"
#include "vexa/bus_attach.hpp"
#include "vexa/format.hpp"
#include "vexa/machine_root.hpp"
#include "vexa/serial.hpp"

namespace fs = std::filesystem;
namespace vs = vexa::serial;
using vcpbus::testing::BusFixture;
using vcpbus::testing::read_for;
using vcpbus::testing::status_shows;

namespace {

using Clock = std::chrono::steady_clock;

int open_user(unsigned n)
{
    return ::open(vs::device_path(n).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

std::string attached_line(pid_t pid) { return vexa::format("COM2\tpanel\ttarget COM1\topen\tattached, pid %d", pid); }

// Reads the port as its owner would (waiting on its handle) until `want` bytes
// came or nothing came for a second.
std::string read_port(vs::Port& port, std::size_t want)
{
    std::string in;
    std::byte buf[65536];
    while (in.size() < want) {
        pollfd p{port.wait_handle(), POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) break;
        std::size_t n = 0;
        if (!port.read_now(buf, n)) break;
        in += vexa::as_chars(vexa::ByteSpan(buf, n));
    }
    return in;
}

bool write_port(vs::Port& port, const std::string& s)
{
    std::size_t put = 0;
    return port.write(vexa::as_bytes(s), put) && put == s.size();
}

// Writes `out` into the user side while the port reads it.
std::string user_to_port(int user, vs::Port& port, const std::string& out)
{
    std::string in;
    std::size_t off = 0;
    std::byte buf[65536];
    while (in.size() < out.size()) {
        pollfd p[2] = {{port.wait_handle(), POLLIN, 0}, {user, static_cast<short>(off < out.size() ? POLLOUT : 0), 0}};
        if (poll(p, 2, 3000) <= 0) break;
        if (p[1].revents & POLLOUT) {
            const ssize_t n = ::write(user, out.data() + off, std::min<std::size_t>(out.size() - off, 8192));
            if (n > 0) off += static_cast<std::size_t>(n);
        }
        std::size_t n = 0;
        if ((p[0].revents & POLLIN) && port.read_now(buf, n)) in += vexa::as_chars(vexa::ByteSpan(buf, n));
    }
    return in;
}

std::string pattern(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed + i / 509) & 0xFF);
    return s;
}

// As the relay sets them: reads wait at most 1 ms, writes 300 ms and 1 ms a byte.
const vs::Timeouts kRelayTimeouts{vs::kMaxDword, vs::kMaxDword, 1, 1, 300};

class AttachTest : public BusFixture {
protected:
    void SetUp() override
    {
        ::unsetenv("VEXA_DIRECT_ATTACH");  // the default
        BusFixture::SetUp();
        start_bus(1, true);  // COM1 user side, COM2 its panel side
    }
};

TEST_F(AttachTest, CarriesBothWaysShowsInStatusAndGivesThePairBackOnClose)
{
    const int user = open_user(1);
    ASSERT_GE(user, 0);
    ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen"));
    // Written before the partner opens: the bus drops it, as it always did.
    ASSERT_EQ(::write(user, "early", 5), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    auto port = vs::system_ports().open(2);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->set_timeouts(kRelayTimeouts));
    EXPECT_TRUE(status_shows(attached_line(getpid())));
    EXPECT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen"));
    EXPECT_EQ(read_port(*port, 1), "");

    const auto up = pattern(300000, 1);
    EXPECT_TRUE(user_to_port(user, *port, up) == up);
    const auto down = pattern(3000, 2);
    EXPECT_TRUE(write_port(*port, down));
    EXPECT_TRUE(read_for(user, 300) == down);

    // Not shared while attached, as any open port.
    EXPECT_EQ(vs::system_ports().open(2), nullptr);

    // A purge drops what the user wrote and nobody read, not what reached the user.
    ASSERT_EQ(::write(user, "stale", 5), 5);
    ASSERT_TRUE(write_port(*port, "kept"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(port->purge());
    EXPECT_EQ(read_port(*port, 1), "");
    EXPECT_EQ(read_for(user, 200), "kept");

    // Closed: the bus carries the pair again, to whoever opens the panel side now.
    port.reset();
    EXPECT_TRUE(status_shows("COM2\tpanel\ttarget COM1\tclosed\n"));
    const int panel = open_user(2);
    ASSERT_GE(panel, 0);
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\topen\n"));
    ASSERT_EQ(::write(user, "again", 5), 5);
    EXPECT_EQ(read_for(panel, 300), "again");
    ::close(panel);
    ::close(user);
}

// The user side comes and goes under an attached port: while it has no client
// the port drops what it is given and does not spin; a new client gets nothing
// the last one left unread.
TEST_F(AttachTest, TheUserSideComesAndGoes)
{
    auto port = vs::system_ports().open(2);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->set_timeouts(kRelayTimeouts));
    ASSERT_TRUE(status_shows(attached_line(getpid())));
    EXPECT_TRUE(write_port(*port, "nobody hears this"));
    // Nothing to read and nothing that wakes a waiter.
    pollfd idle{port->wait_handle(), POLLIN, 0};
    EXPECT_EQ(poll(&idle, 1, 200), 0);

    for (int round = 0; round < 3; ++round) {
        // A client that is killed, and one that closes.
        const pid_t holder = round == 1 ? fork() : -1;
        if (holder == 0) {
            const int fd = open_user(1);
            if (fd < 0 || ::write(fd, "from the killed one", 19) != 19) _exit(1);
            pause();
            _exit(0);
        }
        const int user = holder > 0 ? -1 : open_user(1);
        ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen")) << round;
        if (holder > 0) {
            // Woken by the bus's word on the connection, then reading the master.
            EXPECT_EQ(read_port(*port, 19), "from the killed one");
            ASSERT_TRUE(write_port(*port, "left unread"));
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        } else {
            ASSERT_GE(user, 0);
            EXPECT_EQ(read_for(user, 100), "") << round;
            ASSERT_TRUE(write_port(*port, "hello"));
            EXPECT_EQ(read_for(user, 300), "hello") << round;
            EXPECT_EQ(user_to_port(user, *port, "back"), "back") << round;
            ASSERT_TRUE(write_port(*port, "left unread"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::close(user);
        }
        ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\tclosed")) << round;
        // The port notices and waits on its connection again.
        EXPECT_EQ(read_port(*port, 1), "");
        EXPECT_TRUE(write_port(*port, "dropped"));
    }
    EXPECT_TRUE(status_shows(attached_line(getpid())));
}

// A client leaves an answer unread and goes, and the attached port closes before
// it reads again: the bus, carrying the pair once more, drops that answer.
TEST_F(AttachTest, WhatADepartedClientLeftGoesWithAnAttachThatEnds)
{
    const int user = open_user(1);
    ASSERT_GE(user, 0);
    auto port = vs::system_ports().open(2);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(status_shows(attached_line(getpid())));
    ASSERT_TRUE(write_port(*port, "left unread"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(user);
    ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\tclosed"));
    port.reset();
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\tclosed\n"));
    const int again = open_user(1);
    ASSERT_GE(again, 0);
    EXPECT_EQ(read_for(again, 200), "");
    ::close(again);
}

// A user side that is not read fills up and holds the port's writes back, with
// the write time-out; what was taken arrives whole and in order.
TEST_F(AttachTest, AnUnreadUserSideHoldsTheWriterBack)
{
    const int user = open_user(1);
    ASSERT_GE(user, 0);
    ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen"));
    auto port = vs::system_ports().open(2);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(status_shows(attached_line(getpid())));
    const auto data = pattern(4 << 20, 3);
    std::size_t taken = 0;
    // Filled twice: the kernel moves bytes on to the user side's line a moment later.
    for (int round = 0; round < 2; ++round) {
        for (;;) {
            std::size_t n = 0;
            ASSERT_TRUE(port->write_now(vexa::as_bytes(data).subspan(taken, 4096), n));
            taken += n;
            if (n == 0) break;
            ASSERT_LT(taken, data.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The blocking write gives up after its time-out with what it took.
    ASSERT_TRUE(port->set_timeouts(kRelayTimeouts));
    std::size_t put = 0;
    const auto before = Clock::now();
    ASSERT_TRUE(port->write(vexa::as_bytes(data).subspan(taken, 100), put));
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(300));
    EXPECT_LT(put, 100u);
    taken += put;
    std::string got;
    for (std::string more = read_for(user, 300); !more.empty(); more = read_for(user, 300)) got += more;
    ASSERT_EQ(got.size(), taken);
    EXPECT_TRUE(got == data.substr(0, taken));
    ::close(user);
}

// An attached process that is killed: the bus takes the pair back and the user
// side goes on through the bus.
TEST_F(AttachTest, AKilledAttachedProcessGivesThePairBack)
{
    const int user = open_user(1);
    ASSERT_GE(user, 0);
    ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen"));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t echo = fork();
    if (echo == 0) {
        // Echoes what the user side sends, as a relay would carry it.
        auto port = vs::system_ports().open(2);
        if (!port || ::write(ready[1], "x", 1) != 1) _exit(1);
        std::byte buf[4096];
        for (;;) {
            pollfd p{port->wait_handle(), POLLIN, 0};
            poll(&p, 1, -1);
            std::size_t n = 0, put = 0;
            if (!port->read_now(buf, n)) _exit(1);
            if (n > 0) port->write(vexa::ByteSpan(buf, n), put);
        }
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_TRUE(status_shows(attached_line(echo)));
    ASSERT_EQ(::write(user, "ping", 4), 4);
    EXPECT_EQ(read_for(user, 300), "ping");

    kill(echo, SIGKILL);
    waitpid(echo, nullptr, 0);
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\tclosed\n"));
    EXPECT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen\n"));
    const int panel = open_user(2);
    ASSERT_GE(panel, 0);
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\topen\n"));
    ASSERT_EQ(::write(user, "after", 5), 5);
    EXPECT_EQ(read_for(panel, 300), "after");
    ASSERT_EQ(::write(panel, "back", 4), 4);
    EXPECT_EQ(read_for(user, 300), "back");
    ::close(panel);
    ::close(user);
}

// The master lets its holder read and inject the user's traffic: only the bus's
// own user (or root) gets it, whatever the socket's file mode lets connect.
TEST_F(AttachTest, AnotherUserIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    const int panel = open_user(2);  // held open, so that the bus's own user would be granted
    ASSERT_GE(panel, 0);
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\topen\n"));
    ASSERT_EQ(chmod(vs::bus_socket().c_str(), 0777), 0);
    ASSERT_EQ(chmod(vexa::machine_root().c_str(), 0755), 0);
    ASSERT_EQ(chmod((vexa::machine_root() / "run").c_str(), 0755), 0);
    const pid_t other = fork();
    if (other == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        if (!vs::connect_bus(1000).valid()) _exit(3);  // it can reach the bus
        std::string answer;
        _exit(vs::request_attach(2, &answer).valid() ? 1 : 0);
    }
    int st = 0;
    waitpid(other, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    std::string status;
    vcpbus::testing::run_bus("status", &status);
    EXPECT_EQ(status.find("attached"), std::string::npos) << status;

    std::string answer;
    const vs::Attach mine = vs::request_attach(2, &answer);
    EXPECT_TRUE(mine.valid()) << answer;
    EXPECT_TRUE(status_shows(attached_line(getpid())));
    ::close(panel);
}

// VEXA_DIRECT_ATTACH=0 leaves the pair on the bus's path, for comparison.
TEST_F(AttachTest, TheSwitchKeepsThePairOnTheBus)
{
    ::setenv("VEXA_DIRECT_ATTACH", "0", 1);
    auto port = vs::system_ports().open(2);
    ::unsetenv("VEXA_DIRECT_ATTACH");
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\topen\n"));
    const int user = open_user(1);
    ASSERT_GE(user, 0);
    ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen"));
    ASSERT_EQ(::write(user, "via the bus", 11), 11);
    EXPECT_EQ(read_port(*port, 11), "via the bus");
    std::string status;
    vcpbus::testing::run_bus("status", &status);
    EXPECT_EQ(status.find("attached"), std::string::npos) << status;
    ::close(user);
}

// Only the panel side of a joined pair is handed over, and only to a process
// that holds it open.
TEST_F(AttachTest, RefusedRequests)
{
    const struct {
        unsigned com;
        const char* answer;
    } cases[] = {
        {1, "refused: not the panel side of a joined pair"},
        {9, "refused: not the panel side of a joined pair"},
        {2, "refused: the port is not open"},
    };
    for (const auto& c : cases) {
        std::string answer;
        EXPECT_FALSE(vs::request_attach(c.com, &answer).valid()) << c.com;
        EXPECT_EQ(answer, c.answer) << c.com;
    }
    auto port = vs::system_ports().open(2);
    ASSERT_NE(port, nullptr);
    std::string answer;
    EXPECT_FALSE(vs::request_attach(2, &answer).valid());
    EXPECT_EQ(answer, "refused: already attached");
}

}  // namespace
