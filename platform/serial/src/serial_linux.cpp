// Serial ports over tty devices: dev/COM<n> under the machine root is a pty made
// by the virtual COM bus stand-in or a link a user made to a real device.
#include "vexa/serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "port_linux.hpp"
#include "vexa/machine_root.hpp"
#include "vexa/unique_fd.hpp"

namespace vexa::serial {
namespace {

using Clock = std::chrono::steady_clock;

// Pairs a numeric rate with its termios speed code. The table is searched in both directions, so
// each rate and each code appears only once.
struct BaudEntry {
    uint32_t baud;
    speed_t code;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000},
};

// Accepts only rates listed in kBauds. For example, 12345 finds no entry and returns false, which
// set_settings turns into a refusal.
bool speed_code(uint32_t baud, speed_t& out)
{
    for (const auto& e : kBauds)
        if (e.baud == baud) {
            out = e.code;
            return true;
        }
    return false;
}

// Returns 0 for a code that is not in the table, and get_settings then reports 0 as the baud rate.
uint32_t speed_value(speed_t code)
{
    for (const auto& e : kBauds)
        if (e.code == code) return e.baud;
    return 0;
}

// Pty slaves take no parity, flow lines or break; their majors are 136..143.
bool is_pty_slave(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    const unsigned maj = major(st.st_rdev);
    return maj >= 136 && maj <= 143;
}

// Milliseconds left until `end`, for poll; -1 for no limit.
int remaining_ms(const std::optional<Clock::time_point>& end)
{
    if (!end) return -1;
    // Rounds up, so 0.4 ms left polls for 1 ms instead of spinning at 0. A deadline already passed
    // gives 0, and a far one is capped at 1000000 ms so it fits poll's int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// With limited false there is no deadline, and remaining_ms then gives -1, which makes poll wait
// without end.
std::optional<Clock::time_point> deadline_after(uint64_t ms, bool limited)
{
    if (!limited) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace

// Calls read_now repeatedly and polls wait_handle between calls until the buffer is full or the
// time-out rules end the read. It returns false only when poll fails, or when read_now fails or
// the handle reports POLLERR or POLLNVAL before any byte came. Otherwise it returns true with got
// bytes, which may be 0.
bool timed_read(Port& port, const Timeouts& t, MutableByteSpan buf, std::size_t& got)
{
    got = 0;
    if (buf.empty()) return true;
    // This form returns whatever is buffered at once, and when nothing is there it waits up to the
    // constant for the first bytes. With quick_reads in the tests (constant 1), an empty port
    // returns after about 1 ms.
    const bool at_once_then_wait = t.read_interval == kMaxDword && t.read_total_multiplier == kMaxDword &&
                                   t.read_total_constant != 0 && t.read_total_constant != kMaxDword;
    // An interval of kMaxDword with both totals zero means never wait: return only what is already
    // buffered.
    const bool never_wait = t.read_interval == kMaxDword && t.read_total_multiplier == 0 && t.read_total_constant == 0;
    std::optional<Clock::time_point> total_end;
    if (at_once_then_wait) {
        total_end = deadline_after(t.read_total_constant, true);
    } else if (!never_wait) {
        // The total is the multiplier times the bytes asked for, plus the constant, computed in 64
        // bits. Multiplier 1, constant 30 and an 8-byte buffer give 38 ms; both zero means no
        // total limit.
        const uint64_t total = uint64_t{t.read_total_multiplier} * buf.size() + t.read_total_constant;
        total_end = deadline_after(total, t.read_total_multiplier != 0 || t.read_total_constant != 0);
    }
    auto end = total_end;
    // An interval of zero sets no gap limit. The gap only starts after the first byte, so until
    // then end is the total deadline, or no deadline at all.
    const bool use_interval = !at_once_then_wait && !never_wait && t.read_interval != 0;
    for (;;) {
        std::size_t n = 0;
        if (!port.read_now(buf.subspan(got), n)) return got > 0;
        if (n > 0) {
            got += n;
            if (got == buf.size() || at_once_then_wait) return true;
            if (use_interval) {
                // The gap allowed after each byte, never past the total.
                const auto gap = deadline_after(t.read_interval, true);
                // Example: with the total ending at 38 ms, a byte at 10 ms and a 20 ms interval
                // move end to 30 ms. A byte at 30 ms would give 50 ms, so the 38 ms total end is
                // kept.
                end = (!total_end || *gap < *total_end) ? gap : total_end;
            }
            continue;
        }
        if (never_wait || (got > 0 && at_once_then_wait)) return true;
        const int wait = remaining_ms(end);
        // A deadline that has passed ends the read successfully with what was gathered so far.
        if (wait == 0) return true;
        pollfd p{port.wait_handle(), POLLIN, 0};
        const int r = poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) return false;
        // When poll times out, the read also ends successfully, even with got still 0.
        if (r == 0) return true;
        // A POLLHUP alone loops back to read_now, which tells a real hang-up from an empty queue
        // itself; only an error or a bad handle ends the loop here.
        if (p.revents & (POLLERR | POLLNVAL)) return got > 0;
    }
}

bool timed_write(Port& port, const Timeouts& t, ByteSpan data, std::size_t& put)
{
    put = 0;
    // Uses the same rule as reads: multiplier 0 and constant 200 allow 200 ms for any size, and
    // both zero waits without limit until everything is taken.
    const uint64_t total = uint64_t{t.write_total_multiplier} * data.size() + t.write_total_constant;
    const auto end = deadline_after(total, t.write_total_multiplier != 0 || t.write_total_constant != 0);
    for (;;) {
        std::size_t n = 0;
        const bool ok = port.write_now(data.subspan(put), n);
        // Bytes already taken are counted even when write_now then fails, so put always reports
        // them.
        put += n;
        if (!ok) return false;
        if (put == data.size()) return true;
        const int wait = remaining_ms(end);
        // When the time runs out, the write returns true with put short of the data's size, which
        // the stalled-reader test relies on.
        if (wait == 0) return true;
        pollfd p{port.wait_handle(), POLLOUT, 0};
        const int r = poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) return false;
        if (r == 0) return true;
        // A hang-up or an error: the next write says what it means for this port.
        if (p.revents & POLLNVAL) return false;
    }
}

namespace {

// Wraps a tty device that SystemPorts::open has already flocked and put in exclusive mode. pty_
// marks a pty slave, for which parity, hardware flow, modem lines and break errors are left out.
class TtyPort final : public Port {
public:
    TtyPort(vexa::UniqueFd fd, bool pty) : fd_(std::move(fd)), pty_(pty) {}
    // Closing the handle also drops the flock.
    ~TtyPort() override { ioctl(fd_.get(), TIOCNXCL); }
    TtyPort(const TtyPort&) = delete;
    TtyPort& operator=(const TtyPort&) = delete;

