/*
 * Linux side of the socket wrapper: IPv4 TCP and UDP sockets and Unix stream sockets, all opened
 * non-blocking and close-on-exec. Endpoints stay in host order and are converted only at the
 * system-call boundary. Every send and receive passes its raw result through io_result, which
 * turns counts and errno into Io statuses, with the stream flag deciding what a zero count means.
 * The text helpers format and parse dotted quads strictly, so formatting a parsed address gives
 * back the same text. The listening and connecting Unix sockets share local_address to build the
 * path address.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "vexa/net/socket.hpp"

namespace vexa::net {
namespace {

sockaddr_in to_sockaddr(Endpoint e)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(e.address);
    sa.sin_port = htons(e.port);
    return sa;
}

Endpoint from_sockaddr(const sockaddr_in& sa)
{
    return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

bool set_int_option(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Zero means the peer closed only on a stream. A UDP receive of an empty datagram, or any
// zero-byte send, is ok with count 0. EINTR is folded into would_block, so callers simply try
// again later.
IoResult io_result(ssize_t n, bool stream)
{
    if (n > 0) return {Io::ok, static_cast<std::size_t>(n)};
    if (n == 0) return stream ? IoResult{Io::closed, 0} : IoResult{Io::ok, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {Io::would_block, 0};
    return {Io::failed, 0};
}

}  // namespace

std::string address_text(uint32_t a)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return buf;
}

std::string endpoint_text(Endpoint e)
{
    return address_text(e.address) + ":" + std::to_string(e.port);
}

bool parse_address(std::string_view text, uint32_t& address)
{
    uint32_t result = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        uint32_t v = 0;
        std::size_t digits = 0;
        // At most three digits are read per part. So "0001.2.3.4" reads 000, then finds 1 where a
        // dot must come, and fails.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
            v = v * 10 + static_cast<uint32_t>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || v > 255) return false;
        result = (result << 8) | v;
    }
    if (pos != text.size()) return false;
    address = result;
    return true;
}

bool parse_endpoint(std::string_view text, Endpoint& e)
{
    // The last colon splits address from port. At most five digits cannot overflow, and 65536 is
    // still refused by the range check.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    uint32_t address = 0;
    if (!parse_address(text.substr(0, colon), address)) return false;
    const std::string_view port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    uint32_t p = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        p = p * 10 + static_cast<uint32_t>(c - '0');
    }
    if (p > 0xFFFF) return false;
    e = {address, static_cast<uint16_t>(p)};
    return true;
}

Socket Socket::open(Kind kind)
{
    const int type = (kind == Kind::tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    return Socket(::socket(AF_INET, type, 0), kind == Kind::tcp);
}

namespace {

bool local_address(const std::string& path, sockaddr_un& sa)
{
    sa = {};
    sa.sun_family = AF_UNIX;
    // The path needs room for its terminator, which the zeroed struct supplies, since copy writes
    // none.
    if (path.empty() || path.size() >= sizeof sa.sun_path) return false;
    path.copy(sa.sun_path, path.size());
    return true;
}

}  // namespace

Socket Socket::listen_local(const std::string& path, int backlog, bool owner_only)
{
    sockaddr_un sa{};
    if (!local_address(path, sa)) return {};
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), true);
    if (!s.valid()) return {};
    // Replace only a socket file: never unlink what someone else put there.
    struct stat st{};
    // lstat looks at the entry itself, so a symlink is not followed. Any other file left there
    // makes the bind below fail.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    if (::bind(s.fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return {};
    // Before listen, so that nobody else can have connected meanwhile.
    if (owner_only && ::chmod(path.c_str(), 0600) != 0) return {};
    if (::listen(s.fd_.get(), backlog) != 0) return {};
    return s;
}

Socket Socket::connect_local(const std::string& path)
{
    sockaddr_un sa{};
    if (!local_address(path, sa)) return {};
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), true);
    // A Unix connect finishes or fails at once; a full listener queue fails too, so the caller
    // never holds a pending connection.
    if (!s.valid() || ::connect(s.fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return {};
    return s;
}

std::optional<uint32_t> Socket::peer_uid() const
{
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the credentials the peer had when the connection was made.
    if (!fd_.valid() || ::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

void Socket::close() { fd_.reset(); }

bool Socket::set_reuse_address() { return set_int_option(fd_.get(), SOL_SOCKET, SO_REUSEADDR, 1); }
bool Socket::set_broadcast() { return set_int_option(fd_.get(), SOL_SOCKET, SO_BROADCAST, 1); }
bool Socket::set_no_delay() { return set_int_option(fd_.get(), IPPROTO_TCP, TCP_NODELAY, 1); }

bool Socket::bind(Endpoint local)
{
    const sockaddr_in sa = to_sockaddr(local);
    return ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

bool Socket::listen(int backlog) { return ::listen(fd_.get(), backlog) == 0; }

Socket Socket::accept(Endpoint* peer)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const int fd = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // On failure accept4 returns -1, which wraps into an invalid Socket and leaves *peer
    // untouched.
    if (fd >= 0 && peer) *peer = from_sockaddr(sa);
    return Socket(fd, true);
}

ConnectStatus Socket::connect(Endpoint remote)
{
    const sockaddr_in sa = to_sockaddr(remote);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return ConnectStatus::connected;
    // UDP connect only sets the destination, so it returns connected at once.
    return errno == EINPROGRESS ? ConnectStatus::in_progress : ConnectStatus::failed;
}

int Socket::pending_error() const
{
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so a second call after a failure gives 0.
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

IoResult Socket::send(ByteSpan bytes)
{
    if (fd_.get() < 0) return {};
    // MSG_NOSIGNAL turns a write to a closed stream into an EPIPE failure instead of SIGPIPE.
    return io_result(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), false);
}

IoResult Socket::receive(MutableByteSpan buffer)
{
    // An invalid socket gives the default result: failed, with count 0.
    if (fd_.get() < 0) return {};
    return io_result(::recv(fd_.get(), buffer.data(), buffer.size(), 0), stream_);
}

IoResult Socket::next_datagram_size()
{
    if (fd_.get() < 0 || stream_) return {};
    std::byte probe{};
    // With MSG_TRUNC the peek returns the datagram's full length although only one byte is copied.
    // A 9000-byte datagram gives 9000, an empty one gives ok with 0, and either stays queued.
    return io_result(::recv(fd_.get(), &probe, 1, MSG_PEEK | MSG_TRUNC), false);
}

IoResult Socket::send_to(ByteSpan bytes, Endpoint remote)
{
    if (fd_.get() < 0) return {};
    const sockaddr_in sa = to_sockaddr(remote);
    return io_result(::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                              sizeof sa),
                     false);
}

IoResult Socket::receive_from(MutableByteSpan buffer, Endpoint& from)
{
    if (fd_.get() < 0) return {};
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    // from is written only when something arrived.
    if (n >= 0) from = from_sockaddr(sa);
    return io_result(n, false);
}

Endpoint Socket::local_endpoint() const
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Gives the zero endpoint on failure. After a bind to port 0, this is where the port the
    // kernel chose shows up.
    if (fd_.get() < 0 || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    return from_sockaddr(sa);
}

Endpoint Socket::remote_endpoint() const
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_.get() < 0 || ::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    return from_sockaddr(sa);
}

}  // namespace vexa::net
