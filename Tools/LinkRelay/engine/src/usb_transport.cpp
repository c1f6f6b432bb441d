// USB: one link that every relay shares, frames gathered into envelopes.
#include "engine_core.hpp"
#include "envelope_reader.hpp"
#include "usb_library.hpp"
#include "usb_link.hpp"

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

class UsbTransport final : public Transport {
public:
    UsbTransport(EngineCore& core, vexa::usb::UsbLibrary* library)
        : core_(core),
          no_device_(library == nullptr ? std::make_unique<NoUsbDevice>() : nullptr),
          // The link's own waits (command replies, a full envelope's spacing) come
          // inside a pass: they sleep, and what the loop has waits for the next turn.
          link_(library != nullptr ? *library : *no_device_, core.clock(), [] { vexa::sleep_ms(1); })
    {
        link_.SetTrace(core.deps().trace);
        link_.SetReadPipeWatch([this](int32_t handle, bool open) {
            pipe_ready_ = open;  // a fresh pipe is read once without a report
            if (open)
                core_.loop().watch(handle, vexa::net::readable, [this](unsigned) { pipe_ready_ = true; });
            else
                core_.loop().unwatch(handle);
        });
    }

    // A lost link is opened again (twice at most); the panel lost every relay with it.
    bool upkeep() override
    {
        if (link_.IsOpen()) return true;
        for (int attempt = 0; attempt < 2 && !link_.IsOpen(); ++attempt) {
            if (!link_.Open()) continue;
            ++opens_;
            envelope_.Clear();
            for (const auto& e : core_.entries())
                if (!e->removed && e->port && e->port->is_open()) {
                    core_.send_connect(*e);
                    core_.relinked(*e);
                }
        }
        if (link_.IsOpen()) return true;
        core_.fail_requests(RESULT_PANEL_NOT_CONNECTED, 0);
        return false;
    }

    void idle() override
    {
        if (link_.IsOpen()) link_.Close();
    }

    bool takes_requests() const override { return link_.IsOpen(); }
    Opening open(RelayEntry&) override { return Opening::up; }
    bool up(const RelayEntry&) const override { return link_.IsOpen(); }
    bool send(RelayEntry&, vexa::ByteSpan frame, bool now) override { return queue(frame, now); }
    void answer_poll(RelayEntry*, vexa::ByteSpan frame) override { queue(frame, true); }

    // A frame that must go now waits for the envelope spacing on a timer, not in the pass.
    bool queue(vexa::ByteSpan frame, bool now)
    {
        if (!now || link_.SpacingLeftMs() == 0) return link_.QueueFrame(frame, now);
        if (!link_.QueueFrame(frame, false)) return false;
        flush_wanted_ = true;
        return true;
    }

    void send_due()
    {
        if (!flush_wanted_) return;
        if (!link_.IsOpen() || !link_.Pending()) {
            flush_wanted_ = false;
            return;
        }
        if (const uint32_t left = link_.SpacingLeftMs(); left > 0) {
            if (!core_.loop().timer_pending(spacing_timer_)) spacing_timer_ = core_.loop().start_timer(left, [] {});
            return;
        }
        flush_wanted_ = false;
        link_.Flush();
    }

    void send_request(const QueuedRequest& r, vexa::ByteSpan frame) override
    {
        if (!link_.QueueFrame(frame, false)) core_.requests().finish(r.id, RESULT_PANEL_NOT_CONNECTED);
    }

    void send_disconnect(RelayEntry& e, uint64_t, vexa::ByteSpan frame) override { send(e, frame, false); }

    // One envelope per pass, read no further than its end, so that the next one
    // stays whole in the link for the next pass.
    void receive() override
    {
        send_due();
        // The pipe is read when the loop reported it, when an envelope is
        // already here, and when its silence is due (the read that sees it closes the link).
        if (link_.IsOpen() && (pipe_ready_ || link_.Buffered() > 0 || silence_due())) receive_envelope();
        send_due();
        arm_timer();
    }

    bool silence_due() const
    {
        return vexa::ticks_elapsed(link_.LastReadTick(), core_.clock().now_ms(), UsbLink::kSilenceMs);
    }

    void receive_envelope()
    {
        pipe_ready_ = false;
        TraceHook* trace = core_.deps().trace;
        for (;;) {
            const vexa::MutableByteSpan want = envelope_.Wanted();
            uint32_t got = 0;
            if (want.empty() || !link_.Read(want, got) || got == 0) break;
            const EnvelopeReader::State state = envelope_.Commit(got);
            if (state == EnvelopeReader::State::Dropped) {
                Trace(trace, UsbTracePoint(TraceDirection::from_panel), envelope_.LastDropped());
                // Not an envelope: everything read with it goes too, but not the pipe's next bytes.
                const vexa::ByteSpan rest = link_.TakeBuffered();
                if (!rest.empty()) Trace(trace, UsbTracePoint(TraceDirection::from_panel), rest);
                continue;
            }
            if (state != EnvelopeReader::State::Complete) continue;
            Trace(trace, UsbTracePoint(TraceDirection::from_panel), envelope_.Received());
            core_.parse(envelope_.Frames(), nullptr);
            envelope_.Clear();
            if (link_.IsOpen() && link_.Buffered() > 0) core_.more();  // the next envelope is here already
            break;
        }
        if (link_.IsOpen()) core_.loop().arm(link_.ReadHandle(), vexa::net::readable);
    }

    bool shared() const override { return true; }
    void set_trace(TraceHook* hook) override { link_.SetTrace(hook); }
    void stop() override { link_.Close(); }

    // Wakes the engine when the link's silence is due (the read that sees it
    // closes the link), or, with the link lost and work waiting, for the retry.
    void arm_timer()
    {
        if (link_.IsOpen()) {
            // A timer due before the silence only wakes a pass that arms it again.
            if (!retry_armed_ && (link_.LastReadTick() == armed_for_ || core_.loop().timer_pending(timer_))) return;
            retry_armed_ = false;
            armed_for_ = link_.LastReadTick();
            const int32_t left =
                static_cast<int32_t>(armed_for_ + UsbLink::kSilenceMs + 1 - core_.clock().now_ms());
            restart(left < 0 ? 0 : static_cast<uint32_t>(left));
        } else if (core_.has_work() && (!retry_armed_ || !core_.loop().timer_pending(timer_))) {
            retry_armed_ = true;
            restart(RelayEngine::kUsbRetryMs);
        }
    }

    void stats(EngineStats& s) const override
    {
        s.usb_open = link_.IsOpen();
        s.usb_opens = opens_;
    }

private:
    EngineCore& core_;
    std::unique_ptr<vexa::usb::UsbLibrary> no_device_;
    UsbLink link_;
    void restart(uint32_t ms)
    {
        if (timer_ != 0) core_.loop().cancel_timer(timer_);
        timer_ = core_.loop().start_timer(ms, [] {});
    }

    EnvelopeReader envelope_;
    uint32_t opens_ = 0;
    vexa::net::EventLoop::TimerId timer_ = 0;
    vexa::net::EventLoop::TimerId spacing_timer_ = 0;
    bool flush_wanted_ = false;  // a frame that must go now waits for the spacing
    bool pipe_ready_ = false;    // the loop reported the read pipe since it was last read
    uint32_t armed_for_ = 0;    // the read tick the silence timer runs from
    bool retry_armed_ = false;  // the timer is the retry's
};

}  // namespace

std::unique_ptr<Transport> make_usb_transport(EngineCore& core, vexa::usb::UsbLibrary* library)
{
    return std::make_unique<UsbTransport>(core, library);
}

}  // namespace linkrelay
