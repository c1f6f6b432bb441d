// The engine's thread, its wait, its queue front and its entries.
#include "linkrelay/engine/relay_engine.hpp"

#include <algorithm>

#include "linkrelay/panel_tree.hpp"

namespace linkrelay {
namespace {

// A USB library with no device behind it: every open fails.
class NoUsbDevice final : public vexa::usb::UsbLibrary {
public:
    int32_t open_device() override { return -1; }
    void close_device(int32_t) override {}
    int32_t open_pipe(int32_t, int32_t) override { return -1; }
    void reset(int32_t) override {}
    void setup(int32_t, int32_t, int32_t) override {}
    int32_t read(int32_t, vexa::MutableByteSpan, uint32_t&) override { return 1; }
    int32_t write(int32_t, vexa::ByteSpan, uint32_t&) override { return 1; }
    uint32_t last_error() const override { return 0; }
    void close_handle(int32_t) override {}
};

class SleepPump final : public EventPump {
public:
    void pump(uint32_t max_ms) override { vexa::sleep_ms(max_ms); }
};

void ignore_events(unsigned) {}

}  // namespace

RelayEngine::RelayEngine(Mode mode, const EngineDeps& deps) : mode_(mode), deps_(deps), clock_(deps.clock) {}

RelayEngine::~RelayEngine()
{
    SleepPump pump;
    stop(pump);
}

void RelayEngine::configure(CompletionSink& owner, const uint16_t& port_number, const ComPairTable& table)
{
    SleepPump pump;
    stop(pump);
    owner_ = &owner;
    port_number_ = &port_number;
    table_ = &table;
    if (mode_ == kUsb && !usb_) {
        vexa::usb::UsbLibrary* lib = deps_.usb;
        if (lib == nullptr) {
            null_usb_ = std::make_unique<NoUsbDevice>();
            lib = null_usb_.get();
        }
        // The link's own waits (envelope spacing, command replies) keep the loop turning.
        usb_ = std::make_unique<UsbLink>(*lib, clock_, [this] { loop_.dispatch(1); });
        usb_->SetTrace(deps_.trace);
        usb_->SetReadPipeWatch([this](int32_t handle, bool open) {
            if (open)
                loop_.watch(handle, vexa::net::readable, ignore_events);
            else
                loop_.unwatch(handle);
        });
    }
}

void RelayEngine::set_trace(TraceHook* hook)
{
    deps_.trace = hook;
    if (usb_) usb_->SetTrace(hook);
}

void RelayEngine::trace_serial(const RelayEntry& e, TraceDirection direction, vexa::ByteSpan bytes)
{
    if (deps_.trace && !bytes.empty())
        deps_.trace->Record(SerialTracePoint(e.com, direction, e.port->line().port_number), bytes);
}

void RelayEngine::start(EventPump& pump)
{
    if (owner_ == nullptr || thread_.joinable()) return;
    stop_ = false;
    // Requests are taken from the moment start returns.
    queue_.open(*owner_);
    thread_ = std::thread([this] { run(); });
    while (!running_) pump.pump(1);
}

void RelayEngine::stop(EventPump& pump)
{
    if (!thread_.joinable()) return;
    stop_ = true;
    wake_.signal();
    while (running_) pump.pump(1);
    thread_.join();
}

uint16_t RelayEngine::queue(EngineRequest& request)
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

void RelayEngine::cancel(uint16_t sequence) { queue_.cancel(sequence); }

EngineStats RelayEngine::stats() const
{
    return {stat_entries_.load(), stat_live_.load(),    stat_closing_.load(),  stat_waiting_.load(),
            stat_dropped_.load(), stat_usb_open_.load(), stat_usb_opens_.load()};
}

void RelayEngine::find_finished(std::vector<uint32_t> addresses)
{
    QueuedRequest done;
    done.type = REQ_FIND_FINISHED;
    done.found = std::move(addresses);
    if (queue_.push(std::move(done)) == RESULT_OK) wake_.signal();
}

void RelayEngine::run()
{
    loop_.watch(wake_.handle(), vexa::net::readable, [this](unsigned) {
        wake_.clear();
        loop_.arm(wake_.handle(), vexa::net::readable);
    });
    running_ = true;
    while (!stop_) {
        pass();
        counters_.beat();
        if (stop_) break;
        loop_.dispatch(wait_timeout());
    }
    teardown();
    running_ = false;
}

void RelayEngine::teardown()
{
    if (usb_) usb_->Close();
    remove_all_entries();
    sweep();
    spare_.link.reset();
    if (mode_ == kEthernet && deps_.finder != nullptr) deps_.finder->stop();
    queue_.close(RESULT_ENGINE_NOT_RUNNING);
    loop_.unwatch(wake_.handle());
    publish_stats();
}

// One pass, in the order of its steps; the wait comes between passes.
void RelayEngine::pass()
{
    more_ = false;
    if (!entries_.empty() || !queue_.empty()) {
        if (mode_ == kEthernet || usb_upkeep()) {
            open_pending_relays();
            sweep();
            for (std::size_t i = 0; i < entries_.size(); ++i) serial_to_panel(*entries_[i]);
            disconnect_timeout();
            sweep();
        }
    } else if (mode_ == kUsb && usb_->IsOpen()) {
        usb_->Close();
    }
    write_backlogs();
    link_to_frames();
    sweep();
    take_next_request();
    sweep();
    publish_stats();
}

// How long the loop may wait for its handles: until the nearest time-out, or
// for ever when nothing is due.
int RelayEngine::wait_timeout()
{
    if (more_ || queue_.has_takeable()) return 0;
    const uint32_t now = clock_.now_ms();
    bool any = false;
    uint32_t nearest = 0;
    auto due = [&](uint32_t at) {
        const int32_t left = static_cast<int32_t>(at - now);
        const uint32_t wait = left < 0 ? 0 : static_cast<uint32_t>(left);
        if (!any || wait < nearest) nearest = wait;
        any = true;
    };
    for (const auto& e : entries_) {
        if (e->closing) due(e->closing_time + kCloseTimeoutMs);
        if (!e->backlog.empty())
            due(e->backlog.progress_tick +
                e->port->write_timeout_ms(std::min(e->backlog.size(), kMaxBatch)));
        // A port the loop cannot wait on is looked at every millisecond.
        if (e->port && e->port->is_open() && e->watched < 0 && !e->port_failed) due(now + 1);
    }
    if (mode_ == kUsb) {
        if (usb_->IsOpen())
            due(usb_->LastReadTick() + UsbLink::kSilenceMs + 1);
        else if (!entries_.empty() || !queue_.empty())
            due(now + kUsbRetryMs);
    }
    if (!any) return -1;
    return static_cast<int>(std::min<uint32_t>(nearest, 1000000));
}

void RelayEngine::publish_stats()
{
    uint32_t live = 0, closing = 0, waiting = 0;
    counters_.begin_publish();
    for (const auto& e : entries_) {
        counters_.publish(e->com, e->live && link_up(*e) ? LinkState::online : LinkState::linking, e->backlog.size());
        live += e->live ? 1 : 0;
        closing += e->closing ? 1 : 0;
        waiting += static_cast<uint32_t>(e->backlog.size());
    }
    counters_.end_publish();
    stat_entries_ = static_cast<uint32_t>(entries_.size());
    stat_live_ = live;
    stat_closing_ = closing;
    stat_waiting_ = waiting;
    stat_usb_open_ = usb_ && usb_->IsOpen();
}

RelayEntry* RelayEngine::entry_by_com(uint8_t com)
{
    for (const auto& e : entries_)
        if (!e->removed && e->com == com) return e.get();
    return nullptr;
}

bool RelayEngine::open_port(RelayEntry& e)
{
    if (!e.port->open()) return false;
    e.port_failed = false;
    e.watched = e.port->wait_handle();
    if (e.watched >= 0) loop_.watch(e.watched, vexa::net::readable, ignore_events);
    return true;
}

void RelayEngine::close_port(RelayEntry& e)
{
    // The loop lets go of the handle before it can be reused.
    if (e.watched >= 0) loop_.unwatch(e.watched);
    e.watched = -1;
    if (e.port) e.port->close();
    e.backlog.clear();
}

void RelayEngine::remove_entry(RelayEntry& e)
{
    close_port(e);
    if (e.link) e.link->Close();
    e.removed = true;
}

void RelayEngine::remove_all_entries()
{
    for (const auto& e : entries_)
        if (!e->removed) remove_entry(*e);
}

void RelayEngine::sweep()
{
    std::erase_if(entries_, [](const auto& e) { return e->removed; });
}

std::unique_ptr<LanLink> RelayEngine::new_link()
{
    auto link = std::make_unique<LanLink>(loop_, clock_);
    link->SetCommandPort(deps_.command_port);
    link->SetTrace(deps_.trace);
    return link;
}

void RelayEngine::fail_requests(uint16_t result, uint32_t address)
{
    const bool usb = mode_ == kUsb;
    const unsigned types = queue_.finish_all(
        [&](const QueuedRequest& r) { return r.type != REQ_FIND_FINISHED && (usb || r.address == address); }, result,
        [](EngineRequest&) {});
    // Over USB one link serves every relay: once it is gone, so are they.
    if (usb && (types & (1u << REQ_CONNECT | 1u << REQ_DISCONNECT))) remove_all_entries();
}

}  // namespace linkrelay