    // Discards both the input not yet read and the output not yet sent.
    bool purge() override { return tcflush(fd_.get(), TCIOFLUSH) == 0; }

    // A device without break control has no break to clear.
    bool clear_break() override
    {
        // Succeeds on a pty whatever the ioctl returns, and on devices that reject the request as
        // unsupported.
        return ioctl(fd_.get(), TIOCCBRK) == 0 || pty_ || errno == EINVAL || errno == ENOTTY || errno == EOPNOTSUPP;
    }

    bool get_settings(LineSettings& s) override
    {
        termios t{};
        if (tcgetattr(fd_.get(), &t) != 0) return false;
        s.baud_rate = speed_value(cfgetospeed(&t));
        switch (t.c_cflag & CSIZE) {
        case CS5: s.byte_size = 5; break;
        case CS6: s.byte_size = 6; break;
        case CS7: s.byte_size = 7; break;
        // CS8 and any other setting of the size bits are reported as 8.
        default: s.byte_size = 8; break;
        }
        // With CMSPAR set, PARODD means mark and its absence means space, the same way
        // set_settings writes them.
        if (!(t.c_cflag & PARENB)) s.parity = Parity::None;
        else if (t.c_cflag & CMSPAR) s.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
        else s.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
        s.stop_bits = (t.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
        // Always reported as binary, because set_settings always makes the line raw.
        s.binary = true;
        s.parity_check = (t.c_iflag & INPCK) != 0;
        s.cts_flow = (t.c_cflag & CRTSCTS) != 0;
        s.xon_xoff_out = (t.c_iflag & IXON) != 0;
        s.xon_xoff_in = (t.c_iflag & IXOFF) != 0;
        s.tx_continue_on_xoff = (t.c_iflag & IXANY) != 0;
        s.xon_char = t.c_cc[VSTART];
        s.xoff_char = t.c_cc[VSTOP];
        return true;
    }

    bool set_settings(const LineSettings& s) override
    {
        termios t{};
        if (tcgetattr(fd_.get(), &t) != 0) return false;
        speed_t code{};
        if (!speed_code(s.baud_rate, code)) return false;
        // cfmakeraw turns off echo, canonical input and output processing so bytes pass through
        // unchanged; the bits that follow are then set explicitly from s.
        cfmakeraw(&t);
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        // Clears every bit that is set again below, so repeating a call starts from the same state
        // whatever the previous call left.
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        t.c_cflag |= CREAD | CLOCAL;
        switch (s.byte_size) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        case 8: t.c_cflag |= CS8; break;
        // Any other size, such as 9, refuses the settings before anything is applied.
        default: return false;
        }
        switch (s.parity) {
        case Parity::None: break;
        case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
        case Parity::Even: t.c_cflag |= PARENB; break;
        case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
        }
        // A UART sends one and a half stop bits for CSTOPB with 5-bit bytes.
        if (s.stop_bits != StopBits::One) t.c_cflag |= CSTOPB;
        if (s.cts_flow) t.c_cflag |= CRTSCTS;
        t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY | IGNPAR | PARMRK);
        // Parity checking is turned on only when there is parity to check.
        if (s.parity_check && s.parity != Parity::None) t.c_iflag |= INPCK;
        if (s.xon_xoff_out) t.c_iflag |= IXON;
        if (s.xon_xoff_in) t.c_iflag |= IXOFF;
        if (s.tx_continue_on_xoff) t.c_iflag |= IXANY;
        t.c_cc[VSTART] = s.xon_char;
        t.c_cc[VSTOP] = s.xoff_char;
        t.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when empty, 0 only on hang-up
        t.c_cc[VTIME] = 0;
        // A pty slave takes no parity or flow lines, so these bits are stripped before tcsetattr
        // and only what it can hold is requested.
        if (pty_) t.c_cflag &= ~(PARENB | PARODD | CMSPAR | CRTSCTS);
        if (tcsetattr(fd_.get(), TCSANOW, &t) != 0) return false;
        // Modem lines are set only on real devices, and only after the line settings were
        // accepted.
        if (!pty_) set_modem_lines(s);
        return true;
    }

