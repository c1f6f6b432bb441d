// A controller on loopback for the link's tests: echoes each request with
// one byte added, stays silent, or answers with more than a reply may hold.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plc_link.hpp"
#include "vexa/unique_fd.hpp"

namespace panelhost {

// Serves one loopback client at a time on its own thread; each request and reply is a two-byte
// little-endian length followed by the body, as encodeFrame builds it.
class FakeController {
public:
    enum Mode { Echo, Silent, Oversize };
    explicit FakeController(Mode mode) : mode_(mode)
    {
        fd_.reset(::socket(AF_INET, SOCK_STREAM, 0));
        // sin_port stays 0, so bind takes any free port, and getsockname reads back which one it
        // was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_.get(), 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread starts only once fd_ is listening, since serve accepts on it right away.
        thread_ = std::thread([this] { serve(); });
    }
    // The listening shutdown makes the blocked accept fail, so serve returns; the client shutdown
    // ends a blocked recv, without which join would not return.
    ~FakeController()
    {
        ::shutdown(fd_.get(), SHUT_RDWR);
        const int c = client_.load();
        if (c >= 0)
            ::shutdown(c, SHUT_RDWR);  // the peer may still hold its connection
        fd_.reset();
        thread_.join();
    }
    uint16_t port() const { return port_; }
    int connections() const { return connections_; }

private:
    void serve()
    {
        for (;;) {
            const int c = ::accept(fd_.get(), nullptr, nullptr);
            if (c < 0)
                return;
            ++connections_;
            client_ = c;
            uint8_t head[2];
            // Example: the request {0x14, 0, 7} arrives as 3, 0, 0x14, 0, 7, and Echo answers 4,
            // 0, 0x14, 0, 7, 0xAA; a head of 0, 0 skips the body read and is answered with 0xAA
            // alone.
            while (::recv(c, head, 2, MSG_WAITALL) == 2) {
                std::vector<uint8_t> body(head[0] | (head[1] << 8));
                if (!body.empty() && ::recv(c, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size()))
                    break;
                if (mode_ == Silent)
                    continue;
                // Oversize answers 3001 bytes whatever was asked.
                if (mode_ == Oversize)
                    body.assign(3000, 0x55);
                body.push_back(0xAA);
                const auto frame = encodeFrame(body);
                ::send(c, frame.data(), frame.size(), MSG_NOSIGNAL);
            }
            client_ = -1;
            ::close(c);
        }
    }

    Mode mode_;
    vexa::UniqueFd fd_;
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<int> client_{-1};
    std::thread thread_;
};


}  // namespace panelhost
