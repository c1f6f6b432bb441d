/*
 * Runs one interface's share of a panel search. It opens a UDP socket allowed to broadcast and
 * sends a find request to the interface's directed broadcast address. It then gathers answers for
 * one cycle through an event loop that wakes at least every 10 ms, so a cancel is noticed. found_
 * carries over from cycle to cycle and is named in each next request; the search stops after a
 * cycle that adds no panel.
 */
#include "linkrelay/discovery/discovery_socket.hpp"

#include <algorithm>
#include <array>

#include "linkrelay/discovery/datagrams.hpp"
#include "vexa/net/event_loop.hpp"

namespace linkrelay {
namespace {

constexpr int kCancelCheckMs = 10;

}  // namespace

DiscoverySocket::DiscoverySocket(const vexa::net::Interface& iface, uint16_t port, uint32_t cycle_ms,
                                 const vexa::Clock& clock)
    : iface_(iface), port_(port), cycle_ms_(cycle_ms), clock_(clock)
{
}

bool DiscoverySocket::take_answers(vexa::net::Socket& socket)
{
    bool added = false;
    // Each receive reuses this 2048-byte area, so a longer datagram arrives cut short.
    std::array<std::byte, kDiscoveryReceiveSize> buffer{};
    for (;;) {
        vexa::net::Endpoint from;
        const vexa::net::IoResult r = socket.receive_from(buffer, from);
        // Any status other than ok, including no more data waiting, ends the drain.
        if (r.status != vexa::net::Io::ok) return added;
        const vexa::ByteSpan datagram = vexa::ByteSpan(buffer).first(r.count);
        // A valid answer from outside the interface's network is dropped, even when it reached
        // this socket.
        if (!IsFindAnswer(datagram) || !IsOnNetwork(from.address, iface_.address, iface_.netmask)) continue;
        if (std::find(found_.begin(), found_.end(), from.address) != found_.end()) continue;
        // New panels go to the front, so found_ lists the newest first.
        found_.insert(found_.begin(), from.address);
        added = true;
    }
}

void DiscoverySocket::run()
{
    found_.clear();
    vexa::net::Socket socket = vexa::net::Socket::open(vexa::net::Socket::Kind::udp);
    // Linux sends to a broadcast address only with permission.
    if (!socket.valid() || !socket.set_broadcast()) {
        // A socket that cannot be opened or cannot broadcast still counts as finished, unless a
        // cancel came first.
        finished_ = !cancel_;
        return;
    }
    bool readable = false;
    vexa::net::EventLoop loop;
    // The callback only raises a flag. Answers are read in the cycle loop below.
    loop.watch(socket.handle(), vexa::net::readable, [&readable](unsigned) { readable = true; });

    const vexa::net::Endpoint target{vexa::net::directed_broadcast(iface_.address, iface_.netmask), port_};
    std::vector<std::byte> request;
    // Starting with true makes the first cycle run.
    bool added = true;
    while (added && !cancel_) {
        // The buffer is sized exactly to the request, so BuildFindRequest returns 0 only if the
        // size check fails.
        request.assign(FindRequestSize(found_.size()), std::byte{0});
        const std::size_t size = BuildFindRequest(request, found_);
        if (size == 0 || socket.send_to(vexa::ByteSpan(request).first(size), target).status != vexa::net::Io::ok) break;
        added = false;
        const uint32_t start = clock_.now_ms();
        // Each wait lasts the rest of the cycle, but at most 10 ms. With a 300 ms cycle that is
        // about 30 waits, each followed by a cancel check.
        for (uint32_t spent = 0; spent < cycle_ms_ && !cancel_; spent = vexa::ticks_between(start, clock_.now_ms())) {
            loop.dispatch(static_cast<int>(std::min<uint32_t>(cycle_ms_ - spent, kCancelCheckMs)));
            if (!readable) continue;
            readable = false;
            added = take_answers(socket) || added;
            // Readiness is armed again after each drain, so the next datagram wakes the loop.
            loop.arm(socket.handle(), vexa::net::readable);
        }
    }
    loop.unwatch(socket.handle());
    finished_ = !cancel_;
}

}  // namespace linkrelay
