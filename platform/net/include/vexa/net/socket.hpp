// Non-blocking IPv4 TCP and UDP sockets. Every call returns at once; waiting
// is the event loop's job (event_loop.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexa/bytes.hpp"
#include "vexa/unique_fd.hpp"

namespace vexa::net {

// IPv4 address in host order, first dotted part in the most significant byte.
struct Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kAnyAddress = 0;

std::string address_text(uint32_t address);  // "%d.%d.%d.%d"
std::string endpoint_text(Endpoint e);       // "a.b.c.d:port"
// Dotted quad only; false on anything else.
bool parse_address(std::string_view text, uint32_t& address);
// "a.b.c.d:port".
bool parse_endpoint(std::string_view text, Endpoint& e);

enum class Io { ok, would_block, closed, failed };
struct IoResult {
    Io status = Io::failed;
    std::size_t count = 0;
};

enum class ConnectStatus { connected, in_progress, failed };

class Socket {
public:
    enum class Kind { tcp, udp };

    Socket() = default;
    Socket(Socket&& other) noexcept = default;
    Socket& operator=(Socket&& other) noexcept = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A fresh non-blocking socket; invalid when the system refuses.
    static Socket open(Kind kind);
    // A non-blocking Unix stream socket listening at `path`; a stale socket
    // file there is replaced. Invalid when it cannot be had.
    // `owner_only`: the socket file is made readable and writable by its owner alone.
    static Socket listen_local(const std::string& path, int backlog, bool owner_only = false);
    // A non-blocking Unix stream socket connected to `path`; invalid when
    // nobody listens there (or the file's mode or the listener's queue refuses).
    static Socket connect_local(const std::string& path);

    bool valid() const { return fd_.valid(); }
    int handle() const { return fd_.get(); }  // for the event loop only
    void close();

    bool set_reuse_address();
    bool set_broadcast();
    bool set_no_delay();
    bool bind(Endpoint local);
    bool listen(int backlog);
    // The accepted connection, non-blocking; invalid when none is waiting.
    Socket accept(Endpoint* peer = nullptr);
    // TCP: starts the connection. UDP: fixes the default destination, after
    // which only that peer's datagrams arrive.
    ConnectStatus connect(Endpoint remote);
    // The outcome of a connect in progress: 0, or the system's error number.
    int pending_error() const;

    IoResult send(ByteSpan bytes);
    IoResult receive(MutableByteSpan buffer);
    // UDP: the size of the next waiting datagram, whole, without taking it.
    IoResult next_datagram_size();
    IoResult send_to(ByteSpan bytes, Endpoint remote);
    IoResult receive_from(MutableByteSpan buffer, Endpoint& from);

    // Unix sockets: the user id of the process at the other end, when known.
    std::optional<uint32_t> peer_uid() const;

    Endpoint local_endpoint() const;
    Endpoint remote_endpoint() const;

private:
    Socket(int fd, bool stream) : fd_(fd), stream_(stream) {}
    vexa::UniqueFd fd_;
    bool stream_ = false;
};

}  // namespace vexa::net
