/*
 * Carries the attach exchange with the virtual COM bus over its Unix stream socket under the
 * machine root. A port asks with one line, "attach COM<n>", and the bus answers either "ok" with
 * the pty master sent beside it as an SCM_RIGHTS descriptor, or "refused: <why>". connect_bus
 * opens the connection with send and receive time-outs. attach_request_port parses a request line,
 * grant_attach and refuse_attach answer it, and request_attach makes the asker's whole round trip.
 * FdMessage gives sendmsg and recvmsg room for exactly one descriptor.
 */
#include "vexa/bus_attach.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "vexa/machine_root.hpp"

namespace vexa::serial {

std::filesystem::path bus_socket() { return machine_root() / "run" / "vcpbus.sock"; }

vexa::UniqueFd connect_bus(int timeout_ms)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = bus_socket().string();
    // A path that would not fit with its terminating zero is refused rather than cut short;
    // sun_path stays zero-filled from addr{}, so the copy needs no terminator of its own.
    if (path.size() >= sizeof addr.sun_path) return {};
    path.copy(addr.sun_path, path.size());
    vexa::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return {};
    // Splits the time-out into seconds and microseconds: 1000 ms gives {1, 0} and 1500 ms gives
    // {1, 500000}. These bound each blocking send and receive on the socket.
    const timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    return s;
}

unsigned attach_request_port(std::string_view line)
{
    constexpr std::string_view kRequest = "attach COM";
    // Takes only one to three characters after the prefix, and each must be a digit. "attach COM7"
    // gives 7, while "attach COM", "attach COM1234" and "attach COMx" give 0, so 0 means no valid
    // request; "attach COM999" passes here but also gives 0 at the range check.
    if (line.size() <= kRequest.size() || line.size() > kRequest.size() + 3 || line.substr(0, kRequest.size()) != kRequest)
        return 0;
    unsigned n = 0;
    for (char c : line.substr(kRequest.size())) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n <= 255 ? n : 0;
}

namespace {

// One message of `iov` with room for one descriptor beside it.
struct FdMessage {
    // Aligned as cmsghdr so that CMSG_FIRSTHDR and CMSG_DATA can work on it in place, and zeroed
    // so no stale bytes travel in the header's padding.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};

    explicit FdMessage(iovec& iov)
    {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
};

}  // namespace

bool grant_attach(int connection, int master)
{
    char text[] = "ok\n";
    // Three bytes, leaving out the array's terminating zero. The descriptor rides on these bytes,
    // so the grant counts only when all three go out in the one sendmsg.
    iovec iov{text, 3};
    FdMessage m(iov);
    msghdr& msg = m.msg;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &master, sizeof master);
    ssize_t n;
    // MSG_NOSIGNAL turns an asker that has gone into an error return instead of SIGPIPE, and an
    // interrupted send is retried.
    do n = ::sendmsg(connection, &msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == 3;
}

void refuse_attach(int connection, std::string_view why)
{
    // The refusal is sent best effort, without waiting: a failed or partial send is ignored, so a
    // full or closing connection never holds the bus up.
    std::string text = "refused: ";
    text += why;
    text += '\n';
    ::send(connection, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

Attach request_attach(unsigned com, std::string* answer)
{
    Attach a;
    // With a one-second time-out, a bus that accepts the connection but never answers stalls the
    // opener for at most about that long per receive.
    a.control = connect_bus(1000);
    if (!a.control.valid()) return {};
    // A bus that refuses closes at once: no SIGPIPE for the asker.
    const std::string request = "attach COM" + std::to_string(com) + "\n";
    if (::send(a.control.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return {};
    // The answer is one short line; the descriptor travels with its first byte.
    std::string line;
    // Reads until a newline arrives, the peer closes, or 256 bytes are in. If more than one
    // descriptor comes, each later one replaces the earlier one through reset.
    while (line.find('\n') == std::string::npos && line.size() < 256) {
        char buf[256];
        iovec iov{buf, sizeof buf};
        FdMessage m(iov);
        msghdr& msg = m.msg;
        // MSG_CMSG_CLOEXEC marks the received master close-on-exec as it arrives.
        const ssize_t n = ::recvmsg(a.control.get(), &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
                a.master.reset(fd);
            }
        line.append(buf, static_cast<std::size_t>(n));
    }
    // Bytes after the line are the bus's word that the user side has a client,
    // which the caller learns from the master itself.
    line = line.substr(0, line.find('\n'));
    if (answer != nullptr) *answer = line;
    // The attach needs both the word "ok" and a descriptor. "ok" without a master, or a master
    // that came with any other answer, both yield an empty Attach.
    if (line != "ok" || !a.master.valid()) return {};
    return a;
}

}  // namespace vexa::serial
