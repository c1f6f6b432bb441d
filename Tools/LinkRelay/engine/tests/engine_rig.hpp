// Live surroundings for the engines: a virtual COM bus with two joined pairs
// (user COM1 - panel COM2, user COM3 - panel COM4) in a private machine root,
// panel stand-ins on loopback addresses of their own, the engines, and a
// requester standing in for the main dialog.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "linkrelay/engine/engine_service.hpp"
#include "linkrelay/links/tcp_command_link.hpp"
#include "linkrelay/panel_tree.hpp"
#include "linkrelay/virtual_com_port.hpp"
#include "requester.hpp"
#include "usb_library.hpp"
#include "usb_link.hpp"
#include "vcpbus_testing.hpp"
#include "vexa/machine_root.hpp"
#include "vexa/net/socket.hpp"
#include "vexa/process.hpp"

namespace linkrelay::testing {

// Waits up to `ms` for `done`.
template <typename Done>
bool wait_for(Done done, uint32_t ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        vexa::sleep_ms(2);
    }
    return true;
}

// Every byte value, in an order that shows a lost or doubled piece.
inline std::string pattern(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251 + seed) & 0xFF);
    return s;
}

// Driver 1 with two echo nodes.
inline constexpr const char* kTwoEchoNodes = "driver 1 PLC1\nnode 1 Node1\nnode 2 Node2\n";

class EngineRig : public vcpbus::testing::BusFixture {
protected:
    void SetUp() override
    {
        BusFixture::SetUp();
        start_bus(2, true);
        table_ = ComPairTable({{1, 2}, {3, 4}});
    }

    void TearDown() override
    {
        if (service_) service_->stop(*requester_);
        requester_.reset();
        service_.reset();
        for (auto& p : panels_) {
            p.kill();
            p.wait();
        }
        BusFixture::TearDown();
    }

    // A loopback address no other test process uses at the same time.
    static uint32_t panel_address(unsigned n)
    {
        const uint32_t x = 20 + static_cast<uint32_t>(::getpid()) % 200;
        return 0x7F000000u | x << 16 | 9u << 8 | (2u + n);
    }

    // A panel stand-in with `config` on port 21 of `address` (and the USB endpoint with `usb`),
    // `extra` appended to its command line.
    void start_panel(uint32_t address, const std::string& config, bool usb = false,
                     const std::vector<std::string>& extra = {})
    {
        const auto file = root_ / ("panel" + std::to_string(panels_.size()) + ".conf");
        std::ofstream(file) << "discovery-port 0\n" << config;
        std::vector<std::string> argv = {std::string(VEXA_BIN_DIR) + "/panelsim", "--address",
                                         vexa::net::address_text(address), "--config", file.string()};
        if (usb) argv.push_back("--usb");
        argv.insert(argv.end(), extra.begin(), extra.end());
        panels_.emplace_back();
        ASSERT_TRUE(panels_.back().start(argv));
        if (usb) {
            // Ready once its endpoint answers the command exchange (a loaded
            // machine may take longer than the link's reply time-out at first).
            ::setenv("VEXA_USBLINK", VEXA_BIN_DIR "/libusblink.so", 1);
            const auto lib = vexa::usb::load_usb_library();
            ASSERT_TRUE(lib);
            ASSERT_TRUE(wait_for(
                [&] {
                    UsbLink link(*lib, vexa::SystemClock::instance(), [] { vexa::sleep_ms(1); });
                    return link.Open();  // closed again, with QUIT, as it goes
                },
                10000));
            return;
        }
        // Ready once it answers the command exchange (unless told not to greet).
        if (config.find("no-greeting") != std::string::npos) {
            vexa::sleep_ms(300);
            return;
        }
        vexa::net::EventLoop loop;
        HandshakeResult r;
        ASSERT_TRUE(wait_for([&] { return EthernetHandshake(loop, vexa::SystemClock::instance(), {address, 21}, r); },
                             10000));
    }

