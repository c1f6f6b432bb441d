#include "bus.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "vexa/format.hpp"

namespace vcpbus {

std::filesystem::path Bus::link_of(const Port& p) const
{
    return dev_ / vexa::format("COM%u", p.plan.com);
}

bool Bus::bring_up(const std::vector<PortPlan>& plans, std::string& error)
{
    inotify_ = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.valid()) {
        error = "cannot watch the port devices";
        return false;
    }
    // Pty links are ours alone and no bus is up (we hold its lock): what a bus that
    // died left points at pty numbers others may have now.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dev_, ec))
        if (is_pty_link(e.path())) std::filesystem::remove(e.path(), ec);
    const auto to = routes(plans);
    ports_.resize(plans.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
        ports_[i].plan = plans[i];
        ports_[i].partner = to[i];
        ports_[i].buf.resize(kBuffer);
    }
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        auto& p = ports_[i];
        bool duplicate = false;
        for (std::size_t j = 0; j < i; ++j) duplicate |= ports_[j].up && ports_[j].plan.com == p.plan.com;
        if (duplicate) continue;  // two instances with one number: the first one gets the device
        const auto link = link_of(p);
        if (std::filesystem::symlink_status(link, ec).type() != std::filesystem::file_type::not_found &&
            !is_pty_link(link)) {
            error = link.string() + " is taken by something that is not a virtual port";
            tear_down();
            return false;
        }
        if (!renew(i)) {
            error = "cannot bring up " + link.string();
            tear_down();
            return false;
        }
    }
    return true;
}

// A fresh pty behind the port's link: at start, and when a client left the old
// one locked.
bool Bus::renew(std::size_t i)
{
    auto& p = ports_[i];
    std::string why;
    Pty fresh = Pty::create(why);
    if (!fresh.valid()) return false;
    if (p.watch >= 0) inotify_rm_watch(inotify_.get(), p.watch);
    p.watch = inotify_add_watch(inotify_.get(), fresh.slave_path().c_str(), IN_OPEN);
    if (p.watch < 0 || !replace_symlink(link_of(p), fresh.slave_path())) {
        p.up = false;
        return false;
    }
    unwatch(p);  // before the old handle closes
    p.pty = std::move(fresh);
    p.up = true;
    p.open = p.closing = false;
    p.head = p.len = 0;
    return true;
}

void Bus::tear_down()
{
    for (auto& p : ports_) {
        if (!p.up) continue;
        std::error_code ec;
        const auto link = link_of(p);
        if (std::filesystem::read_symlink(link, ec).string() == p.pty.slave_path())
            std::filesystem::remove(link, ec);
        unwatch(p);
        p.pty = Pty();
        p.up = p.open = false;
    }
    ports_.clear();
    if (poller_ != nullptr && inotify_.valid()) poller_->remove(inotify_.get());
    inotify_.reset();
}

namespace {

// Tags of the bus's handles in the poller: the top bit, the handle and the port
// index (all ones for the inotify handle). A tag whose handle is no longer the
// port's is stale: its events belonged to a pty since replaced.
constexpr uint64_t kBusTag = uint64_t{1} << 63;
constexpr uint32_t kInotifyIndex = 0xFFFFFFFFu;

uint64_t tag_of(int fd, uint32_t index)
{
    return kBusTag | uint64_t{static_cast<uint32_t>(fd) & 0x7FFFFFFFu} << 32 | index;
}

}  // namespace

void Bus::attach(Poller& poller)
{
    poller_ = &poller;
    poller.add(inotify_.get(), EPOLLIN, tag_of(inotify_.get(), kInotifyIndex));
    refresh();
}

void Bus::unwatch(Port& p)
{
    if (poller_ != nullptr && p.watched_fd >= 0) poller_->remove(p.watched_fd);
    p.watched_fd = -1;
    p.watched_events = 0;
}

void Bus::refresh()
{
    if (poller_ == nullptr) return;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        auto& p = ports_[i];
        int fd = -1;
        uint32_t events = 0;
        if (p.up && p.open) {
            fd = p.pty.master();
            // Read while the partner keeps up (or while there is nobody to carry to:
            // those bytes are dropped); deliver what the partner left for us.
            if (!carries(p) || p.len == 0) events |= EPOLLIN;
            if (p.partner >= 0 && ports_[p.partner].len > 0) events |= EPOLLOUT;
        } else if (p.up && p.closing && p.len == 0) {
            fd = p.pty.master();  // the partner took the rest: read the last bytes
            events = EPOLLIN;
        }
        // A master without a client hangs up for ever: it is not watched.
        if (fd != p.watched_fd) {
            unwatch(p);
            if (fd >= 0 && poller_->add(fd, events, tag_of(fd, static_cast<uint32_t>(i)))) {
                p.watched_fd = fd;
                p.watched_events = events;
            }
        } else if (fd >= 0 && events != p.watched_events &&
                   poller_->modify(fd, events, tag_of(fd, static_cast<uint32_t>(i)))) {
            p.watched_events = events;
        }
    }
}

