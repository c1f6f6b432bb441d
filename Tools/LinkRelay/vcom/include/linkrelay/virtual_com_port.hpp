// The panel-side port of a virtual COM port pair, owned by one relay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vexa/bytes.hpp"
#include "vexa/serial.hpp"

namespace linkrelay {

// Line settings as the relay stores them; codes index the tables of configure().
struct ComLine {
    uint16_t baud_100 = 1152;  // 115200 baud
    uint8_t port_number = 1;   // the n of COMn
    uint8_t parity_code = 1;   // 0 none, 1 odd, 2 even
    uint8_t data_bits = 8;
    uint8_t stop_bit_code = 0;  // 0 one, 1 one and a half, 2 two
};

// Write time-out per byte for a line speed: slow lines get longer.
uint32_t write_multiplier_for(uint32_t baud);

// Used by the engine thread that owns it only; no lock.
class VirtualComPort {
public:
    explicit VirtualComPort(vexa::serial::PortService& ports = vexa::serial::system_ports()) : ports_(ports) {}
    ~VirtualComPort() = default;
    VirtualComPort(const VirtualComPort&) = delete;
    VirtualComPort& operator=(const VirtualComPort&) = delete;

    ComLine& line() { return line_; }
    const ComLine& line() const { return line_; }

    bool is_open() const { return port_ != nullptr; }
    // Opens "COM<port_number>" not shared and configures it; on any failure the
    // port is closed again.
    bool open();
    // Applies the line settings and the time-outs to the open port.
    bool configure();
    // Returns at once with what is buffered, or waits about 1 ms for the first byte.
    bool read(vexa::MutableByteSpan buffer, std::size_t& count);
    // True when the port took the write; `written` may be short when the reader
    // stalls past the time-out.
    bool write(vexa::ByteSpan data, std::size_t& written);
    void close() { port_.reset(); }

    // For an owner that waits on its ports itself: the handle to wait on (-1
    // when closed or not waitable), reads and writes that never wait, and the
    // time-out a blocking write of `count` bytes would have.
    int wait_handle() const { return port_ ? port_->wait_handle() : -1; }
    bool read_now(vexa::MutableByteSpan buffer, std::size_t& count);
    bool write_now(vexa::ByteSpan data, std::size_t& written);
    uint32_t write_timeout_ms(std::size_t count) const;

private:
    vexa::serial::PortService& ports_;
    std::unique_ptr<vexa::serial::Port> port_;
    ComLine line_;
};

}  // namespace linkrelay
