// What stands behind a node: an echo, a TCP peer or a serial device.
#pragma once

#include <functional>
#include <memory>

#include "config.hpp"
#include "vexa/bytes.hpp"
#include "vexa/net/event_loop.hpp"

namespace panelsim {

class Backend {
public:
    virtual ~Backend() = default;
    // Takes bytes the relay sent to the node; false when the node is gone.
    virtual bool Write(vexa::ByteSpan bytes) = 0;
};

// Called with bytes the node sends back.
using Deliver = std::function<void(vexa::ByteSpan)>;

class BackendFactory {
public:
    virtual ~BackendFactory() = default;
    // Null when the backend cannot be opened.
    virtual std::unique_ptr<Backend> Open(const NodeConfig& node, Deliver deliver) = 0;
};

// Backends whose handles the given loop watches.
class LoopBackends final : public BackendFactory {
public:
    explicit LoopBackends(vexa::net::EventLoop& loop) : loop_(loop) {}
    std::unique_ptr<Backend> Open(const NodeConfig& node, Deliver deliver) override;

private:
    vexa::net::EventLoop& loop_;
};

std::unique_ptr<Backend> OpenEcho(Deliver deliver);
std::unique_ptr<Backend> OpenTcp(vexa::net::EventLoop& loop, vexa::net::Endpoint peer, Deliver deliver);
std::unique_ptr<Backend> OpenSerial(vexa::net::EventLoop& loop, const std::string& device, uint32_t baud,
                                    Deliver deliver);

}  // namespace panelsim
