// A serial device behind a node, raw mode at the configured speed.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "backends.hpp"
#include "vexa/unique_fd.hpp"

namespace panelsim {
namespace {

// Any rate not listed falls back to 9600, so 14400 opens the device at 9600.
speed_t Speed(uint32_t baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}

class SerialBackend final : public Backend {
public:
    SerialBackend(vexa::net::EventLoop& loop, Deliver deliver) : loop_(loop), deliver_(std::move(deliver)) {}
    ~SerialBackend() override { loop_.unwatch(fd_.get()); }

    bool Start(const std::string& device, uint32_t baud)
    {
        // Non-blocking access keeps reads and writes from stalling the event loop. O_NOCTTY keeps
        // the device from becoming the process's controlling terminal.
        fd_.reset(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!fd_.valid()) return false;
        termios t{};
        // When the attributes cannot be read, the device is used unchanged. The result of
        // tcsetattr is not checked.
        if (::tcgetattr(fd_.get(), &t) == 0) {
            ::cfmakeraw(&t);
            ::cfsetispeed(&t, Speed(baud));
            ::cfsetospeed(&t, Speed(baud));
            ::tcsetattr(fd_.get(), TCSANOW, &t);  // a pty takes what it can hold
        }
        loop_.watch(fd_.get(), vexa::net::readable, [this](unsigned events) { OnEvents(events); });
        return true;
    }

    bool Write(vexa::ByteSpan bytes) override
    {
        if (!fd_.valid()) return false;
        // Bytes are appended to `pending_` first, so they stay in order behind anything an earlier
        // partial write left.
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        Flush();
        return true;
    }

private:
    void OnEvents(unsigned events)
    {
        if (events & vexa::net::writable) Flush();
        // Reads until read returns 0 or fails, handing each chunk of up to 4096 bytes to
        // `deliver_` as it comes.
        if (events & (vexa::net::readable | vexa::net::hang_up)) {
            std::byte buf[4096];
            ssize_t n = 0;
            while ((n = ::read(fd_.get(), buf, sizeof buf)) > 0) deliver_(vexa::ByteSpan(buf, static_cast<std::size_t>(n)));
            // A device that hung up stays quiet instead of waking the loop forever.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) loop_.arm(fd_.get(), vexa::net::readable);
        }
    }

    void Flush()
    {
        if (pending_.empty()) return;
        // A partial write leaves the rest in `pending_`.
        const ssize_t n = ::write(fd_.get(), pending_.data(), pending_.size());
        if (n > 0) pending_.erase(pending_.begin(), pending_.begin() + n);
        // Arming for writable brings OnEvents back to Flush the rest. Once `pending_` is empty, no
        // further arm is requested.
        if (!pending_.empty()) loop_.arm(fd_.get(), vexa::net::writable);
    }

    vexa::net::EventLoop& loop_;
    Deliver deliver_;
    vexa::UniqueFd fd_;
    vexa::Bytes pending_;
};

}  // namespace

// Returns null when the device cannot be opened. Otherwise the backend watches the device until it
// is destroyed.
std::unique_ptr<Backend> OpenSerial(vexa::net::EventLoop& loop, const std::string& device, uint32_t baud,
                                    Deliver deliver)
{
    auto b = std::make_unique<SerialBackend>(loop, std::move(deliver));
    if (!b->Start(device, baud)) return nullptr;
    return b;
}

}  // namespace panelsim
