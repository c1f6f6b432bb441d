// The engine's thread, its wait, its queue front and its entries.
#include "linkrelay/engine/relay_engine.hpp"

#include <algorithm>
#include <utility>

#include "engine_core.hpp"
#include "linkrelay/panel_tree.hpp"

namespace linkrelay {
namespace {

class SleepPump final : public EventPump {
public:
    void pump(uint32_t max_ms) override { vexa::sleep_ms(max_ms); }
};

}  // namespace

RelayEngine::RelayEngine(Mode mode, const EngineDeps& deps)
    : core_(std::make_unique<EngineCore>(*this, mode, deps))
{
}

RelayEngine::~RelayEngine()
{
    SleepPump pump;
    stop(pump);
}

void RelayEngine::configure(CompletionSink& owner, const uint16_t& port_number, const ComPairTable& table)
{
    SleepPump pump;
    stop(pump);
    core_->configure(owner, port_number, table);
}

void RelayEngine::set_trace(TraceHook* hook) { core_->set_trace(hook); }

void RelayEngine::start(EventPump& pump)
{
    if (!core_->configured() || thread_.joinable()) return;
    stop_ = false;
    // Requests are taken from the moment start returns.
    core_->open_queue();
    thread_ = std::thread([this] { run(); });
    while (!running_) pump.pump(1);
}

void RelayEngine::stop(EventPump& pump)
{
    if (!thread_.joinable()) return;
    stop_ = true;
    core_->wake();
    while (running_) pump.pump(1);
    thread_.join();
}

void RelayEngine::run()
{
    running_ = true;
    core_->run(stop_);
    running_ = false;
}

uint16_t RelayEngine::queue(EngineRequest& request) { return core_->queue(request); }
void RelayEngine::cancel(uint16_t sequence) { core_->cancel(sequence); }
void RelayEngine::nudge() { core_->wake(); }

const vexa::Clock& RelayEngine::clock() const { return core_->clock(); }

EngineStats RelayEngine::stats() const
{
    std::lock_guard<std::mutex> g(stats_lock_);
    return stats_;
}

void RelayEngine::publish(const EngineStats& stats)
{
    std::lock_guard<std::mutex> g(stats_lock_);
    stats_ = stats;
}

EngineCore::EngineCore(RelayEngine& engine, RelayEngine::Mode mode, const EngineDeps& deps)
    : engine_(engine), deps_(deps), clock_(deps.clock), loop_(deps.clock)
{
    transport_ = mode == RelayEngine::kUsb ? make_usb_transport(*this, deps_.usb) : make_lan_transport(*this);
    ready_.reserve(64);
    reading_.reserve(64);
}

EngineCore::~EngineCore() = default;

void EngineCore::configure(CompletionSink& owner, const uint16_t& port_number, const ComPairTable& table)
{
    owner_ = &owner;
    port_number_ = &port_number;
    table_ = &table;
}

void EngineCore::set_trace(TraceHook* hook)
{
    deps_.trace = hook;
    transport_->set_trace(hook);
}

void EngineCore::trace_serial(const RelayEntry& e, TraceDirection direction, vexa::ByteSpan bytes)
{
    if (deps_.trace && !bytes.empty())
        deps_.trace->Record(SerialTracePoint(e.com, direction, e.port->line().port_number), bytes);
}

uint16_t EngineCore::queue(EngineRequest& request)
{
    if (owner_ == nullptr) return RESULT_CANNOT_CARRY_OUT;
    QueuedRequest q;
    q.origin = &request;
    q.address = request.address;
    q.type = request.type;
    q.sequence = request.sequence;
    switch (request.type) {
    case REQ_FIND_PANELS:
        if (request.parameter == nullptr) return RESULT_CANNOT_CARRY_OUT;
        q.finder_port = *port_number_;
        break;
    case REQ_GET_DRIVERS:
        if (request.parameter == nullptr) return RESULT_CANNOT_CARRY_OUT;
        break;
    case REQ_GET_NODES:
        if (request.parameter == nullptr) return RESULT_CANNOT_CARRY_OUT;
        q.driver_id = static_cast<const DriverInfo*>(request.parameter)->id;
        break;
    case REQ_CONNECT:
    case REQ_DISCONNECT: {
        if (request.parameter == nullptr) return RESULT_CANNOT_CARRY_OUT;
        const auto* s = static_cast<const RelaySetting*>(request.parameter);
        q.com = s->com;
        q.driver_id = s->driver_id;
        q.node_id = s->node_id;
        q.partner = table_->partner_of(s->com).value_or(0);
        break;
    }
    default: return RESULT_CANNOT_CARRY_OUT;  // find finished comes only from the finder
    }
    const uint16_t r = queue_.push(std::move(q));
    if (r == RESULT_OK) wake_.signal();
    return r;
}

void EngineCore::find_finished(std::vector<uint32_t> addresses)
{
    QueuedRequest done;
    done.type = REQ_FIND_FINISHED;
    done.found = std::move(addresses);
    if (queue_.push(std::move(done)) == RESULT_OK) wake_.signal();
}

void EngineCore::run(const std::atomic<bool>& stop)
{
    loop_.watch(wake_.handle(), vexa::net::readable, [this](unsigned) {
        wake_.clear();
        loop_.arm(wake_.handle(), vexa::net::readable);
    });
    publish_stats();
    while (!stop) {
        pass();
        counters().beat();
        if (stop) break;
        loop_.dispatch(wait_timeout());
    }
    teardown();
}

void EngineCore::teardown()
{
    transport_->stop();
    remove_all_entries();
    sweep();
    queue_.close(RESULT_ENGINE_NOT_RUNNING);
    loop_.unwatch(wake_.handle());
    publish_stats();
}

// One pass, in the order of its steps; the wait comes between passes.
void EngineCore::pass()
{
    more_ = false;
    if (has_work()) {
        if (transport_->upkeep()) {
            open_pending_relays();
            sweep();
            ports_to_panel();
            disconnect_timeout();
            sweep();
        }
    } else {
        transport_->idle();
    }
    write_backlogs();
    transport_->receive();
    sweep();
    take_next_request();
    sweep();
    publish_stats();
}

// How long the loop may wait for its handles; the time-outs (the 'd' time-out,
// the backlogs' write time-outs, the links' own) are timers that cut it short.
int EngineCore::wait_timeout()
{
    if (more_ || queue_.has_takeable()) return 0;
    // A port the loop cannot wait on is looked at every millisecond.
    for (const RelayEntry* e : ready_)
        if (e->watched < 0) return 1;
    return -1;
}

void EngineCore::wake_in(uint64_t& timer, uint32_t ms)
{
    if (timer != 0) loop_.cancel_timer(timer);
    // The pass that follows every dispatch does the work; the timer only ends the wait.
    timer = loop_.start_timer(ms, [] {});
}

void EngineCore::disconnect_went_out(RelayEntry& e)
{
    e.closing_time = clock_.now_ms();
    wake_in(e.close_timer, RelayEngine::kCloseTimeoutMs);
}

bool EngineCore::relink_due(RelayEntry& e)
{
    const uint32_t now = clock_.now_ms();
    if (!e.retry_waiting) {
        if (!e.recovering) {
            e.recovering = true;
            e.retry_wait_ms = RelayEngine::kRelinkFirstMs;
            note(e, "link lost; linking again");
        } else {
            e.retry_wait_ms = std::min(e.retry_wait_ms * 2, RelayEngine::kRelinkMaxMs);
        }
        e.awaiting_answer = false;
        if (const uint64_t id = std::exchange(e.poll_timer, 0); id != 0) loop_.cancel_timer(id);
        e.retry_waiting = true;
        e.retry_from = now;
        wake_in(e.retry_timer, e.retry_wait_ms);
        return false;
    }
    if (!vexa::ticks_elapsed(e.retry_from, now, e.retry_wait_ms)) return false;
    e.retry_waiting = false;
    return true;
}

void EngineCore::relinked(RelayEntry& e)
{
    counters().relinked(e.com);
    if (!e.live || e.closing) return;
    e.awaiting_answer = true;
    note(e, "link made again; connect sent");
    // A 'C' or 'c' lost on the way leaves the panel silent: that silence sends
    // the relay round again. (The USB link has a silence of its own.)
    if (!transport_->shared()) {
        e.last_poll = clock_.now_ms();
        watch_polls(e);
    }
}

void EngineCore::polled(RelayEntry& e)
{
    if (e.removed || !e.live || e.closing) return;
    const uint32_t now = clock_.now_ms();
    if (e.polls_seen) {
        // The period is what the panel keeps: a longer gap counts at once, a
        // shorter one slowly, so that one early poll does not shrink it.
        const uint32_t gap = std::max<uint32_t>(vexa::ticks_between(e.last_poll, now), 1);
        e.poll_period_ms = gap >= e.poll_period_ms || e.poll_period_ms == 0 ? gap : (3 * e.poll_period_ms + gap) / 4;
    }
    e.polls_seen = true;
    e.last_poll = now;
    watch_polls(e);
}

void EngineCore::watch_polls(RelayEntry& e)
{
    const uint32_t period = e.poll_period_ms != 0 ? e.poll_period_ms : RelayEngine::kPollPeriodMs;
    const uint32_t limit = std::min<uint32_t>(period, RelayEngine::kRelinkMaxMs) * RelayEngine::kPollsMissed;
    if (e.poll_timer != 0) loop_.cancel_timer(e.poll_timer);
    RelayEntry* entry = &e;  // the timer goes with the entry (close_port)
    e.poll_timer = loop_.start_timer(limit, [entry] {
        entry->poll_timer = 0;
        entry->poll_silent = true;
    });
}

void EngineCore::note(const RelayEntry& e, const std::string& text)
{
    if (deps_.trace == nullptr) return;
    const std::string line = "COM" + std::to_string(e.com) + ": " + text;
    deps_.trace->Record(TracePoint{}, vexa::as_bytes(line));  // a note: the trace's own interface, and a comment
}

void EngineCore::publish_stats()
{
    EngineStats s;
    RelayCounters& c = counters();
    c.begin_publish();
    for (const auto& e : entries_) {
        // Online only while bytes can flow both ways.
        const bool flows = e->live && transport_->up(*e) && !e->recovering && !e->awaiting_answer;
        c.publish(e->com, flows ? LinkState::online : LinkState::linking, e->backlog.size());
        s.live += e->live ? 1 : 0;
        s.closing += e->closing ? 1 : 0;
        s.waiting_for_ports += static_cast<uint32_t>(e->backlog.size());
    }
    c.end_publish();
    s.entries = static_cast<uint32_t>(entries_.size());
    s.dropped_to_ports = dropped_;
    s.lost_to_panel = lost_to_panel_;
    transport_->stats(s);
    engine_.publish(s);
}

RelayEntry* EngineCore::entry_by_com(uint8_t com)
{
    for (const auto& e : entries_)
        if (!e->removed && e->com == com) return e.get();
    return nullptr;
}

bool EngineCore::open_port(RelayEntry& e)
{
    if (!e.port->open()) return false;
    e.port_failed = false;
    watch_port(e, e.port->wait_handle());
    // Bytes the user wrote before the port opened are read without waiting for a report.
    port_ready(e);
    return true;
}

void EngineCore::watch_port(RelayEntry& e, int handle)
{
    e.watched = handle;
    if (handle < 0) return;
    loop_.watch(handle, vexa::net::readable, [this, entry = &e](unsigned events) {
        // Room to write is the backlog step's; anything else means a read has something to say.
        if (events & (vexa::net::readable | vexa::net::error | vexa::net::hang_up)) port_ready(*entry);
    });
}

void EngineCore::port_ready(RelayEntry& e)
{
    if (std::exchange(e.port_listed, true)) return;
    ready_.push_back(&e);
}

void EngineCore::close_port(RelayEntry& e)
{
    // The loop lets go of the handle before it can be reused.
    if (e.watched >= 0) loop_.unwatch(e.watched);
    e.watched = -1;
    if (e.port) e.port->close();
    e.backlog.clear();
    for (uint64_t* timer : {&e.close_timer, &e.backlog_timer, &e.retry_timer, &e.poll_timer})
        if (const uint64_t id = std::exchange(*timer, 0); id != 0) loop_.cancel_timer(id);
}

void EngineCore::remove_entry(RelayEntry& e)
{
    close_port(e);
    if (e.link) e.link->Close();
    e.removed = true;
}

void EngineCore::remove_all_entries()
{
    for (const auto& e : entries_)
        if (!e->removed) remove_entry(*e);
}

void EngineCore::sweep()
{
    std::erase_if(ready_, [](const RelayEntry* e) { return e->removed; });
    std::erase_if(entries_, [](const auto& e) { return e->removed; });
}

void EngineCore::fail_requests(uint16_t result, uint32_t address)
{
    const bool shared = transport_->shared();
    const unsigned types = queue_.finish_all(
        [&](const QueuedRequest& r) { return r.type != REQ_FIND_FINISHED && (shared || r.address == address); },
        result, [](EngineRequest&) {});
    // One link served every relay. The relays being made or ended go with
    // their requests; the live ones wait for the link to come back.
    if (shared && (types & (1u << REQ_CONNECT | 1u << REQ_DISCONNECT)))
        for (const auto& e : entries_)
            if (!e->removed && (!e->live || e->closing)) remove_entry(*e);
}

}  // namespace linkrelay
