#include "bus.hpp"

#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "vexa/bus_attach.hpp"
#include "vexa/format.hpp"

namespace vcpbus {

std::filesystem::path Bus::link_of(const Port& p) const
{
    return dev_ / vexa::format("COM%u", p.plan.com);
}

bool Bus::bring_up(const std::vector<PortPlan>& plans, std::string& error)
{
    inotify_ = vexa::UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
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
    // The attached process holds the old master: the pair comes back to the bus.
    if (Port* a = attachment(i)) detach(*a);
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
        detach(p);
        p.pty = Pty();
        p.up = p.open = false;
    }
    ports_.clear();
    if (loop_ != nullptr && inotify_.valid()) loop_->unwatch(inotify_.get());
    inotify_.reset();
}

Bus::Port* Bus::attachment(std::size_t i)
{
    Port& p = ports_[i];
    if (p.attached.valid()) return &p;
    if (p.partner >= 0 && ports_[static_cast<std::size_t>(p.partner)].attached.valid())
        return &ports_[static_cast<std::size_t>(p.partner)];
    return nullptr;
}

void Bus::start(vexa::net::EventLoop& loop)
{
    loop_ = &loop;
    loop.watch(inotify_.get(), vexa::net::readable, [this](unsigned) {
        char buf[4096];
        while (::read(inotify_.get(), buf, sizeof buf) > 0) {
        }
        // A client may have come and gone unseen in between: every attached
        // process is told again, and looks at its master itself.
        for (auto& p : ports_) p.told_open = false;
        check_opened();
        loop_->arm(inotify_.get(), vexa::net::readable);
    });
    refresh();
}

void Bus::unwatch(Port& p)
{
    if (loop_ != nullptr && p.watched_fd >= 0) loop_->unwatch(p.watched_fd);
    p.watched_fd = -1;
    p.watched_events = 0;
}

void Bus::refresh()
{
    if (loop_ == nullptr) return;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        auto& p = ports_[i];
        const Port* a = attachment(i);
        int fd = -1;
        unsigned events = 0;
        if (p.up && p.open) {
            fd = p.pty.master();
            // An attached pair is carried by its process: only the hang-up of a client is ours.
            // Else read while the partner keeps up (or while there is nobody to carry to:
            // those bytes are dropped); deliver what the partner left for us.
            if (a == nullptr && (!carries(p) || p.len == 0)) events |= vexa::net::readable;
            if (a == nullptr && p.partner >= 0 && ports_[p.partner].len > 0) events |= vexa::net::writable;
        } else if (p.up && p.closing && p.len == 0) {
            fd = p.pty.master();  // the partner took the rest: read the last bytes
            events = vexa::net::readable;
        }
        // A master without a client hangs up for ever: it is not watched.
        if (fd != p.watched_fd) {
            unwatch(p);
            if (fd >= 0) {
                loop_->watch(fd, events, [this, i](unsigned ev) { on_port(i, ev); });
                p.watched_fd = fd;
                p.watched_events = events;
            }
        } else if (fd >= 0 && events != p.watched_events) {
            loop_->set_interest(fd, events);
            p.watched_events = events;
        }
        // The attached process waits for the user side's client on its connection.
        if (p.attached.valid()) {
            const bool user_open = ports_[static_cast<std::size_t>(p.partner)].open;
            if (user_open && !p.told_open) ::send(p.attached.get(), "+", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            p.told_open = user_open;
        }
    }
}

void Bus::on_port(std::size_t index, unsigned events)
{
    auto& p = ports_[index];
    const unsigned problems = events & (vexa::net::error | vexa::net::hang_up);
    // The loop takes back what it reported. After a problem the handle is watched
    // afresh if still wanted, so that a later hang-up is reported too.
    if (problems)
        unwatch(p);
    else
        p.watched_events &= ~events;
    const bool attached = attachment(index) != nullptr;
    if (!attached && (events & vexa::net::writable) && p.open && p.partner >= 0) {
        const auto from = static_cast<std::size_t>(p.partner);
        deliver(from);
        // Room again: take the partner's next bytes now rather than after another wait.
        if (ports_[from].len == 0 && ports_[from].open) read_from(from);
    }
    if (!attached && (events & vexa::net::readable) && (p.open || p.closing)) read_from(index);
    if (problems && !(events & vexa::net::readable) && (p.open || p.closing)) {
        // Nothing left to read: what the client wrote before it left is out.
        if (p.len > 0 && carries(p)) {
            p.open = false;
            p.closing = true;
        } else {
            hang_up(index);
        }
    }
}

