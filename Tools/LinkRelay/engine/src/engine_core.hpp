// The inside of a relay engine: the steps of a pass over the entries, the
// request queue and the frames, on the engine's thread. What differs between
// USB and Ethernet is behind Transport.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linkrelay/engine/relay_engine.hpp"
#include "linkrelay/engine/relay_entry.hpp"
#include "linkrelay/engine/request_queue.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "vexa/net/event_loop.hpp"
#include "vexa/net/wakeup.hpp"

namespace linkrelay {

class EngineCore;

// How an engine reaches its panels: one USB link that every relay shares, or
// a link per relay over Ethernet. Called by the steps of a pass, on the
// engine's thread; nothing here waits.
class Transport {
public:
    virtual ~Transport() = default;

    // The start of a pass with entries or requests: false skips the steps
    // that need the link (a lost USB link that could not be reopened).
    virtual bool upkeep() { return true; }
    // A pass with neither entries nor requests.
    virtual void idle() {}
    // Whether the next request may be taken now.
    virtual bool takes_requests() const { return true; }

    enum class Opening { up, reopened, linking, failed };
    // The open step's look at the entry's link, which it brings up when down.
    // reopened: up again after it had been down (the panel forgot the relay).
    virtual Opening open(RelayEntry& e) = 0;
    virtual bool up(const RelayEntry& e) const = 0;
    // One frame toward the panel of `e`; `now` flushes what waits with it.
    virtual bool send(RelayEntry& e, vexa::ByteSpan frame, bool now) = 0;
    // 'P' answered on the link it came from.
    virtual void answer_poll(RelayEntry* source, vexa::ByteSpan frame) = 0;
    // 'I', 'N' for request `r`; finishes it with 3 when no link carries it.
    virtual void send_request(const QueuedRequest& r, vexa::ByteSpan frame) = 0;
    // 'D' for a live relay on its own link, sent now or once the link is up again.
    virtual void send_disconnect(RelayEntry& e, uint64_t request, vexa::ByteSpan frame) = 0;
    // Whether the 'd' time-out of `e` runs yet ('D' has gone out).
    virtual bool disconnect_sent(const RelayEntry&) const { return true; }
    // The step before taking a request: what waited for a link goes out.
    virtual void flush() {}
    // The link-to-frames step.
    virtual void receive() = 0;
    // One link serves every relay: answers belong to any request, data finds
    // its relay by driver and node, and losing the link loses every relay.
    virtual bool shared() const = 0;
    virtual bool find_panels(const QueuedRequest&) { return false; }
    // The thread ends.
    virtual void stop() {}
    virtual void stats(EngineStats&) const {}
    virtual void set_trace(TraceHook*) {}
};

std::unique_ptr<Transport> make_lan_transport(EngineCore& core);
std::unique_ptr<Transport> make_usb_transport(EngineCore& core, vexa::usb::UsbLibrary* library);

class EngineCore {
public:
    EngineCore(RelayEngine& owner, RelayEngine::Mode mode, const EngineDeps& deps);
    ~EngineCore();

    void configure(CompletionSink& owner, const uint16_t& port_number, const ComPairTable& table);
    void set_trace(TraceHook* hook);
    uint16_t queue(EngineRequest& request);
    void open_queue() { queue_.open(*owner_); }
    bool configured() const { return owner_ != nullptr; }
    void cancel(uint16_t sequence) { queue_.cancel(sequence); }
    void wake() { wake_.signal(); }
    void run(const std::atomic<bool>& stop);

    // For the transports.
    vexa::net::EventLoop& loop() { return loop_; }
    const vexa::Clock& clock() const { return clock_; }
    const EngineDeps& deps() const { return deps_; }
    RequestQueue& requests() { return queue_; }
    RelayCounters& counters() { return engine_.counters_; }
    std::vector<std::unique_ptr<RelayEntry>>& entries() { return entries_; }
    bool has_work() const { return !entries_.empty() || !queue_.empty(); }
    void more() { more_ = true; }
    void send_connect(RelayEntry& e);
    // The link of live relay `e` is down: true once the pause before the next
    // try is over (the first call starts the relay's recovery).
    bool relink_due(RelayEntry& e);
    // The link of `e` came up again and 'C' went out.
    void relinked(RelayEntry& e);
    // A 'P' on the link of `e`.
    void polled(RelayEntry& e);
    // A line in the trace about relay `e`.
    void note(const RelayEntry& e, const std::string& text);
    // 'D' went out on `e` now: the 'd' time-out runs from here.
    void disconnect_went_out(RelayEntry& e);
    void fail_requests(uint16_t result, uint32_t address);
    void find_finished(std::vector<uint32_t> addresses);
    // The frames of one received unit, from `source` (none: the shared link).
    void parse(vexa::ByteSpan units, RelayEntry* source);

private:
    class Frames;

    void pass();
    int wait_timeout();
    void teardown();

    // The steps of a pass.
    void open_pending_relays();
    void ports_to_panel();
    // False once the port has nothing more to give until the loop says so.
    bool serial_to_panel(RelayEntry& e);
    void disconnect_timeout();
    void write_backlogs();
    void take_next_request();

    // Answers, shared by the frame handlers and the steps that act as if one came.
    std::optional<QueuedRequest> answered(uint16_t type, uint8_t driver, uint8_t node, const RelayEntry* entry) const;
    void connect_answer(uint16_t status, uint8_t driver, uint8_t node, RelayEntry* source);
    // The 'c' to a 'C' that went again after the link was made again.
    void relink_answer(uint16_t status, uint8_t driver, uint8_t node, RelayEntry* source);
    void watch_polls(RelayEntry& e);
    void disconnect_answer(uint16_t status, uint8_t driver, uint8_t node, RelayEntry* entry);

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
    void publish_stats();
    void trace_serial(const RelayEntry& e, TraceDirection direction, vexa::ByteSpan bytes);
    // A one-shot wake-up of the loop `ms` from now in `timer`, replacing the one there.
    void wake_in(uint64_t& timer, uint32_t ms);
    void arm_backlog_timer(RelayEntry& e);
    // The port of `e` is read in the next pass.
    void port_ready(RelayEntry& e);
    void watch_port(RelayEntry& e, int handle);
    // Panel bytes for `e` that its port will never see.
    void drop(const RelayEntry& e, std::size_t bytes);

    RelayEngine& engine_;
    EngineDeps deps_;
    const vexa::Clock& clock_;
    CompletionSink* owner_ = nullptr;
    const uint16_t* port_number_ = nullptr;
    const ComPairTable* table_ = nullptr;
    vexa::net::Wakeup wake_;
    RequestQueue queue_;
    vexa::net::EventLoop loop_;
    std::unique_ptr<Transport> transport_;
    std::vector<std::unique_ptr<RelayEntry>> entries_;
    // Ports the loop reported (or that it cannot wait on); a pass reads only
    // these. Two lists that trade places keep their room from pass to pass.
    std::vector<RelayEntry*> ready_;
    std::vector<RelayEntry*> reading_;
    bool more_ = false;  // a step stopped early: run the next pass without waiting
    uint64_t dropped_ = 0;
    uint64_t lost_to_panel_ = 0;
    std::array<std::byte, kMaxBatch> data_{};     // read from a port
    std::array<std::byte, kMaxDataFrame> out_{};  // one frame to send

    friend class RelayEngine;
};

}  // namespace linkrelay