    bool set_timeouts(const Timeouts& t) override
    {
        // The time-outs are only stored here; timed_read and timed_write apply them on each call.
        timeouts_ = t;
        return true;
    }

    bool read(MutableByteSpan buf, std::size_t& got) override { return timed_read(*this, timeouts_, buf, got); }
    bool write(ByteSpan data, std::size_t& put) override { return timed_write(*this, timeouts_, data, put); }

    void clear_errors() override {}

    int wait_handle() const override { return fd_.get(); }

    bool read_now(MutableByteSpan buf, std::size_t& got) override
    {
        got = 0;
        if (buf.empty()) return true;
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN means the queue is empty, which is success with got 0; any other error fails.
            if (n < 0) return errno == EAGAIN;
            // A read of 0 fails the port only when poll confirms a hang-up.
            return !hung_up();
        }
    }

    bool write_now(ByteSpan data, std::size_t& put) override
    {
        put = 0;
        while (put < data.size()) {
            const ssize_t n = ::write(fd_.get(), data.data() + put, data.size() - put);
            if (n > 0) {
                put += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN means the queue is full, which is success with put short. Any other error, or
            // a write of 0, fails with put counting what went out before.
            return n < 0 && errno == EAGAIN;
        }
        return true;
    }

private:
    // A tty left with VMIN 0 reads 0 when empty too; only a hang-up ends the port.
    bool hung_up() const
    {
        pollfd p{fd_.get(), POLLIN, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
    }

    void set_modem_lines(const LineSettings& s)
    {
        int on = 0;
        int off = 0;
        (s.dtr == LineControl::Disable ? off : on) |= TIOCM_DTR;
        // RTS under Handshake is left to CRTSCTS. Disable clears a line, and every other value
        // sets it.
        if (s.rts != LineControl::Handshake) (s.rts == LineControl::Disable ? off : on) |= TIOCM_RTS;
        // Devices without modem lines refuse these; the line settings still hold.
        if (on) ioctl(fd_.get(), TIOCMBIS, &on);
        if (off) ioctl(fd_.get(), TIOCMBIC, &off);
    }

    vexa::UniqueFd fd_;
    bool pty_;
    Timeouts timeouts_{};
};

// True only when someone else holds the lock, shown by a shared try-lock being refused with
// EWOULDBLOCK. A missing lock file or any other error counts as not held.
bool lock_held(const std::filesystem::path& lock)
{
    const vexa::UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A link into /dev/pts is a port of the virtual COM bus, alive only while the bus is.
bool bus_link(const std::filesystem::path& path)
{
    std::error_code ec;
    // Only a symlink counts. A plain file, a device node, or a broken path is never taken for a
    // bus port.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return false;
    const auto target = std::filesystem::weakly_canonical(path, ec);
    // Resolved through weakly_canonical, so a relative spelling, such as the test's COM5 link,
    // still counts.
    return !ec && target.string().rfind("/dev/pts/", 0) == 0;
}

// VEXA_DIRECT_ATTACH=0 keeps every pair on the bus's path, for comparison.
bool direct_attach_wanted()
{
    const char* v = std::getenv("VEXA_DIRECT_ATTACH");
    return v == nullptr || std::string_view(v) != "0";
}

// A bus link with no bus holding the ports lock points at a pty number that may by now belong to
// some other terminal.
bool stale_bus_link(const std::filesystem::path& path) { return bus_link(path) && !lock_held(bus_ports_lock()); }

class SystemPorts final : public PortService {
public:
    std::unique_ptr<Port> open(unsigned number, OpenError* why) override
    {
        // why may be null; err then writes to a local that is thrown away.
        OpenError dummy{};
        OpenError& err = why ? *why : dummy;
        const auto path = device_path(number);
        if (stale_bus_link(path)) {
            err = OpenError::NoDevice;
            return nullptr;
        }
        vexa::UniqueFd handle(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        const int fd = handle.get();
        if (fd < 0) {
            // A link to a pty that has gone gives NoDevice, and EBUSY from another opener's
            // exclusive mode gives InUse.
            err = (errno == ENOENT || errno == ENXIO || errno == ENODEV || errno == EIO)   ? OpenError::NoDevice
                  : (errno == EBUSY)                                                         ? OpenError::InUse
                  : (errno == EACCES || errno == EPERM)                                      ? OpenError::Denied
                                                                                             : OpenError::Failed;
            return nullptr;
        }
        struct stat st {};
        // Opening a regular file succeeds, as the test's COM9 shows, so the handle must be checked
        // to be a character device and a tty.
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
            err = OpenError::NoDevice;
            return nullptr;
        }
        // TIOCEXCL alone does not bind a privileged opener; the lock does.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            err = OpenError::InUse;
            return nullptr;
        }
        // Exclusive mode on top of the lock makes further opens of the device fail with EBUSY for
        // unprivileged callers.
        ioctl(fd, TIOCEXCL);
        err = OpenError::None;
        const bool pty = is_pty_slave(fd);
        // From here the TtyPort owns the handle, and its destructor lifts exclusive mode again.
        std::unique_ptr<Port> port = std::make_unique<TtyPort>(std::move(handle), pty);
        // The panel side of a bus pair: carry the pair directly when the bus hands it
        // over, else go on as the pty it is.
        if (pty && bus_link(path) && direct_attach_wanted()) {
            // If the attach is refused or fails, port stays the plain pty it was opened as.
            Attach a = request_attach(number);
            if (a.valid()) return attached_port(std::move(port), std::move(a));
        }
        return port;
    }
};

}  // namespace

PortService& system_ports()
{
    // A single service for the whole process, built on first use.
    static SystemPorts ports;
    return ports;
}

std::filesystem::path device_path(unsigned number)
{
    // For example, number 7 gives <root>/dev/COM7.
    return machine_root() / "dev" / ("COM" + std::to_string(number));
}

std::filesystem::path bus_ports_lock()
{
    // The live bus holds a lock on this file; lock_held tests it to tell live bus links from stale
    // ones.
    return machine_root() / "run" / "vcpbus.ports";
}

}  // namespace vexa::serial