    void start_engines(const vexa::Clock& engine_clock = vexa::SystemClock::instance(),
                       const vexa::Clock& request_clock = vexa::SystemClock::instance(),
                       std::function<void()> on_wait = {}, PanelFinderLauncher* finder = nullptr)
    {
        ::setenv("VEXA_USBLINK", VEXA_BIN_DIR "/libusblink.so", 1);
        EngineDeps deps{.clock = engine_clock, .finder = finder};
        service_ = std::make_unique<EngineService>(deps, vexa::usb::load_usb_library());
        requester_ = std::make_unique<Requester>(*service_, request_clock, std::move(on_wait));
        service_->configure(*requester_, port_option_, table_);
        service_->start(*requester_);
    }

    static RelaySetting setting(uint8_t com, LinkKind kind, uint32_t address, uint8_t driver, uint8_t node)
    {
        RelaySetting s;
        s.com = com;
        s.link_kind = kind;
        s.address = address;
        s.driver_id = driver;
        s.node_id = node;
        return s;
    }

    uint16_t connect(RelaySetting& s, uint32_t timeout_ms = 10000)
    {
        return requester_->submit(&s, s.address, REQ_CONNECT, s.link_kind, timeout_ms);
    }
    uint16_t disconnect(RelaySetting& s)
    {
        return requester_->submit(&s, s.address, REQ_DISCONNECT, s.link_kind, 10000);
    }

    // The live counters of the relay of `s`, once the engine has published its pass.
    RelayCounts counts(const RelaySetting& s) const { return service_->counts(static_cast<uint8_t>(s.link_kind), s.com); }

    RelayEngine& engine_for(LinkKind kind)
    {
        return kind == LinkKind::Usb ? service_->usb() : service_->ethernet();
    }

    // The application's end: the user side of a pair, opened as a terminal program would.
    static std::unique_ptr<VirtualComPort> open_user(uint8_t com)
    {
        auto port = std::make_unique<VirtualComPort>();
        port->line().port_number = com;
        port->line().parity_code = 0;
        if (!port->open()) return nullptr;
        return port;
    }

    // True when no relay holds the panel side of a pair any more.
    static bool panel_side_free(uint8_t com)
    {
        VirtualComPort port;
        port.line().port_number = com;
        return port.open();
    }

    // Writes `data` in pieces while reading what comes back; what came back.
    // At most `window` bytes are under way at a time: datagrams have no flow
    // control, and a panel that falls behind drops what its socket cannot hold.
    static std::string round_trip(VirtualComPort& user, const std::string& data, uint32_t ms = 20000,
                                  std::size_t window = 16384)
    {
        std::string got;
        std::size_t off = 0;
        std::byte buf[4096];
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < data.size() && std::chrono::steady_clock::now() < end) {
            std::size_t n = 0;
            bool moved = false;
            const std::size_t room = window - std::min(window, off - got.size());
            if (off < data.size() && room > 0) {
                const std::size_t piece = std::min({std::size_t{4096}, data.size() - off, room});
                if (!user.write_now(vexa::as_bytes(data).subspan(off, piece), n))
                    break;
                off += n;
                moved = n > 0;
            }
            if (!user.read_now(buf, n)) break;
            got += vexa::as_chars(vexa::ByteSpan(buf, n));
            if (!moved && n == 0) vexa::sleep_ms(1);
        }
        return got;
    }

    // Two applications talk at once, each with bytes of its own: each gets back exactly its own.
    static void expect_kept_apart(VirtualComPort& a, VirtualComPort& b, std::size_t na, std::size_t nb)
    {
        const std::string da = pattern(na, 3), db = pattern(nb, 4);
        std::string ga, gb;
        std::thread other([&] { gb = round_trip(b, db); });
        ga = round_trip(a, da);
        other.join();
        EXPECT_TRUE(ga == da);
        EXPECT_TRUE(gb == db);
    }

    // Reads what arrives within `ms`, up to `want` bytes.
    static std::string read_some(VirtualComPort& user, std::size_t want, uint32_t ms)
    {
        std::string got;
        std::byte buf[4096];
        wait_for(
            [&] {
                std::size_t n = 0;
                if (user.read_now(buf, n)) got += vexa::as_chars(vexa::ByteSpan(buf, n));
                return got.size() >= want;
            },
            ms);
        return got;
    }

    ComPairTable table_;
    uint16_t port_option_ = 8000;
    std::vector<vexa::Process> panels_;
    std::unique_ptr<EngineService> service_;
    std::unique_ptr<Requester> requester_;
};

}  // namespace linkrelay::testing