void Bus::attach(unsigned com, vexa::UniqueFd connection, pid_t pid)
{
    std::size_t index = ports_.size();
    for (std::size_t i = 0; i < ports_.size() && index == ports_.size(); ++i)
        if (ports_[i].up && ports_[i].plan.com == com) index = i;
    const char* why = nullptr;
    Port* p = index < ports_.size() ? &ports_[index] : nullptr;
    Port* user = p != nullptr && p->partner >= 0 ? &ports_[static_cast<std::size_t>(p->partner)] : nullptr;
    if (p == nullptr || p->plan.side != Side::Panel || user == nullptr || !user->up) {
        why = "not the panel side of a joined pair";
    } else if (p->attached.valid()) {
        why = "already attached";
    } else if (p->pty.hung_up()) {
        why = "the port is not open";  // the asker opens it first, which makes it its own
    } else {
        if (!p->open && !p->closing) mark_open(*p);
        // Bytes already on the pty path would be lost or overtaken: that pair stays on it.
        if (p->closing || user->closing || p->carried_in > 0 || p->len > 0 || user->len > 0)
            why = "bytes are on their way";
    }
    if (why != nullptr) {
        vexa::serial::refuse_attach(connection.get(), why);
        return;
    }
    if (!vexa::serial::grant_attach(connection.get(), user->pty.master())) return;
    p->attached = std::move(connection);
    p->attached_pid = pid;
    p->told_open = false;
    loop_->watch(p->attached.get(), vexa::net::readable, [this, index](unsigned ev) { on_attached(index, ev); });
    refresh();
}

// The attached process says nothing on its connection; its end is the end of the attach.
void Bus::on_attached(std::size_t index, unsigned events)
{
    auto& p = ports_[index];
    if (!p.attached.valid()) return;
    char buf[64];
    const ssize_t n = ::recv(p.attached.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR) && !(events & vexa::net::hang_up))) {
        loop_->arm(p.attached.get(), vexa::net::readable);
        return;
    }
    detach(p);
}

void Bus::detach(Port& p)
{
    if (!p.attached.valid()) return;
    if (loop_ != nullptr) loop_->unwatch(p.attached.get());
    p.attached.reset();
    p.attached_pid = 0;
    p.told_open = false;
    // A client that left before the attached process saw it go may have left its
    // bytes unread: they are the bus's to drop again, now that only it writes there.
    Port& user = ports_[static_cast<std::size_t>(p.partner)];
    if (user.up && !user.open && !user.closing && user.pty.hung_up()) user.pty.reset_slave(true);
}

void Bus::read_from(std::size_t i)
{
    auto& p = ports_[i];
    if (p.partner >= 0) {
        // The partner may have opened a moment ago, its open event still queued.
        auto& q = ports_[static_cast<std::size_t>(p.partner)];
        if (q.up && !q.open && !q.closing && !q.pty.hung_up()) mark_open(q);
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
            dst.carried_in += static_cast<std::size_t>(n);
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
    Port* const a = attachment(i);
    if (a != nullptr) a->told_open = false;  // told again if a client is back already
    p.open = p.closing = false;
    p.head = p.len = 0;
    if (p.partner >= 0) {
        auto& q = ports_[static_cast<std::size_t>(p.partner)];
        q.head = q.len = 0;  // nobody is left to read it
        if (q.closing) hang_up(static_cast<std::size_t>(p.partner));
    }
    // An attached process writes this side itself, maybe already for a client that
    // opened a moment ago: it drops what the last one left when it sees it go.
    if (!p.pty.reset_slave(a == nullptr) && !renew(i)) {
        std::error_code ec;
        std::filesystem::remove(link_of(p), ec);
        p.up = false;
        return;
    }
    // A client may have opened again meanwhile; its open event may be gone already.
    if (!p.pty.hung_up()) mark_open(p);
}

void Bus::mark_open(Port& p)
{
    p.open = true;
    p.carried_in = 0;
}

void Bus::check_opened()
{
    for (auto& p : ports_)
        if (p.up && !p.open && !p.closing && !p.pty.hung_up()) mark_open(p);
}

std::string Bus::status() const
{
    std::string out;
    for (const auto& p : ports_) {
        std::string target = p.partner >= 0 ? vexa::format("COM%u", ports_[p.partner].plan.com)
                             : p.plan.target ? vexa::format("COM%u (not joined)", p.plan.target)
                                             : std::string("none");
        out += vexa::format("COM%u\t%s\ttarget %s\t%s", p.plan.com, p.plan.side == Side::User ? "user" : "panel",
                            target.c_str(), !p.up ? "no device" : p.open ? "open" : "closed");
        if (p.attached.valid()) out += vexa::format("\tattached, pid %d", static_cast<int>(p.attached_pid));
        out += "\n";
    }
    return out;
}

}  // namespace vcpbus
