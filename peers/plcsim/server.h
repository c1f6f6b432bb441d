// TCP on loopback: each request and each reply a 16-bit little-endian length
// followed by the payload.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controller.h"

namespace plcsim {

// "127.0.0.1:5000" or "localhost:0"; only loopback addresses are accepted.
bool ParseListen(const std::string& text, uint32_t& addr, uint16_t& port, std::string& error);

class Server {
public:
    Server(Controller& controller, uint32_t delayMs) : controller_(controller), delayMs_(delayMs) {}
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Listen(uint32_t addr, uint16_t port, std::string& error);
    uint16_t port() const { return port_; }

    // Serves until `onSignal` (called with each signal that `signalFd`
    // delivers) returns false. `signalFd` may be -1.
    void Run(int signalFd, const std::function<bool(int)>& onSignal);

private:
    struct Client {
        int fd = -1;
        vexa::Bytes in;
        vexa::Bytes out;
        vexa::Bytes held;   // a reply waiting for its delay
        uint32_t due = 0;
        bool holding = false;
    };
    void Accept();
    bool Receive(Client& c);  // false: close
    bool Process(Client& c);  // false: close
    bool Flush(Client& c);    // false: close
    void Close(Client& c);

    Controller& controller_;
    uint32_t delayMs_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::vector<Client> clients_;
};

}  // namespace plcsim
