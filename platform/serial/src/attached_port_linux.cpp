// A panel-side bus port whose pair the bus handed over: this process reads and
// writes the user side's pty master itself, one pty and one process fewer on
// every byte's way. What the user's application sees stays what the bus shows it:
// - while the user side has no client its master hangs up for good, so the port
//   waits on the control connection instead (the bus writes there when a client
//   comes) and drops what it is given, as the bus drops bytes for a closed port;
// - what a client that left did not read is dropped by the port, not the bus,
//   which could take an answer to the next client with it;
// - a purge discards what the user wrote and nobody read, never what already
//   reached the user's port (the bus would have carried that);
// - the user side's queue fills when it is not read, which holds the writer
//   back as the bus would;
// - line settings and breaks go to the panel-side port, which the port holds
//   open for its whole life (exclusive, as any port).
// When the bus ends the attach (it replaced the user side's pty) the port goes
// on over the panel-side pty, as a port that was never attached.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "port_linux.hpp"

namespace vexa::serial {
namespace {

class AttachedPort final : public Port {
public:
    AttachedPort(std::unique_ptr<Port> tty, Attach a)
        : tty_(std::move(tty)), master_(std::move(a.master)), control_(std::move(a.control))
    {
        mode_ = user_present() ? Mode::live : Mode::idle;
    }

    bool purge() override
    {
        if (mode_ != Mode::fallback && tcflush(master_.get(), TCIFLUSH) != 0 && errno != EIO) return false;
        return tty_->purge();
    }
    bool clear_break() override { return tty_->clear_break(); }
    bool get_settings(LineSettings& out) override { return tty_->get_settings(out); }
    bool set_settings(const LineSettings& s) override { return tty_->set_settings(s); }
    bool set_timeouts(const Timeouts& t) override
    {
        timeouts_ = t;
        return tty_->set_timeouts(t);
    }
    bool read(MutableByteSpan buf, std::size_t& got) override { return timed_read(*this, timeouts_, buf, got); }
    bool write(ByteSpan data, std::size_t& put) override { return timed_write(*this, timeouts_, data, put); }
    void clear_errors() override { tty_->clear_errors(); }

    int wait_handle() const override
    {
        switch (mode_) {
        case Mode::live: return master_.get();
        case Mode::idle: return control_.get();
        case Mode::fallback: break;
        }
        return tty_->wait_handle();
    }

    bool read_now(MutableByteSpan buf, std::size_t& got) override
    {
        got = 0;
        if (mode_ == Mode::idle) wake();
        if (mode_ == Mode::fallback) return tty_->read_now(buf, got);
        if (mode_ == Mode::idle || buf.empty()) return true;
        for (;;) {
            const ssize_t n = ::read(master_.get(), buf.data(), buf.size());
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            // EIO: the user side's client is gone, and all it wrote was read.
            drop_unread();
            mode_ = Mode::idle;
            return true;
        }
    }

    bool write_now(ByteSpan data, std::size_t& put) override
    {
        put = 0;
        if (mode_ == Mode::idle) wake();
        if (mode_ == Mode::fallback) return tty_->write_now(data, put);
        while (mode_ == Mode::live && put < data.size()) {
            const ssize_t n = ::write(master_.get(), data.data() + put, data.size() - put);
            if (n > 0) {
                put += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;  // the user side is full
            mode_ = Mode::idle;
        }
        // Nobody on the user side: the bytes go nowhere.
        put = data.size();
        return true;
    }

private:
    enum class Mode { live, idle, fallback };

    bool user_present() const
    {
        pollfd p{master_.get(), 0, 0};
        return poll(&p, 1, 0) == 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL));
    }

    // What this port wrote and the client that just left did not read would
    // reach the next client: dropped, as the bus drops it for a pair it carries.
    // Only this port writes the user side, and nothing yet for a client that may
    // have opened since the hang-up, so the flush takes nobody else's bytes.
    void drop_unread() const
    {
        vexa::UniqueFd peer(ioctl(master_.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        // Refused while the last client's exclusive mode holds: the bus replaces
        // that pty and takes the pair back.
        if (peer.valid()) tcflush(peer.get(), TCIFLUSH);
    }

    // Takes in what the bus said on the connection and looks at the master again.
    void wake()
    {
        char buf[64];
        for (;;) {
            const ssize_t n = ::recv(control_.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            if (n == 0 || errno != EAGAIN) {
                // The bus took the pair back, or is gone.
                mode_ = Mode::fallback;
                return;
            }
            break;
        }
        if (user_present()) mode_ = Mode::live;
    }

    // Every handle stays open until the port closes, so that one its owner
    // still watches is never closed under it; the connection closes first.
    std::unique_ptr<Port> tty_;
    vexa::UniqueFd master_;
    vexa::UniqueFd control_;
    Timeouts timeouts_{};
    Mode mode_ = Mode::live;
};

}  // namespace

std::unique_ptr<Port> attached_port(std::unique_ptr<Port> tty, Attach attach)
{
    return std::make_unique<AttachedPort>(std::move(tty), std::move(attach));
}

}  // namespace vexa::serial
