// Ethernet: a link per relay, and a spare link for requests to a panel without
// relays. A link comes up on the loop while the pass goes on; what must go out
// on it waits in its entry until then.
#include <algorithm>
#include <utility>

#include "engine_core.hpp"

namespace linkrelay {
namespace {

class LanTransport final : public Transport {
public:
    explicit LanTransport(EngineCore& core) : core_(core) {}

    Opening open(RelayEntry& e) override
    {
        if (!e.link) e.link = new_link();
        // The panel stopped polling: gone, though the socket cannot tell.
        if (std::exchange(e.poll_silent, false) && e.link->IsUp()) e.link->Close();
        const LanLink::State state = e.link->GetState();
        if (e.live && !e.closing && (state == LanLink::State::closed || state == LanLink::State::failed)) {
            // A live relay is made again on its own link, after a pause.
            if (!core_.relink_due(e)) return Opening::linking;
            e.link->Begin(e.address);
            e.relinking = true;
        } else if (state == LanLink::State::closed) {
            e.link->Begin(e.address);
            e.relinking = true;
        }
        switch (e.link->GetState()) {
        case LanLink::State::linking: return Opening::linking;
        case LanLink::State::up: break;
        default: return Opening::failed;
        }
        if (!std::exchange(e.relinking, false)) return Opening::up;
        return Opening::reopened;
    }

    bool up(const RelayEntry& e) const override { return e.link && e.link->IsUp(); }

    bool send(RelayEntry& e, vexa::ByteSpan frame, bool) override
    {
        std::size_t sent = 0;
        if (e.link && e.link->Send(frame, sent)) return true;
        core_.more();  // a link found lost here is taken up by the next pass's open step
        return false;
    }

    void answer_poll(RelayEntry* source, vexa::ByteSpan frame) override
    {
        if (source != nullptr) send(*source, frame, true);
    }

    // On the link of the panel's first relay, or on a fresh spare link when it has none.
    void send_request(const QueuedRequest& r, vexa::ByteSpan frame) override
    {
        RelayEntry* via = nullptr;
        for (const auto& e : core_.entries())
            if (!e->removed && e->address == r.address && e->link) {
                via = e.get();
                break;
            }
        if (via == nullptr) {
            fail_waiting(spare_);  // what waited for the previous spare link goes with it
            spare_.address = r.address;
            spare_.link = new_link();
            via = &spare_;
        }
        if (via->link->IsUp())
            send(*via, frame, false);
        else
            send_when_linked(*via, r.id, frame, false);
    }

    // On the relay's own link: the panel holds the node for that link, and the
    // answer must come back to this entry.
    void send_disconnect(RelayEntry& e, uint64_t request, vexa::ByteSpan frame) override
    {
        if (e.link->IsUp())
            send(e, frame, false);
        else
            send_when_linked(e, request, frame, true);
    }

    bool disconnect_sent(const RelayEntry& e) const override
    {
        return std::none_of(e.waiting.begin(), e.waiting.end(), [](const WaitingFrame& w) { return w.disconnect; });
    }

    void flush() override
    {
        auto& entries = core_.entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (!entries[i]->removed) send_waiting(*entries[i]);
        send_waiting(spare_);
    }

    // Only links the loop reported are read.
    void receive() override
    {
        auto& entries = core_.entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            RelayEntry& e = *entries[i];
            // A port that is behind leaves the datagrams waiting in the socket until it catches up.
            if (!e.removed && e.link && e.link->Readable() && up(e) && e.backlog.room() >= received_.size()) {
                receive_from(e);
                if (!up(e)) core_.more();  // the receive found the link lost
            }
        }
        if (spare_.link && spare_.link->Readable() && up(spare_)) receive_from(spare_);
    }

    bool shared() const override { return false; }

    bool find_panels(const QueuedRequest& r) override
    {
        PanelFinderLauncher* finder = core_.deps().finder;
        return finder != nullptr && finder->start(r.finder_port, [this](std::vector<uint32_t> found) {
            core_.find_finished(std::move(found));
        });
    }

    void stop() override
    {
        spare_.link.reset();
        if (core_.deps().finder != nullptr) core_.deps().finder->stop();
    }

private:
    std::unique_ptr<LanLink> new_link()
    {
        auto link = std::make_unique<LanLink>(core_.loop());
        link->SetCommandPort(core_.deps().command_port);
        link->SetTrace(core_.deps().trace);
        return link;
    }

    // The frame goes out once the link is up (see send_waiting); a link that
    // is down starts coming up now.
    void send_when_linked(RelayEntry& e, uint64_t request, vexa::ByteSpan frame, bool disconnect)
    {
        WaitingFrame w;
        w.request = request;
        w.size = std::min(frame.size(), w.bytes.size());
        std::copy_n(frame.begin(), w.size, w.bytes.begin());
        w.disconnect = disconnect;
        e.waiting.push_back(w);
        if (e.link->GetState() != LanLink::State::linking) {
            e.link->Begin(e.address);
            e.relinking = true;  // a relay's link made again: 'C' goes again
        }
    }

    // Frames whose link came up go out; those whose link failed answer 3.
    void send_waiting(RelayEntry& e)
    {
        if (e.waiting.empty() || !e.link || e.link->GetState() == LanLink::State::linking) return;
        if (!e.link->IsUp()) return fail_waiting(e);
        const std::vector<WaitingFrame> frames = std::exchange(e.waiting, {});
        for (const WaitingFrame& w : frames) {
            send(e, vexa::ByteSpan(w.bytes).first(w.size), false);
            if (w.disconnect) core_.disconnect_went_out(e);
        }
    }

    void fail_waiting(RelayEntry& e)
    {
        for (const WaitingFrame& w : e.waiting) core_.requests().finish(w.request, RESULT_PANEL_NOT_CONNECTED);
        e.waiting.clear();
    }

    // One datagram per report of the loop, which reports again while more wait:
    // no look at an empty socket. (A panel keeps its datagrams within the buffer.)
    void receive_from(RelayEntry& source)
    {
        std::size_t got = 0;
        if (source.link->Receive(received_, got) && got > 0) core_.parse(vexa::ByteSpan(received_).first(got), &source);
    }

    static constexpr std::size_t kBuffer = 8192;

    EngineCore& core_;
    RelayEntry spare_;  // the link for requests to a panel without relays
    std::array<std::byte, kBuffer> received_{};
};

}  // namespace

std::unique_ptr<Transport> make_lan_transport(EngineCore& core) { return std::make_unique<LanTransport>(core); }

}  // namespace linkrelay
