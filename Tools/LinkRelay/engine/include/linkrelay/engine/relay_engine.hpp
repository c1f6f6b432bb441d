// One relay engine (USB or Ethernet) on its own thread: the relay entries,
// the request queue, the frames to and from the panel.
//
// The thread waits in its event loop on the entries' ports, the links, its
// timers and a wake-up for the queue; a pass runs the steps in their fixed
// order whenever one of them is ready or a time-out is due, so an idle engine
// uses no CPU and a byte is forwarded as soon as it arrives. Nothing in a pass
// waits: a link that is coming up keeps its own relay waiting, not the others.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "linkrelay/engine/panel_finder.hpp"
#include "linkrelay/engine/relay_counters.hpp"
#include "linkrelay/links/tcp_command_link.hpp"
#include "linkrelay/relay_service.hpp"
#include "linkrelay/trace/trace_hook.hpp"
#include "vexa/clock.hpp"
#include "vexa/serial.hpp"

namespace vexa::usb {
class UsbLibrary;
}

namespace linkrelay {

class EngineCore;

// What an engine works with; the defaults are the machine's own.
struct EngineDeps {
    const vexa::Clock& clock = vexa::SystemClock::instance();
    vexa::serial::PortService& ports = vexa::serial::system_ports();
    vexa::usb::UsbLibrary* usb = nullptr;   // USB engine: null reaches no panel
    PanelFinderLauncher* finder = nullptr;  // Ethernet engine: null cannot carry out find requests
    uint16_t command_port = kCommandPort;
    TraceHook* trace = nullptr;  // told every unit the engine moves (see set_trace)
};

// A snapshot for tests and diagnostics, readable from any thread.
struct EngineStats {
    uint32_t entries = 0;
    uint32_t live = 0;
    uint32_t closing = 0;
    uint32_t waiting_for_ports = 0;  // panel bytes the ports have not taken yet
    uint64_t dropped_to_ports = 0;   // panel bytes a port refused or never took in time
    uint64_t lost_to_panel = 0;      // port bytes whose frame the link could not take (it was lost)
    bool usb_open = false;           // USB engine: the link is open
    uint32_t usb_opens = 0;          // USB engine: how often the link was opened
};

class RelayEngine {
public:
    enum Mode : int32_t { kEthernet = 0, kUsb = 1 };

    static constexpr uint32_t kCloseTimeoutMs = 1000;  // 'D' without 'd'
    static constexpr uint32_t kUsbRetryMs = 100;        // reopening a lost USB link while there is work
    // A live relay's lost Ethernet link: the first try after kRelinkFirstMs, each
    // pause twice the last, up to kRelinkMaxMs.
    static constexpr uint32_t kRelinkFirstMs = 500;
    static constexpr uint32_t kRelinkMaxMs = 30000;
    // Polls missed before a link counts as lost; the period is the panel's
    // own, measured, kPollPeriodMs until two polls came.
    static constexpr uint32_t kPollsMissed = 4;
    static constexpr uint32_t kPollPeriodMs = 1000;

    RelayEngine(Mode mode, const EngineDeps& deps);
    ~RelayEngine();
    RelayEngine(const RelayEngine&) = delete;
    RelayEngine& operator=(const RelayEngine&) = delete;

    // UI thread. Stops a running engine first; the references stay valid for the engine's life.
    void configure(CompletionSink& owner, const uint16_t& port_number, const ComPairTable& table);
    void start(EventPump& pump);
    void stop(EventPump& pump);
    bool running() const { return running_.load(); }
    // UI thread, while stopped: from now on every datagram, envelope, command
    // line and port transfer also goes to `hook` (none: no trace).
    void set_trace(TraceHook* hook);

    // UI thread: copies what the engine needs from the request and its parameter.
    uint16_t queue(EngineRequest& request);
    void cancel(uint16_t sequence);

    // Any thread: makes the engine look at its clock again (tests that move a fake clock).
    void nudge();
    EngineStats stats() const;
    // Any thread: the per-relay counters (see relay_counters.hpp) and the clock they tick on.
    const RelayCounters& counters() const { return counters_; }
    const vexa::Clock& clock() const;

private:
    friend class EngineCore;
    void run();
    void publish(const EngineStats& stats);

    std::unique_ptr<EngineCore> core_;  // the engine thread's alone while it runs
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    mutable std::mutex stats_lock_;
    EngineStats stats_;
    RelayCounters counters_;  // written by the engine thread only
};

}  // namespace linkrelay
