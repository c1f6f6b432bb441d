/*
 * Tests named mutexes and the activation channel, each test against a fresh temporary machine root
 * selected by setting VEXA_ROOT. They cover ownership within one process and across a forked
 * child, refusal of names that would leave the run folder, message order, replacement of a stale
 * socket, dropping of wrong-size datagrams, and a root deep enough to exceed the socket path
 * limit.
 */
#include "vexa/named_mutex.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vexa::ActivationServer;
using vexa::MutexStatus;
using vexa::NamedMutex;

namespace {

// A single name shared by the tests; since each test has its own root, no state carries over
// between them.
constexpr const char* kName = "_____TPXABGB__UBJOZZ__KDMZ_EXUUSDV_OYCV__DGN_SPPXL_____";

class MutexTest : public ::testing::Test {
protected:
    void SetUp() override { use_root("/tmp/vexa-mutex-XXXXXX"); }
    void TearDown() override { fs::remove_all(root_); }

    // mkdtemp replaces the XXXXXX in the buffer itself; any earlier root is removed, so a test
    // that calls this again leaves only one folder for TearDown.
    void use_root(std::string tmpl) {
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        if (!root_.empty()) fs::remove_all(root_);
        root_ = tmpl;
        setenv("VEXA_ROOT", root_.c_str(), 1);
    }

    fs::path root_;
};

TEST_F(MutexTest, OwnerHoldsItUntilClose) {
    // The root is new, so there is no lock file yet.
    EXPECT_FALSE(NamedMutex::exists(kName));
    NamedMutex first;
    ASSERT_EQ(first.create(kName), MutexStatus::created);
    EXPECT_TRUE(first.owned());
    EXPECT_TRUE(NamedMutex::exists(kName));

    NamedMutex second;  // a second instance in the same process
    // A second open of the lock file conflicts even within one process, so create retries briefly
    // and then reports the holder.
    EXPECT_EQ(second.create(kName), MutexStatus::already_exists);
    EXPECT_FALSE(second.owned());
    second.close();
    // Closing a handle that owns nothing leaves the owner's lock in place.
    EXPECT_TRUE(NamedMutex::exists(kName));

    // The move hands over the descriptor, so the hold survives and `first` owns nothing.
    NamedMutex moved = std::move(first);
    EXPECT_TRUE(NamedMutex::exists(kName));
    moved.close();
    EXPECT_FALSE(NamedMutex::exists(kName));
    // The same object can create again once the hold is gone.
    EXPECT_EQ(second.create(kName), MutexStatus::created);
}

TEST_F(MutexTest, AnotherProcessSeesTheOwnerUntilItDies) {
    // ready carries the child's create result; done is closed by the parent to release the child.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child drops its write end of done, so its read sees end-of-file once the parent
        // closes the last write end.
        close(done[1]);
        NamedMutex m;
        const char ok = m.create("window/WinVexa") == MutexStatus::created ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(done[0], &c, 1);  // held until the parent lets go; never closed by hand
        // _exit skips destructors, so only the process ending releases the lock, which is what the
        // test checks.
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    // The '/' in the name produced a real subfolder.
    EXPECT_TRUE(fs::exists(root_ / "run" / "window" / "WinVexa"));
    EXPECT_TRUE(NamedMutex::exists("window/WinVexa"));
    NamedMutex mine;
    EXPECT_EQ(mine.create("window/WinVexa"), MutexStatus::already_exists);

    close(done[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // By the time waitpid returns, the child's descriptors are closed, so the lock is free.
    EXPECT_FALSE(NamedMutex::exists("window/WinVexa"));  // the lock file stays, the hold is gone
    EXPECT_EQ(mine.create("window/WinVexa"), MutexStatus::created);
    for (int fd : {ready[0], ready[1], done[0]}) close(fd);
}

TEST_F(MutexTest, RefusesNamesThatLeaveRun) {
    // Each name breaks a different rule: empty, leading or trailing slash, "..", an empty
    // component, or ".".
    for (const char* bad : {"", "/etc/x", "../x", "a/../b", "a//b", "a/", "."}) {
        NamedMutex m;
        EXPECT_EQ(m.create(bad), MutexStatus::error) << bad;
        EXPECT_FALSE(NamedMutex::exists(bad)) << bad;
        EXPECT_TRUE(NamedMutex::lock_path(bad).empty()) << bad;
    }
    EXPECT_EQ(NamedMutex::lock_path("a/b"), root_ / "run" / "a" / "b");
}

TEST_F(MutexTest, ActivationCarriesMessagesToTheOwner) {
    // Before listen there is no socket file.
    EXPECT_FALSE(vexa::send_activation(kName, 1125));  // nobody listens yet
    ActivationServer server;
    ASSERT_TRUE(server.listen(kName));
    EXPECT_FALSE(server.take().has_value());
    ASSERT_TRUE(vexa::send_activation(kName, 1125));
    ASSERT_TRUE(vexa::send_activation(kName, 0xFFFFFFFFu));

    pollfd p{server.fd(), POLLIN, 0};
    // Both datagrams are queued, and take returns them in the order they were sent.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(server.take(), 1125u);
    EXPECT_EQ(server.take(), 0xFFFFFFFFu);
    EXPECT_FALSE(server.take().has_value());
    server.close();
    // close removed the socket file, so a send fails again.
    EXPECT_FALSE(vexa::send_activation(kName, 1125));
}

TEST_F(MutexTest, ActivationReplacesADeadOwnersSocketAndDropsStrangers) {
    const fs::path sock = root_ / "run" / (std::string(kName) + ".sock");
    fs::create_directories(sock.parent_path());
    {  // a socket file left by an owner that crashed
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
        // Binding and then closing leaves a socket file with nothing receiving on it.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    // Sending to the stale file fails because no socket is bound to it.
    EXPECT_FALSE(vexa::send_activation(kName, 1));
    ActivationServer server;
    // listen removes the stale file before binding.
    ASSERT_TRUE(server.listen(kName));

    // A datagram of the wrong size is not a message.
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    // The 2-byte datagram is queued first; take skips it and returns the 7 behind it.
    ASSERT_EQ(sendto(fd, "xy", 2, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 2);
    close(fd);
    ASSERT_TRUE(vexa::send_activation(kName, 7));
    EXPECT_EQ(server.take(), 7u);
}

TEST_F(MutexTest, ActivationWorksUnderADeepRoot) {
    // Socket paths are limited to about 107 bytes; deeper roots must still work.
    std::string deep = "/tmp/vexa-mutex-" + std::string(120, 'd') + "-XXXXXX";
    use_root(deep);
    ActivationServer server;
    ASSERT_TRUE(server.listen(kName));
    ASSERT_TRUE(vexa::send_activation(kName, 1125));
    EXPECT_EQ(server.take(), 1125u);
    // The socket file still appears at its real, long path.
    EXPECT_TRUE(fs::exists(root_ / "run" / (std::string(kName) + ".sock")));
}

}  // namespace
