#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vexa/clock.hpp"

namespace plcsim {
namespace {

constexpr std::size_t kMaxBuffered = 64 * 1024;

}  // namespace

bool ParseListen(const std::string& text, uint32_t& addr, uint16_t& port, std::string& error)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = "expected HOST:PORT, got \"" + text + "\"";
        return false;
    }
    std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    if (host == "localhost") host = "127.0.0.1";
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) != 1) {
        error = "not an IPv4 address: \"" + host + "\"";
        return false;
    }
    addr = ntohl(a.s_addr);
    if ((addr >> 24) != 127) {
        error = "refusing to listen on " + host + ": only loopback addresses (127.0.0.0/8) are served";
        return false;
    }
    char* end = nullptr;
    const unsigned long p = std::strtoul(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || p > 65535) {
        error = "not a port number: \"" + portText + "\"";
        return false;
    }
    port = static_cast<uint16_t>(p);
    return true;
}

Server::~Server()
{
    for (auto& c : clients_) Close(c);
    if (listenFd_ >= 0) ::close(listenFd_);
}

bool Server::Listen(uint32_t addr, uint16_t port, std::string& error)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listenFd_, 8) != 0) {
        error = std::string("bind/listen: ") + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof sa;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    return true;
}

void Server::Accept()
{
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        Client c;
        c.fd = fd;
        clients_.push_back(std::move(c));
    }
}

void Server::Close(Client& c)
{
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
}

bool Server::Receive(Client& c)
{
    std::byte buf[4096];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.insert(c.in.end(), buf, buf + n);
            if (c.in.size() > kMaxBuffered) {
                std::fprintf(stderr, "plcsim: client sends faster than it reads answers; closing it\n");
                return false;
            }
            continue;
        }
        if (n == 0) return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

bool Server::Process(Client& c)
{
    // One request at a time: a held reply keeps the next request waiting.
    while (!c.holding && c.in.size() >= 2) {
        uint16_t len = 0;
        vexa::load_le16(c.in, 0, len);
        if (len == 0 || len > kMaxRequest) {
            std::fprintf(stderr, "plcsim: request length %u out of range; closing the connection\n", len);
            return false;
        }
        if (c.in.size() < 2u + len) break;
        const vexa::Bytes request(c.in.begin() + 2, c.in.begin() + 2 + len);
        c.in.erase(c.in.begin(), c.in.begin() + 2 + len);
        Outcome o = controller_.Handle(request);
        if (o.kind == Outcome::Drop) return false;
        if (o.kind == Outcome::Silent) continue;
        vexa::ByteBuilder frame;
        frame.le16(static_cast<uint16_t>(o.reply.size())).put(o.reply);
        if (delayMs_ > 0 && o.slow) {
            c.held = frame.take();
            c.due = vexa::tick_ms() + delayMs_;
            c.holding = true;
        } else {
            const auto& f = frame.bytes();
            c.out.insert(c.out.end(), f.begin(), f.end());
        }
    }
    return true;
}

bool Server::Flush(Client& c)
{
    while (!c.out.empty()) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(c.out.begin(), c.out.begin() + n);
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
}

void Server::Run(int signalFd, const std::function<bool(int)>& onSignal)
{
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({listenFd_, POLLIN, 0});
        if (signalFd >= 0) fds.push_back({signalFd, POLLIN, 0});
        const std::size_t first = fds.size();
        int timeout = -1;
        const uint32_t now = vexa::tick_ms();
        for (auto& c : clients_) {
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
            if (c.holding) {
                const auto wait = static_cast<int32_t>(c.due - now);
                const int ms = wait < 0 ? 0 : wait;
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
        }
        const int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR) return;

        if (signalFd >= 0 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo si{};
            if (::read(signalFd, &si, sizeof si) == static_cast<ssize_t>(sizeof si) &&
                !onSignal(static_cast<int>(si.ssi_signo)))
                return;
        }
        const uint32_t after = vexa::tick_ms();
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            Client& c = clients_[i];
            const short ev = fds[first + i].revents;
            bool ok = true;
            if (ev & (POLLIN | POLLHUP | POLLERR)) ok = Receive(c);
            if (ok && c.holding && static_cast<int32_t>(after - c.due) >= 0) {
                c.out.insert(c.out.end(), c.held.begin(), c.held.end());
                c.held.clear();
                c.holding = false;
            }
            if (ok) ok = Process(c);
            if (ok) ok = Flush(c);
            if (!ok) Close(c);
        }
        std::erase_if(clients_, [](const Client& c) { return c.fd < 0; });
        if (fds[0].revents & POLLIN) Accept();
    }
}

}  // namespace plcsim
