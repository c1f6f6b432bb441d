// The bus daemon as programs see it: ports under dev/, bytes between joined
// ports, nothing elsewhere, and no spinning when a side is closed.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vcpbus_testing.hpp"
#include "vexa/machine_root.hpp"
#include "vexa/serial.hpp"

namespace fs = std::filesystem;
using vcpbus::testing::BusFixture;
using vcpbus::testing::read_for;
using vcpbus::testing::run_bus;
using vcpbus::testing::status_shows;

namespace {

fs::path port_path(unsigned n) { return vexa::machine_root() / "dev" / ("COM" + std::to_string(n)); }

int open_port(unsigned n) { return ::open(port_path(n).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

std::string pattern(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed + i / 251) & 0xFF);
    return s;
}

// Writes `out` into `from` and reads from `to` until all arrived or nothing moved for 3 s.
std::string carry(int from, int to, const std::string& out)
{
    std::string in;
    std::size_t off = 0;
    char buf[65536];
    while (in.size() < out.size()) {
        pollfd p[2] = {{to, POLLIN, 0}, {from, static_cast<short>(off < out.size() ? POLLOUT : 0), 0}};
        if (poll(p, 2, 3000) <= 0) break;
        if (p[1].revents & POLLOUT) {
            const ssize_t n = ::write(from, out.data() + off, std::min<std::size_t>(out.size() - off, 8192));
            if (n > 0) off += static_cast<std::size_t>(n);
        }
        if (p[0].revents & POLLIN) {
            const ssize_t n = ::read(to, buf, sizeof buf);
            if (n > 0) in.append(buf, static_cast<std::size_t>(n));
        }
    }
    return in;
}

long daemon_cpu_ticks()
{
    pid_t pid = 0;
    std::ifstream(vexa::machine_root() / "run" / "vcpbus.pid") >> pid;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(stat, all);
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

using BusTest = BusFixture;

TEST_F(BusTest, StartsOnceShowsWhoIsOpenAndStopsClean)
{
    start_bus(2, false);
    for (unsigned n = 1; n <= 4; ++n) EXPECT_TRUE(fs::is_symlink(port_path(n))) << n;
    std::string out;
    EXPECT_EQ(run_bus("start --pairs 2", &out), 0);
    EXPECT_NE(out.find("already running"), std::string::npos);

    EXPECT_TRUE(status_shows("COM1\tuser\ttarget none\tclosed"));
    EXPECT_TRUE(status_shows("COM2\tpanel\ttarget none\tclosed"));
    const int fd = open_port(1);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(status_shows("COM1\tuser\ttarget none\topen"));
    ::close(fd);
    EXPECT_TRUE(status_shows("COM1\tuser\ttarget none\tclosed"));

    // A pairing takes effect when the bus restarts, and numbers stay.
    vcpbus::testing::join_pair(1, 3, 4);
    EXPECT_TRUE(status_shows("COM3\tuser\ttarget none"));
    ASSERT_EQ(run_bus("restart"), 0);
    EXPECT_TRUE(status_shows("COM3\tuser\ttarget COM4\tclosed"));
    EXPECT_TRUE(status_shows("COM4\tpanel\ttarget COM3\tclosed"));
    EXPECT_TRUE(status_shows("COM1\tuser\ttarget none"));

    ASSERT_EQ(run_bus("stop"), 0);
    for (unsigned n = 1; n <= 4; ++n) EXPECT_FALSE(fs::exists(fs::symlink_status(port_path(n)))) << n;
    EXPECT_EQ(run_bus("status", &out), 3);
    EXPECT_EQ(run_bus("stop"), 0);
}

TEST_F(BusTest, NumbersHeldByOtherDevicesAreLeftAlone)
{
    std::ofstream(port_path(1)) << "a device someone linked by hand";
    start_bus(1, false);
    EXPECT_TRUE(status_shows("COM2\tuser"));
    EXPECT_TRUE(status_shows("COM3\tpanel"));
    ASSERT_EQ(run_bus("stop"), 0);
    EXPECT_TRUE(fs::is_regular_file(port_path(1)));

    // A port's own number taken meanwhile: the bus refuses rather than replace it.
    std::ofstream(port_path(3)) << "another";
    std::string out;
    EXPECT_EQ(run_bus("start", &out), 1);
    EXPECT_NE(out.find("COM3"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_regular_file(port_path(3)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(port_path(2))));
    EXPECT_EQ(run_bus("status"), 3);
}

// A bus killed outright leaves links to pty numbers that anyone's terminal may
// get next: nothing may reach such a terminal through them, and the next bus
// clears them away.
TEST_F(BusTest, LinksLeftByAKilledBusReachNobody)
{
    start_bus(2, false);
    pid_t pid = 0;
    std::ifstream(vexa::machine_root() / "run" / "vcpbus.pid") >> pid;
    ASSERT_GT(pid, 1);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    bool gone = false;
    for (int i = 0; i < 250 && !gone; ++i) {
        gone = run_bus("status") == 3;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(gone);
    ASSERT_TRUE(fs::is_symlink(port_path(3)));

    // Someone else's terminal got the number behind COM1.
    const int other = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(grantpt(other), 0);
    ASSERT_EQ(unlockpt(other), 0);
    const std::string other_pts = ptsname(other);
    fs::remove(port_path(1));
    fs::create_symlink(other_pts, port_path(1));
    vexa::serial::OpenError why{};
    EXPECT_EQ(vexa::serial::system_ports().open(1, &why), nullptr);
    EXPECT_EQ(why, vexa::serial::OpenError::NoDevice);

    ASSERT_EQ(run_bus("start --pairs 1"), 0);
    EXPECT_NE(fs::read_symlink(port_path(1)).string(), other_pts);
    EXPECT_FALSE(fs::exists(fs::symlink_status(port_path(3))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(port_path(4))));
    EXPECT_NE(vexa::serial::system_ports().open(1), nullptr);
    ::close(other);
}

// A status or stop probe holds the bus lock shared for a moment; a start that
// meets one must still bring the bus up.
TEST_F(BusTest, StartWaitsOutAProbeOfTheLock)
{
    const int probe = ::open((vexa::machine_root() / "run" / "vcpbus.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(flock(probe, LOCK_SH), 0);
    std::thread release([probe] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(probe);
    });
    std::string out;
    const int started = run_bus("start --pairs 1", &out);
    release.join();
    EXPECT_EQ(started, 0) << out;
    EXPECT_EQ(out.find("already running"), std::string::npos) << out;
    EXPECT_EQ(run_bus("status"), 0);
}

TEST_F(BusTest, CommandLineErrors)
{
    const char* bad[] = {"", "start --pairs 0", "start --pairs 65", "start --pairs x", "stop --pairs 2", "frobnicate"};
    for (const char* args : bad) EXPECT_EQ(run_bus(args), 2) << args;
    std::string out;
    EXPECT_EQ(run_bus("--help", &out), 0);
    EXPECT_NE(out.find("PairCount"), std::string::npos);
}

TEST_F(BusTest, JoinedPortsCarryEveryByteInOrderBothWays)
{
    start_bus(2, true);
    const int u = open_port(3);
    ASSERT_GE(u, 0);
    ASSERT_TRUE(status_shows("COM3\tuser\ttarget COM4\topen"));
    // Written the moment the partner opens, before the bus may have noticed.
    const int g = open_port(4);
    ASSERT_GE(g, 0);
    EXPECT_EQ(carry(u, g, "first"), "first");
    const auto up = pattern(300000, 1);
    const auto down = pattern(300000, 2);
    EXPECT_TRUE(carry(u, g, up) == up);
    EXPECT_TRUE(carry(g, u, down) == down);
    // The other pair is joined too, and separate.
    const int u1 = open_port(1);
    const int g1 = open_port(2);
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\topen"));
    EXPECT_EQ(carry(g1, u1, "\r\n\x11\x13\x00\xff"), std::string("\r\n\x11\x13\x00\xff"));
    EXPECT_EQ(read_for(u, 100), "");
    for (int fd : {u, g, u1, g1}) ::close(fd);
}

TEST_F(BusTest, ANewClientDoesNotGetWhatTheLastOneLeftUnread)
{
    start_bus(1, true);
    const int u = open_port(1);
    int g = open_port(2);
    ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen"));
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\topen"));
    EXPECT_EQ(carry(u, g, "read"), "read");
    ASSERT_EQ(::write(u, "unread", 6), 6);
    pollfd arrived{g, POLLIN, 0};
    ASSERT_EQ(poll(&arrived, 1, 5000), 1);  // carried over, waiting unread in g
    ::close(g);
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\tclosed"));
    g = open_port(2);
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\topen"));
    EXPECT_EQ(read_for(g, 100), "");
    EXPECT_EQ(carry(u, g, "fresh"), "fresh");
    ::close(u);
    ::close(g);
}

TEST_F(BusTest, ASlowReaderHoldsBackTheWriter)
{
    start_bus(1, true);
    const int u = open_port(1);
    const int g = open_port(2);
    ASSERT_GE(u, 0);
    ASSERT_GE(g, 0);
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\topen"));
    ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen"));
    const auto data = pattern(8 << 20, 3);
    std::size_t off = 0;
    for (;;) {
        const ssize_t n = ::write(u, data.data() + off, std::min<std::size_t>(data.size() - off, 4096));
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            if (off == data.size()) break;
            continue;
        }
        pollfd p{u, POLLOUT, 0};
        if (poll(&p, 1, 300) == 0) break;  // the writer is held back
    }
    EXPECT_LT(off, data.size());
    // Nothing was dropped while held back.
    std::string got = read_for(g, 300);
    while (got.size() < off) {
        const auto more = read_for(g, 300);
        if (more.empty()) break;
        got += more;
    }
    ASSERT_EQ(got.size(), off);
    EXPECT_TRUE(got == data.substr(0, off));
    ::close(u);
    ::close(g);
}

TEST_F(BusTest, ClosedAndUnjoinedSidesSwallowBytesWithoutSpinning)
{
    start_bus(2, false);
    vcpbus::testing::join_pair(0, 1, 2);
    ASSERT_EQ(run_bus("restart"), 0);
    const int u = open_port(1);  // its partner is closed
    const int lone = open_port(3);  // not joined
    ASSERT_GE(u, 0);
    ASSERT_GE(lone, 0);
    ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen"));
    ASSERT_TRUE(status_shows("COM3\tuser\ttarget none\topen"));
    const std::string junk(200000, 'j');
    for (int fd : {u, lone}) {
        std::size_t off = 0;
        while (off < junk.size()) {
            pollfd p{fd, POLLOUT, 0};
            ASSERT_GT(poll(&p, 1, 3000), 0) << "writer stuck at " << off;
            const ssize_t n = ::write(fd, junk.data() + off, junk.size() - off);
            if (n > 0) off += static_cast<std::size_t>(n);
        }
    }
    // The partner opening later sees none of it.
    const int g = open_port(2);
    ASSERT_GE(g, 0);
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\topen"));
    EXPECT_EQ(read_for(g, 200), "");
    ::close(g);
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\tclosed"));

    // One side open, one hung up: the daemon sleeps. A spinning loop burns tens of
    // ticks here even on a loaded machine; an idle one none.
    const long before = daemon_cpu_ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LE(daemon_cpu_ticks() - before, 3);
    ::close(u);
    ::close(lone);
}

// Drops CAP_SYS_ADMIN, which lets a process pass another's exclusive mode.
void drop_admin()
{
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[2]{};
    if (syscall(SYS_capget, &h, d) != 0) return;
    d[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
    d[CAP_SYS_ADMIN / 32].permitted &= ~(1u << (CAP_SYS_ADMIN % 32));
    syscall(SYS_capset, &h, d);
}

// A process that opens the port exclusively and waits to be killed.
pid_t hold_port(unsigned n)
{
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        drop_admin();
        vexa::serial::OpenError why{};
        auto port = vexa::serial::system_ports().open(n, &why);
        if (!port) {
            fprintf(stderr, "holder: open failed %d errno %d\n", int(why), errno);
            _exit(1);
        }
        if (::write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    const bool ok = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!ok) {
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Whether an unprivileged process can open the port now.
bool can_open(unsigned n)
{
    const pid_t pid = fork();
    if (pid == 0) {
        drop_admin();
        const bool opened = vexa::serial::system_ports().open(n) != nullptr;  // and closed again
        _exit(opened ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

class ExclusiveHolder : public BusFixture, public ::testing::WithParamInterface<bool> {
protected:
    // One joined pair, on a bus that may or may not pass an exclusive slave.
    void start_joined_bus()
    {
        if (GetParam()) {
            start_bus(1, true);
            return;
        }
        if (geteuid() == 0 && system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
        const std::string wrap = geteuid() == 0 ? "--bounding-set=-sys_admin --inh-caps=-sys_admin " : "";
        ASSERT_EQ(run_bus("start --pairs 1"), 0);
        vcpbus::testing::join_pair(0, 1, 2);
        ASSERT_EQ(run_bus("stop"), 0);
        const std::string cmd = (geteuid() == 0 ? "setpriv " + wrap : std::string()) + VEXA_BIN_DIR +
                                "/vcpbus start >/dev/null";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
};

TEST_P(ExclusiveHolder, KilledHolderLeavesThePortReopenable)
{
    start_joined_bus();
    if (IsSkipped() || HasFatalFailure()) return;
    for (int round = 0; round < 3; ++round) {
        const pid_t holder = hold_port(1);
        ASSERT_GT(holder, 0) << round;
        ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen"));
        EXPECT_FALSE(can_open(1)) << round;
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        bool reopened = false;
        for (int i = 0; i < 250 && !reopened; ++i) {
            reopened = can_open(1);
            if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(reopened) << round;
    }
    const int u = open_port(1);
    const int g = open_port(2);
    ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen"));
    ASSERT_TRUE(status_shows("COM2\tpanel\ttarget COM1\topen"));
    EXPECT_EQ(carry(u, g, "after"), "after");
    ::close(u);
    ::close(g);
}

// The same under an attached panel side. A bus that passes the exclusive slave
// keeps the pair attached, the attached port dropping what the holder left
// unread; one that cannot replaces the pty and takes the pair back, and the port
// goes on over the bus.
TEST_P(ExclusiveHolder, KilledHolderUnderAnAttachedPort)
{
    start_joined_bus();
    if (IsSkipped() || HasFatalFailure()) return;
    ::unsetenv("VEXA_DIRECT_ATTACH");
    auto port = vexa::serial::system_ports().open(2);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(status_shows("\tattached, pid "));
    const vexa::serial::Timeouts at_once_or_a_second{vexa::serial::kMaxDword, vexa::serial::kMaxDword, 1000, 0, 0};
    ASSERT_TRUE(port->set_timeouts(at_once_or_a_second));
    auto read_port = [&]() -> std::string {
        std::byte buf[64];
        std::size_t got = 0;
        if (!port->read(buf, got)) return "(failed)";
        return std::string(vexa::as_chars(vexa::ByteSpan(buf, got)));
    };
    const pid_t holder = hold_port(1);
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen"));
    std::size_t put = 0;
    ASSERT_TRUE(port->write(vexa::as_bytes(std::string_view("left unread")), put));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(read_port(), "");  // the port sees the client go
    bool reopened = false;
    for (int i = 0; i < 250 && !reopened; ++i) {
        reopened = can_open(1);
        if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(reopened);
    const int u = open_port(1);
    ASSERT_GE(u, 0);
    ASSERT_TRUE(status_shows("COM1\tuser\ttarget COM2\topen"));
    ASSERT_EQ(::write(u, "up", 2), 2);
    EXPECT_EQ(read_port(), "up");
    ASSERT_TRUE(port->write(vexa::as_bytes(std::string_view("down")), put));
    EXPECT_EQ(read_for(u, 300), "down");
    EXPECT_TRUE(status_shows(GetParam() ? vexa::format("COM2\tpanel\ttarget COM1\topen\tattached, pid %d", getpid())
                                        : std::string("COM2\tpanel\ttarget COM1\topen\n")));
    ::close(u);
}

INSTANTIATE_TEST_SUITE_P(Bus, ExclusiveHolder, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "PrivilegedBus" : "UnprivilegedBus"; });

}  // namespace
