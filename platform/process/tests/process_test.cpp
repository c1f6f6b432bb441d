/*
 * Runs real children through /bin/sh to check Process end to end: argument passing and working
 * folder, the mapping of exit statuses and signals, the pumping wait, kill, refused starts and
 * closed handles. Each test gets a fresh folder from mkdtemp under /tmp, removed in TearDown;
 * children write files there that the tests read back with slurp.
 */
#include "vexa/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using vexa::Process;

namespace {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexa-process-XXXXXX";
        // mkdtemp replaces the XXXXXX in place and creates the folder, so tmpl holds its path
        // afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Whole file as bytes; a file that cannot be opened reads as an empty string.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

TEST_F(ProcessTest, ArgumentsReachTheChildVerbatimInItsFolder) {
    Process p;
    // No shell between us and the child: quotes, spaces and $ arrive as they are.
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "printf '%s|' \"$@\" > out; pwd >> out", "sh", "a b", "\"5\"", "$HOME", ""},
                        dir_));
    EXPECT_EQ(p.wait(), 0);
    // "sh" becomes $0 and the rest $@, each printed with a trailing |, so the empty last argument
    // shows as "||"; the folder is compared in canonical form so a symlinked /tmp still matches
    // pwd.
    EXPECT_EQ(slurp(dir_ / "out"), "a b|\"5\"|$HOME||" + fs::canonical(dir_).string() + "\n");
}

TEST_F(ProcessTest, ExitCodesAndSignals) {
    struct Case {
        const char* script;
        int code;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 128 + SIGTERM}};
    for (const auto& c : cases) {
        Process p;
        ASSERT_TRUE(p.start({"sh", "-c", c.script}));  // a bare name is looked up in PATH
        EXPECT_EQ(p.wait(), c.code) << c.script;
        // After wait, exit_code and running only read the stored code.
        EXPECT_EQ(p.exit_code(), c.code) << c.script;
        EXPECT_FALSE(p.running());
    }
}

TEST_F(ProcessTest, WaitKeepsTheCallersLoopTurning) {
    Process p;
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "sleep 0.2; exit 4"}));
    EXPECT_TRUE(p.running());
    EXPECT_FALSE(p.exit_code().has_value());
    int turns = 0;
    // The child sleeps 0.2 s, so the pump turns many times; one turn is enough to pass.
    EXPECT_EQ(p.wait([&] { ++turns; }), 4);
    EXPECT_GT(turns, 0);
}

TEST_F(ProcessTest, KillEndsTheChild) {
    Process p;
    // exec lets sleep replace the shell, so SIGKILL reaches the process that would otherwise run
    // for 30 s.
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "exec sleep 30"}));
    EXPECT_TRUE(p.kill());
    EXPECT_EQ(p.wait(), 128 + SIGKILL);
    // With the code stored, kill refuses.
    EXPECT_FALSE(p.kill());
}

TEST_F(ProcessTest, FailedStartsStartNothing) {
    Process p;
    EXPECT_FALSE(p.start({}));
    // A missing path, a name not in PATH, and an existing program with a missing folder all leave
    // the handle unstarted.
    EXPECT_FALSE(p.start({(dir_ / "missing").string()}));
    EXPECT_FALSE(p.start({"no-such-program-anywhere"}));
    EXPECT_FALSE(p.start({"/bin/true"}, dir_ / "no-such-folder"));
    EXPECT_FALSE(p.started());
    EXPECT_FALSE(p.wait().has_value());
    EXPECT_FALSE(p.exit_code().has_value());
}

TEST_F(ProcessTest, ClosingTheHandleLeavesTheChildRunning) {
    {
        Process p;
        ASSERT_TRUE(p.start({"/bin/sh", "-c", "sleep 0.2; touch done"}, dir_));
    }
    // The handle is gone while the child sleeps; the child still creates done, polled for up to
    // about 5 s (500 × 10 ms).
    for (int i = 0; i < 500 && !fs::exists(dir_ / "done"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(dir_ / "done"));
}

}  // namespace
