// One relay engine (USB or Ethernet) on its own thread: the relay entries,
// the request queue, the frames to and from the panel.
//
// The thread waits in its event loop on the entries' ports, the links and a
// wake-up for the queue; a pass runs the steps in their fixed order whenever
// one of them is ready or a time-out is due, so an idle engine uses no CPU
// and a byte is forwarded as soon as it arrives.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "linkrelay/engine/panel_finder.hpp"
#include "linkrelay/engine/relay_counters.hpp"
#include "linkrelay/engine/relay_entry.hpp"
#include "linkrelay/engine/request_queue.hpp"
#include "linkrelay/links/tcp_command_link.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "linkrelay/trace/trace_hook.hpp"
#include "envelope_reader.hpp"
#include "usb_library.hpp"
#include "usb_link.hpp"
#include "vexa/clock.hpp"
#include "vexa/net/event_loop.hpp"
#include "vexa/net/wakeup.hpp"
#include "vexa/serial.hpp"

namespace linkrelay {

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
    bool usb_open = false;           // USB engine: the link is open
    uint32_t usb_opens = 0;          // USB engine: how often the link was opened
};

class RelayEngine {
public:
    enum Mode : int32_t { kEthernet = 0, kUsb = 1 };

    static constexpr uint32_t kCloseTimeoutMs = 1000;  // 'D' without 'd'
    static constexpr uint32_t kUsbRetryMs = 100;        // reopening a lost USB link while there is work
    static constexpr std::size_t kLanBuffer = 8192;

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
    void nudge() { wake_.signal(); }
    EngineStats stats() const;
    // Any thread: the per-relay counters (see relay_counters.hpp) and the engine's clock they tick on.
    const RelayCounters& counters() const { return counters_; }
    const vexa::Clock& clock() const { return clock_; }

private:
    class Frames;

    void run();
    void pass();
    int wait_timeout();
    void teardown();

    // The steps of a pass.
    bool usb_upkeep();
    void open_pending_relays();
    void serial_to_panel(RelayEntry& e);
    void disconnect_timeout();
    void write_backlogs();
    void link_to_frames();
    void receive_lan(RelayEntry& source);
    void receive_usb();
    void take_next_request();

    // Answers, shared by the frame handlers and the steps that act as if one came.
    std::optional<QueuedRequest> answered(uint16_t type, uint8_t driver, uint8_t node, const RelayEntry* entry) const;
    void connect_answer(uint16_t status, uint8_t driver, uint8_t node, RelayEntry* source);
    void disconnect_answer(uint16_t status, uint8_t driver, uint8_t node, RelayEntry* entry);
    void fail_requests(uint16_t result, uint32_t address);
    void find_finished(std::vector<uint32_t> addresses);

    // Frames out.
    bool send_on(RelayEntry& e, vexa::ByteSpan frame, bool now);
    void send_connect(RelayEntry& e);
    void send_request_frame(const QueuedRequest& r, vexa::ByteSpan frame);
    bool link_up(const RelayEntry& e) const;

    // Bytes to a port.
    void deliver(RelayEntry& e, vexa::ByteSpan data);
    void write_backlog(RelayEntry& e);
    bool write_to_port(RelayEntry& e, vexa::ByteSpan data, std::size_t& taken);

    // Entries.
    RelayEntry* entry_by_com(uint8_t com);
    bool open_port(RelayEntry& e);
    void close_port(RelayEntry& e);
    void remove_entry(RelayEntry& e);
    void remove_all_entries();
    void sweep();
    std::unique_ptr<LanLink> new_link();
    void publish_stats();
    void trace_serial(const RelayEntry& e, TraceDirection direction, vexa::ByteSpan bytes);

    const Mode mode_;
    EngineDeps deps_;
    const vexa::Clock& clock_;
    CompletionSink* owner_ = nullptr;
    const uint16_t* port_number_ = nullptr;
    const ComPairTable* table_ = nullptr;

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    vexa::net::Wakeup wake_;
    RequestQueue queue_;

    // Made before the thread starts; the engine thread's alone from then on.
    vexa::net::EventLoop loop_;
    std::unique_ptr<vexa::usb::UsbLibrary> null_usb_;
    std::unique_ptr<UsbLink> usb_;
    EnvelopeReader envelope_;
    std::vector<std::unique_ptr<RelayEntry>> entries_;
    RelayEntry spare_;  // the link for requests to a panel without relays
    bool more_ = false;  // a step stopped early: run the next pass without waiting
    std::array<std::byte, kMaxBatch> data_{};          // read from a port
    std::array<std::byte, kMaxDataFrame> out_{};       // one frame to send
    std::array<std::byte, kLanBuffer> received_{};     // datagrams from a link

    std::atomic<uint32_t> stat_entries_{0};
    std::atomic<uint32_t> stat_live_{0};
    std::atomic<uint32_t> stat_closing_{0};
    std::atomic<uint32_t> stat_waiting_{0};
    std::atomic<uint64_t> stat_dropped_{0};
    std::atomic<bool> stat_usb_open_{false};
    std::atomic<uint32_t> stat_usb_opens_{0};
    RelayCounters counters_;
};

}  // namespace linkrelay
