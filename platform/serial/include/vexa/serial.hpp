// Serial ports by number ("COM<n>"), with the semantics the relay tool relies on:
// exclusive open, purge, line settings, and read/write time-outs in the
// interval/multiplier/constant form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "vexa/bytes.hpp"

namespace vexa::serial {

inline constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

// Read: with interval and multiplier both kMaxDword and 0 < constant < kMaxDword a
// read returns at once with what is buffered, else waits up to `constant` ms for
// the first byte. Interval kMaxDword with multiplier and constant 0 never waits.
// Otherwise the total is multiplier * count + constant (0 and 0: no limit) and the
// interval limits the gap between bytes (0: unused).
// Write: total = multiplier * count + constant; both 0 means no limit. A write
// that runs out of time succeeds with what was taken.
struct Timeouts {
    uint32_t read_interval = 0;
    uint32_t read_total_multiplier = 0;
    uint32_t read_total_constant = 0;
    uint32_t write_total_multiplier = 0;
    uint32_t write_total_constant = 0;
};

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OneAndHalf, Two };
enum class LineControl : uint8_t { Disable, Enable, Handshake, Toggle };

// The device control block of a port.
struct LineSettings {
    uint32_t baud_rate = 9600;
    uint8_t byte_size = 8;
    Parity parity = Parity::None;
    StopBits stop_bits = StopBits::One;
    bool binary = true;
    bool parity_check = false;
    bool cts_flow = false;
    bool dsr_flow = false;
    bool dsr_sensitivity = false;
    bool xon_xoff_out = false;
    bool xon_xoff_in = false;
    bool error_char = false;
    bool null_strip = false;
    bool abort_on_error = false;
    bool tx_continue_on_xoff = false;
    LineControl dtr = LineControl::Disable;
    LineControl rts = LineControl::Disable;
    uint8_t xon_char = 0x11;
    uint8_t xoff_char = 0x13;
    uint8_t eof_char = 0;
    uint16_t xon_limit = 0;
    uint16_t xoff_limit = 0;
};

enum class OpenError : uint8_t { None, NoDevice, InUse, Denied, Failed };

// One open port; closing is destruction. Not shared between threads.
class Port {
public:
    virtual ~Port() = default;
    // Discards what waits in both directions.
    virtual bool purge() = 0;
    virtual bool clear_break() = 0;
    virtual bool get_settings(LineSettings& out) = 0;
    // Refuses values the device cannot take (a pty takes no parity or modem lines;
    // those are passed over there).
    virtual bool set_settings(const LineSettings& s) = 0;
    virtual bool set_timeouts(const Timeouts& t) = 0;
    // True with got == 0 when nothing came within the time-out; false when the
    // device failed or went away.
    virtual bool read(MutableByteSpan buf, std::size_t& got) = 0;
    virtual bool write(ByteSpan data, std::size_t& put) = 0;
    // Clears the error state after a failed transfer.
    virtual void clear_errors() = 0;

    // For owners that wait on many handles at once: the handle to wait on for
    // readable and writable (-1: none), and transfers that never wait, whatever
    // the time-outs say. read_now: true with got == 0 when nothing is buffered;
    // write_now: true with put < data.size() when the device is full. The
    // handle may be another one after a transfer (a port attached to a bus pair
    // waits elsewhere while the user side is closed): ask again after each.
    virtual int wait_handle() const { return -1; }
    virtual bool read_now(MutableByteSpan buf, std::size_t& got) { return read(buf, got); }
    virtual bool write_now(ByteSpan data, std::size_t& put) { return write(data, put); }
};

class PortService {
public:
    virtual ~PortService() = default;
    // Opens "COM<number>" for reading and writing, not shared, existing only.
    // The panel side of a virtual COM bus pair comes attached when the bus hands
    // the pair over (vexa/bus_attach.hpp), else as the pty it is.
    virtual std::unique_ptr<Port> open(unsigned number, OpenError* why = nullptr) = 0;
};

// The ports of this machine: dev/COM<n> under the machine root.
PortService& system_ports();
std::filesystem::path device_path(unsigned number);

// Held (flock) by the virtual COM bus while the pty links it made under dev/ are
// its own. A dev/COM<n> leading into /dev/pts without a holder was left by a bus
// that died, and its pty number may belong to someone else's terminal by now:
// open refuses it.
std::filesystem::path bus_ports_lock();

}  // namespace vexa::serial
