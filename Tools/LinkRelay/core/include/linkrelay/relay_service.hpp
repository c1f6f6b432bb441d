// What the main dialog needs from the relay engines: requests in, completions out.
#pragma once

#include <cstdint>

#include "linkrelay/relay_counts.hpp"
#include "linkrelay/relay_types.hpp"

namespace linkrelay {

class TraceHook;  // linkrelay/trace/trace_hook.hpp

enum RequestType : uint16_t {
    REQ_FIND_PANELS = 0,   // parameter: FindResult* that receives the addresses; Ethernet only
    REQ_GET_DRIVERS = 1,   // parameter: std::vector<DriverInfo>* that receives the driver list
    REQ_GET_NODES = 2,     // parameter: DriverInfo* whose nodes are wanted (and filled in)
    REQ_CONNECT = 3,       // parameter: RelaySetting*
    REQ_DISCONNECT = 4,    // parameter: RelaySetting*
    REQ_FIND_FINISHED = 5, // parameter: the finder's result
};

enum RequestState : uint8_t { REQ_QUEUED = 0, REQ_TAKEN = 1, REQ_CANCELLED = 2 };

// Result codes of a request.
enum Result : uint16_t {
    RESULT_OK = 0,
    RESULT_ENGINE_NOT_RUNNING = 1,
    RESULT_TIMEOUT = 2,            // produced by the requester itself
    RESULT_PANEL_NOT_CONNECTED = 3,
    RESULT_PORT_OPEN_FAILED = 4,
    RESULT_PANEL_UNKNOWN = 0x1000,  // 0x1000..0x1003: the panel's status
    RESULT_PANEL_NO_DRIVER = 0x1001,
    RESULT_PANEL_NO_NODE = 0x1002,
    RESULT_PANEL_ALREADY_CONNECTED = 0x1003,
    RESULT_CANNOT_CARRY_OUT = 0xFFFF,
};

// The request record. It lives in the requester's frame for the whole wait;
// engines that keep something past a cancel (a cancelled disconnect) copy what they need;
// the engine stores the result through `result` and hands the record back as
// a completion, after which the requester's drain sets `*done`.
struct EngineRequest {
    void* parameter = nullptr;  // depends on type (see RequestType)
    uint32_t address = 0;       // panel address, 0 for USB
    uint16_t type = 0;
    uint16_t sequence = 0;
    uint8_t state = REQ_QUEUED;  // guarded by the engine's queue lock
    uint8_t link_kind = 0;       // selects the engine
    uint16_t* result = nullptr;
    uint8_t* done = nullptr;
};

// The completion target: called on an engine thread, must not block on the UI.
class CompletionSink {
public:
    virtual ~CompletionSink() = default;
    virtual void complete(EngineRequest* request) = 0;
    // A relay ended without being asked: its link was lost and the panel
    // refused it again with `result` (a panel status). `usb` names the engine,
    // `com` the setting's port. Same thread rules as complete.
    virtual void relay_ended(bool /*usb*/, uint8_t /*com*/, uint16_t /*result*/) {}
};

// Lets the caller's event loop run while Start and Stop wait for the threads.
class EventPump {
public:
    virtual ~EventPump() = default;
    // Handles pending UI events for up to max_ms (sleeps that long when none are waiting).
    virtual void pump(uint32_t max_ms) = 0;
};

// The USB and the Ethernet engine behind one front. The engine library (CMake
// target linkrelay_engine) provides "linkrelay/engine_factory.hpp" with
// `std::unique_ptr<RelayService> make_engine_service();`, which the program uses.
class RelayService {
public:
    virtual ~RelayService() = default;
    // Configures both engines (stopping them first); the references stay valid until destruction.
    virtual void configure(CompletionSink& owner, const uint16_t& port_number, const ComPairTable& table) = 0;
    // Starts both worker threads and returns when both run.
    virtual void start(EventPump& pump) = 0;
    // Stops both (USB first), pumping until their threads have ended and closed every port and link.
    virtual void stop(EventPump& pump) = 0;
    // Queues the request on the engine for its link kind (1 USB; 0, 2 Ethernet):
    // RESULT_OK queued, RESULT_ENGINE_NOT_RUNNING, or RESULT_CANNOT_CARRY_OUT.
    virtual uint16_t queue(EngineRequest& request) = 0;
    // Withdraws a request after the requester's time-out: a queued one (other than a
    // disconnect) is removed, a taken one or a disconnect is marked cancelled. The record
    // dies when the requester returns, so once cancel returns the engine must not touch
    // it again (take the queue lock around removing a request and handing it over).
    virtual void cancel(uint8_t link_kind, uint16_t sequence) = 0;
    // While stopped: the engines report every unit they move to `hook` (none: no trace).
    virtual void set_trace(TraceHook*) {}
    // Any thread: the live counters of the relay on user-side port `com` of the
    // engine for `link_kind` (all zero and offline when there is none).
    virtual RelayCounts counts(uint8_t /*link_kind*/, uint8_t /*com*/) const { return {}; }
    // Owner's thread, now and then: true when every engine has turned its loop
    // since the previous call (the first call: true); each is asked to turn again.
    virtual bool keep_alive() { return true; }
};

// A service without engines, for tests: nothing runs, every request gets
// RESULT_ENGINE_NOT_RUNNING. Tests that need one answer more derive from it.
class IdleRelayService : public RelayService {
public:
    void configure(CompletionSink&, const uint16_t&, const ComPairTable&) override {}
    void start(EventPump&) override {}
    void stop(EventPump&) override {}
    uint16_t queue(EngineRequest&) override { return RESULT_ENGINE_NOT_RUNNING; }
    void cancel(uint8_t, uint16_t) override {}
};

}  // namespace linkrelay
