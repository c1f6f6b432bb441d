// For tests that need live port pairs: a private machine root with a running
// bus, stopped again when the fixture ends.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "vexa/format.hpp"
#include "vexa/registry.hpp"

namespace vcpbus::testing {

// Runs the vcpbus program with `args`; its exit code, or -1.
inline int run_bus(const std::string& args, std::string* output = nullptr)
{
    const std::string cmd = std::string(VEXA_BIN_DIR) + "/vcpbus " + args + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    std::string out;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    const int st = pclose(f);
    if (output) *output = out;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Waits up to 5 s for the bus status to show `line` (the daemon learns of
// opens and closes as they happen, not at once).
inline bool status_shows(const std::string& line)
{
    for (int i = 0; i < 250; ++i) {
        std::string out;
        run_bus("status", &out);
        if (out.find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// What arrives on `fd` within `ms`.
inline std::string read_for(int fd, int ms)
{
    std::string in;
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) in.append(buf, static_cast<std::size_t>(n));
        }
    }
    return in;
}

// Pair i of a fresh bus: user side COM(2i+1), panel side COM(2i+2).
inline void join_pair(unsigned pair, unsigned user_com, unsigned panel_com)
{
    auto reg = vexa::reg::open_machine_registry();
    const std::string user = vexa::format("SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0503\\%u\\Device Parameters", pair);
    const std::string panel = vexa::format("SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0504\\%u\\Device Parameters", pair);
    ASSERT_EQ(reg->set_string(user, "TargetPortName", vexa::format("COM%u", panel_com)), vexa::reg::Status::ok);
    ASSERT_EQ(reg->set_string(panel, "TargetPortName", vexa::format("COM%u", user_com)), vexa::reg::Status::ok);
}

class BusFixture : public ::testing::Test {
protected:
    // Starts `pairs` pairs; with `joined`, each pair carries bytes (COM1-COM2, ...).
    void start_bus(unsigned pairs, bool joined)
    {
        ASSERT_EQ(run_bus(vexa::format("start --pairs %u", pairs)), 0);
        if (!joined) return;
        for (unsigned i = 0; i < pairs; ++i) join_pair(i, 2 * i + 1, 2 * i + 2);
        ASSERT_EQ(run_bus("restart"), 0);
    }

    void SetUp() override
    {
        char tmpl[] = "/tmp/vexa-vcpbus-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("VEXA_ROOT", root_.c_str(), 1);
    }

    void TearDown() override
    {
        run_bus("stop");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::filesystem::path root_;
};

}  // namespace vcpbus::testing
