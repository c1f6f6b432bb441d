// The tty backend over a pty made here, linked as dev/COM<n> in a private root;
// the fixture stands in for the live bus that owns such links.
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vexa/serial.hpp"

namespace fs = std::filesystem;
using namespace vexa::serial;

namespace {

// Sets VEXA_ROOT to a fresh temporary directory, opens a pty whose slave is linked there as COM7,
// and holds the bus ports lock exclusively so the link counts as a port of a live bus. No bus
// socket is made, so the attach request fails and opens give the plain tty port. master_ plays the
// user side and is read and written directly.
class PtyFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vexa-serial-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("VEXA_ROOT", root_.c_str(), 1);
        // Non-blocking, so drain_master and the tests' writes never hang on the master.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        char name[64];
        ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
        fs::create_symlink(name, device_path(7));
        bus_lock_ = ::open(bus_ports_lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(bus_lock_, 0);
        // Held for the whole test to stand for a live bus; PtyLinkWithoutALiveBusIsRefused closes
        // it to play a dead one.
        ASSERT_EQ(flock(bus_lock_, LOCK_EX | LOCK_NB), 0);
    }
    void TearDown() override
    {
        if (bus_lock_ >= 0) close(bus_lock_);
        if (master_ >= 0) close(master_);
        fs::remove_all(root_);
    }