bool Bus::dispatch(uint64_t tag, uint32_t events)
{
    if ((tag & kBusTag) == 0) return false;
    const auto index = static_cast<uint32_t>(tag);
    if (index == kInotifyIndex) {
        char buf[4096];
        while (::read(inotify_.get(), buf, sizeof buf) > 0) {
        }
        check_opened();
        return true;
    }
    if (index >= ports_.size()) return true;
    auto& p = ports_[index];
    if (p.watched_fd < 0 || tag_of(p.watched_fd, index) != tag) return true;
    if ((events & EPOLLOUT) && p.open && p.partner >= 0) {
        const auto from = static_cast<std::size_t>(p.partner);
        deliver(from);
        // Room again: take the partner's next bytes now rather than after another wait.
        if (ports_[from].len == 0 && ports_[from].open) read_from(from);
    }
    if ((events & EPOLLIN) && (p.open || p.closing)) read_from(index);
    if ((events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN) && (p.open || p.closing)) {
        // Nothing left to read: what the client wrote before it left is out.
        if (p.len > 0 && carries(p)) {
            p.open = false;
            p.closing = true;
        } else {
            hang_up(index);
        }
    }
    return true;
}

void Bus::read_from(std::size_t i)
{
    auto& p = ports_[i];
    if (p.partner >= 0) {
        // The partner may have opened a moment ago, its open event still queued.
        auto& q = ports_[static_cast<std::size_t>(p.partner)];
        if (q.up && !q.open && !q.closing && !q.pty.hung_up()) q.open = true;
    }
    if (!carries(p)) {
        // Unjoined, or the partner has no client: the bytes go nowhere.
        std::byte sink[4096];
        const ssize_t n = ::read(p.pty.master(), sink, sizeof sink);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) hang_up(i);
        return;
    }
    // A small read drained the port: one read per wake-up keeps a message's way
    // short. A bulk read goes on for a few rounds while the partner keeps up.
    for (int round = 0; round < 8 && p.len == 0 && (p.open || p.closing) && carries(p); ++round) {
        p.head = 0;
        const ssize_t n = ::read(p.pty.master(), p.buf.data(), p.buf.size());
        if (n > 0) {
            p.len = static_cast<std::size_t>(n);
            deliver(i);
            if (p.len > 0 || static_cast<std::size_t>(n) < kBulkRead) return;
        } else {
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) hang_up(i);
            return;
        }
    }
}

void Bus::deliver(std::size_t from)
{
    auto& src = ports_[from];
    if (src.partner < 0) return;
    auto& dst = ports_[static_cast<std::size_t>(src.partner)];
    while (src.len > 0) {
        const ssize_t n = ::write(dst.pty.master(), src.buf.data() + src.head, src.len);
        if (n > 0) {
            src.head += static_cast<std::size_t>(n);
            src.len -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;  // full: wait for POLLOUT on dst
        hang_up(static_cast<std::size_t>(src.partner));
        return;
    }
    src.head = 0;
}

void Bus::hang_up(std::size_t i)
{
    auto& p = ports_[i];
    p.open = p.closing = false;
    p.head = p.len = 0;
    if (p.partner >= 0) {
        auto& q = ports_[static_cast<std::size_t>(p.partner)];
        q.head = q.len = 0;  // nobody is left to read it
        if (q.closing) hang_up(static_cast<std::size_t>(p.partner));
    }
    if (!p.pty.reset_slave() && !renew(i)) {
        std::error_code ec;
        std::filesystem::remove(link_of(p), ec);
        p.up = false;
        return;
    }
    // A client may have opened again meanwhile; its open event may be gone already.
    if (!p.pty.hung_up()) p.open = true;
}

void Bus::check_opened()
{
    for (auto& p : ports_)
        if (p.up && !p.open && !p.closing && !p.pty.hung_up()) p.open = true;
}

std::string Bus::status() const
{
    std::string out;
    for (const auto& p : ports_) {
        std::string target = p.partner >= 0 ? vexa::format("COM%u", ports_[p.partner].plan.com)
                             : p.plan.target ? vexa::format("COM%u (not joined)", p.plan.target)
                                             : std::string("none");
        out += vexa::format("COM%u\t%s\ttarget %s\t%s\n", p.plan.com, p.plan.side == Side::User ? "user" : "panel",
                            target.c_str(), !p.up ? "no device" : p.open ? "open" : "closed");
    }
    return out;
}

}  // namespace vcpbus
