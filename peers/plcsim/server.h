// TCP on loopback: each request and each reply a 16-bit little-endian length
// followed by the payload.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "controller.h"
#include "vexa/net/event_loop.hpp"
#include "vexa/net/signals.hpp"
#include "vexa/net/socket.hpp"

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

    // Serves until `onSignal` (called with each signal that `signals`
    // delivers) returns false, or the wait fails.
    void Run(vexa::net::SignalQueue& signals, const std::function<bool(int)>& onSignal);

private:
    struct Client {
        vexa::net::Socket socket;
        vexa::Bytes in;
        vexa::Bytes out;
        vexa::Bytes held;  // a reply waiting for its delay
        vexa::net::EventLoop::TimerId holding = 0;
    };
    void Accept();
    void Serve(int handle, bool readable);
    bool Receive(Client& c);  // false: close
    bool Process(Client& c);  // false: close
    bool Flush(Client& c);    // false: close
    void Close(int handle);

    Controller& controller_;
    uint32_t delayMs_;
    vexa::net::EventLoop loop_;
    vexa::net::Socket listener_;
    uint16_t port_ = 0;
    std::map<int, Client> clients_;  // by handle
    bool stop_ = false;
};

}  // namespace plcsim