    // Polls at most 200 times for 10 ms each, so after about two seconds it returns whatever
    // arrived, even if that is less than want.
    std::string drain_master(std::size_t want)
    {
        std::string got;
        for (int i = 0; i < 200 && got.size() < want; ++i) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Reads return what is there at once, or wait about 1 ms for the first byte; writes give up
    // after 200 ms in all.
    static Timeouts quick_reads()
    {
        Timeouts t;
        t.read_interval = kMaxDword;
        t.read_total_multiplier = kMaxDword;
        t.read_total_constant = 1;
        t.write_total_constant = 200;
        return t;
    }

    fs::path root_;
    int master_ = -1;
    int bus_lock_ = -1;
};

TEST_F(PtyFixture, OpenFailsForMissingOrNonDeviceAndWhenHeld)
{
    OpenError why{};
    EXPECT_EQ(system_ports().open(8, &why), nullptr);
    EXPECT_EQ(why, OpenError::NoDevice);

    // A regular file opens but is not a character device, so the open is refused with NoDevice.
    std::ofstream(device_path(9)) << "not a device";
    EXPECT_EQ(system_ports().open(9, &why), nullptr);
    EXPECT_EQ(why, OpenError::NoDevice);

    auto first = system_ports().open(7, &why);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(why, OpenError::None);
    // A second open of a held port fails on the exclusive mode or the flock, and either way
    // reports InUse.
    EXPECT_EQ(system_ports().open(7, &why), nullptr);
    EXPECT_EQ(why, OpenError::InUse);
    first.reset();
    // Reopening several times after the release shows that the lock and exclusive mode leave
    // together with the port.
    for (int i = 0; i < 3; ++i) EXPECT_NE(system_ports().open(7), nullptr) << "reopen " << i;
}

// A bus killed outright leaves its links behind; the pty numbers go to whoever
// opens a terminal next, so with no bus holding the lock a link into /dev/pts
// is refused, however it is spelled.
TEST_F(PtyFixture, PtyLinkWithoutALiveBusIsRefused)
{
    close(bus_lock_);
    bus_lock_ = -1;
    const auto pts = fs::read_symlink(device_path(7));
    // The same pty through a relative link, so bus_link has to resolve it to be refused.
    fs::create_symlink(fs::relative(pts, device_path(7).parent_path()), device_path(5));
    for (unsigned n : {7u, 5u}) {
        OpenError why{};
        EXPECT_EQ(system_ports().open(n, &why), nullptr) << n;
        EXPECT_EQ(why, OpenError::NoDevice) << n;
    }

    // Reopened without O_CREAT, since the file stayed after the close.
    bus_lock_ = ::open(bus_ports_lock().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(bus_lock_, LOCK_EX | LOCK_NB), 0);
    EXPECT_NE(system_ports().open(7), nullptr);
}

TEST_F(PtyFixture, SettingsAcceptWhatAPtyHoldsAndRefuseBadValues)
{
    auto port = system_ports().open(7);
    ASSERT_NE(port, nullptr);
    LineSettings s;
    ASSERT_TRUE(port->get_settings(s));
    s.baud_rate = 115200;
    s.byte_size = 8;
    s.parity = Parity::Odd;
    s.dtr = LineControl::Enable;
    s.rts = LineControl::Enable;
    // Twice: a pty that kept half of the parity bits refuses a second attempt.
    EXPECT_TRUE(port->set_settings(s));
    EXPECT_TRUE(port->set_settings(s));
    EXPECT_TRUE(port->clear_break());
    LineSettings back;
    ASSERT_TRUE(port->get_settings(back));
    // Only rate and size are compared, because a pty keeps no parity.
    EXPECT_EQ(back.baud_rate, 115200u);
    EXPECT_EQ(back.byte_size, 8);

    LineSettings bad = s;
    bad.baud_rate = 12345;
    EXPECT_FALSE(port->set_settings(bad));
    bad = s;
    bad.byte_size = 9;
    EXPECT_FALSE(port->set_settings(bad));
}

TEST_F(PtyFixture, BytesPassRawBothWays)
{
    auto port = system_ports().open(7);
    ASSERT_NE(port, nullptr);
    LineSettings s;
    s.baud_rate = 115200;
    ASSERT_TRUE(port->set_settings(s));
    ASSERT_TRUE(port->set_timeouts(quick_reads()));

    // Newline, carriage return, XON, XOFF, Ctrl-C and 0xff must all pass unchanged, which needs
    // the raw mode that set_settings applies.
    const std::string out = "a\nb\r\x11\x13\x03\xff";
    std::size_t put = 0;
    ASSERT_TRUE(port->write(vexa::as_bytes(out), put));
    EXPECT_EQ(put, out.size());
    EXPECT_EQ(drain_master(out.size()), out);

    const std::string in = "x\ny\r\x04\x7f";
    ASSERT_EQ(::write(master_, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    std::string got;
    std::byte buf[64];
    // Each read may return at once with part of the data or none; up to 500 rounds gather it all.
    for (int i = 0; i < 500 && got.size() < in.size(); ++i) {
        std::size_t n = 0;
        ASSERT_TRUE(port->read(buf, n));
        got += vexa::as_chars(std::span(buf, n));
    }
    EXPECT_EQ(got, in);
}

TEST_F(PtyFixture, ReadReturnsEmptyWithinTheConstantAndFailsAfterHangUp)
{
    auto port = system_ports().open(7);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->set_settings(LineSettings{}));
    ASSERT_TRUE(port->set_timeouts(quick_reads()));
    std::byte buf[16];
    std::size_t n = 99;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(port->read(buf, n));
    EXPECT_EQ(n, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

    // Closing the master hangs up the slave, and the read then fails with nothing read.
    close(master_);
    master_ = -1;
    EXPECT_FALSE(port->read(buf, n));
}

TEST_F(PtyFixture, EveryReadTimeOutFormEndsWithWhatWasBuffered)
{
    auto port = system_ports().open(7);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->set_settings(LineSettings{}));
    struct Case {
        const char* what;
        Timeouts t;
        std::size_t buffered, capacity, want;
    };
    // want is what a read with `buffered` bytes waiting must return. In "total, capacity reached"
    // the 3-byte buffer fills before the 50 ms total ends, and in the other cases every buffered
    // byte comes back when the port's wait runs out.
    const Case cases[] = {
        {"never waits, empty", {kMaxDword, 0, 0, 0, 0}, 0, 8, 0},
        {"never waits", {kMaxDword, 0, 0, 0, 0}, 5, 8, 5},
        {"at once or 1 ms, empty", {kMaxDword, kMaxDword, 1, 0, 0}, 0, 8, 0},
        {"at once or 1 ms", {kMaxDword, kMaxDword, 1, 0, 0}, 5, 8, 5},
        {"total runs out", {0, 0, 50, 0, 0}, 5, 8, 5},
        {"total, capacity reached", {0, 0, 50, 0, 0}, 5, 3, 3},
        {"gap after the last byte", {20, 0, 0, 0, 0}, 5, 8, 5},
        {"gap and total", {20, 1, 30, 0, 0}, 4, 8, 4},
    };
    for (const auto& c : cases) {
        // The purge empties whatever the previous case left unread.
        ASSERT_TRUE(port->purge());
        ASSERT_TRUE(port->set_timeouts(c.t));
        const std::string data(c.buffered, 'q');
        ASSERT_EQ(::write(master_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // through the pty
        std::byte buf[8];
        std::size_t n = 99;
        EXPECT_TRUE(port->read(std::span(buf, c.capacity), n)) << c.what;
        EXPECT_EQ(n, c.want) << c.what;
    }
}

TEST_F(PtyFixture, WriteToAStalledReaderReturnsWhatWasTakenWithinTheTimeOut)
{
    auto port = system_ports().open(7);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->set_settings(LineSettings{}));
    ASSERT_TRUE(port->set_timeouts(quick_reads()));
    // A megabyte, far more than a pty queue takes while nobody reads the master.
    const std::string big(1 << 20, 'z');
    std::size_t put = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(port->write(vexa::as_bytes(big), put));
    EXPECT_GT(put, 0u);
    EXPECT_LT(put, big.size());
    // The write is bounded by quick_reads' 200 ms write total, with wide slack.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(PtyFixture, NowTransfersNeverWaitWhateverTheTimeOuts)
{
    auto port = system_ports().open(7);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->set_settings(LineSettings{}));
    Timeouts slow;  // reads and writes that would wait for 5 s
    slow.read_total_constant = 5000;
    slow.write_total_constant = 5000;
    ASSERT_TRUE(port->set_timeouts(slow));
    // The handle must be valid, since the poll below waits on it.
    ASSERT_GE(port->wait_handle(), 0);

    const auto t0 = std::chrono::steady_clock::now();
    std::byte buf[16];
    std::size_t n = 99;
    EXPECT_TRUE(port->read_now(buf, n));
    EXPECT_EQ(n, 0u);
    const std::string big(1 << 20, 'z');  // far more than the pty holds: nobody reads the master
    std::size_t put = 0;
    EXPECT_TRUE(port->write_now(vexa::as_bytes(big), put));
    EXPECT_GT(put, 0u);
    EXPECT_LT(put, big.size());
    // The kernel may still move a little of what was written on toward the
    // master and make room; a full queue then takes nothing, without waiting.
    for (int tries = 0; tries < 100; ++tries) {
        EXPECT_TRUE(port->write_now(vexa::as_bytes(big), put));
        // A put of 0 shows that write_now took nothing from the full queue and returned without
        // waiting.
        if (put == 0) break;
    }
    EXPECT_EQ(put, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

    ASSERT_EQ(::write(master_, "ab", 2), 2);
    pollfd p{port->wait_handle(), POLLIN, 0};
    // Waits on the handle as timed_read does, so read_now then finds both bytes.
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_TRUE(port->read_now(buf, n));
    EXPECT_EQ(n, 2u);

    close(master_);
    master_ = -1;
    // After the hang-up, read_now fails on its own, without any time-out involved.
    EXPECT_FALSE(port->read_now(buf, n));
}

}  // namespace
