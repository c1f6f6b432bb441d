/*
 * Wraps one serial port from a port service for the relay. open() obtains the port, purges it,
 * sets read time-outs that never block long and clears any break, then calls configure().
 * configure() writes the ComLine codes and fixed control settings into the port's own settings,
 * then sets write time-outs scaled to the line speed. Every read and write first zeroes its count
 * and fails at once without a port, and a failed write clears the port's error state.
 * write_timeout_ms repeats the sum configure gives the port, so an owner that waits on its ports
 * itself can use the same limit.
 */
#include "linkrelay/virtual_com_port.hpp"

namespace linkrelay {

using vexa::serial::kMaxDword;
using vexa::serial::LineControl;
using vexa::serial::LineSettings;
using vexa::serial::Parity;
using vexa::serial::StopBits;
using vexa::serial::Timeouts;

namespace {

// What a write may take beyond its per-byte share; write_timeout_ms gives the same sum.
constexpr uint32_t kWriteTotalConstantMs = 1000;

// Reads return at once with what is buffered, or wait 1 ms for the first byte.
Timeouts quick_reads()
{
    Timeouts t;
    t.read_interval = kMaxDword;
    t.read_total_multiplier = kMaxDword;
    t.read_total_constant = 1;
    return t;
}

}  // namespace

// Only exact speeds are listed: 9600 gives 2 ms per byte, while 19200, 115200 or an unlisted speed
// such as 100 all get 1.
uint32_t write_multiplier_for(uint32_t baud)
{
    switch (baud) {
    case 300: return 40;
    case 600: return 20;
    case 1200: return 10;
    case 2400: return 5;
    case 4800: return 3;
    case 9600: return 2;
    default: return 1;
    }
}

bool VirtualComPort::open()
{
    // A port held elsewhere or a missing number gives null here, and then there is nothing to
    // undo.
    port_ = ports_.open(line_.port_number);
    if (!port_) return false;
    // The first set_timeouts leaves the write fields at zero, and configure later replaces them
    // with the write limits; the || chain stops at the first step that fails.
    if (!port_->purge() || !port_->set_timeouts(quick_reads()) || !port_->clear_break() || !configure()) {
        close();
        return false;
    }
    return true;
}

bool VirtualComPort::configure()
{
    if (!port_) return false;
    LineSettings s;
    // Starting from the port's current settings lets every field not set below keep its value.
    if (!port_->get_settings(s)) return false;
    // The code is widened before scaling, so 1152 becomes 115200.
    s.baud_rate = uint32_t{line_.baud_100} * 100;
    s.byte_size = line_.data_bits;
    switch (line_.parity_code) {
    case 0: s.parity = Parity::None; break;
    case 1: s.parity = Parity::Odd; break;
    case 2: s.parity = Parity::Even; break;
    // An unknown code fails before set_settings, so the port keeps its old settings, and open()
    // then closes it.
    default: return false;
    }
    switch (line_.stop_bit_code) {
    case 0: s.stop_bits = StopBits::One; break;
    case 1: s.stop_bits = StopBits::OneAndHalf; break;
    case 2: s.stop_bits = StopBits::Two; break;
    default: return false;
    }
    s.binary = true;
    s.parity_check = true;
    s.cts_flow = false;
    s.dsr_flow = false;
    s.dsr_sensitivity = false;
    s.xon_xoff_out = false;
    s.xon_xoff_in = false;
    s.error_char = false;
    s.null_strip = false;
    s.abort_on_error = false;
    s.tx_continue_on_xoff = false;
    s.dtr = LineControl::Enable;
    s.rts = LineControl::Enable;
    s.xon_char = 0x11;
    s.xoff_char = 0x13;
    s.xon_limit = 10;
    s.xoff_limit = 10;
    s.eof_char = 0xFF;
    if (!port_->set_settings(s)) return false;

    Timeouts t = quick_reads();
    t.write_total_constant = kWriteTotalConstantMs;
    // At 115200 baud this is 1, so a 500-byte write may take 1 * 500 + 1000 = 1500 ms in all.
    t.write_total_multiplier = write_multiplier_for(s.baud_rate);
    return port_->set_timeouts(t);
}

bool VirtualComPort::read(vexa::MutableByteSpan buffer, std::size_t& count)
{
    count = 0;
    if (!port_) return false;
    return port_->read(buffer, count);
}

bool VirtualComPort::write(vexa::ByteSpan data, std::size_t& written)
{
    written = 0;
    if (!port_) return false;
    if (!port_->write(data, written)) {
        // The error state is cleared before the failure is reported; read and read_now leave it as
        // it is.
        port_->clear_errors();
        return false;
    }
    return true;
}

bool VirtualComPort::read_now(vexa::MutableByteSpan buffer, std::size_t& count)
{
    count = 0;
    if (!port_) return false;
    return port_->read_now(buffer, count);
}

bool VirtualComPort::write_now(vexa::ByteSpan data, std::size_t& written)
{
    written = 0;
    if (!port_) return false;
    if (!port_->write_now(data, written)) {
        port_->clear_errors();
        return false;
    }
    return true;
}

uint32_t VirtualComPort::write_timeout_ms(std::size_t count) const
{
    // The sum is computed in 64 bits and capped at the largest 32-bit value; at 9600 baud, 100
    // bytes give 2 * 100 + 1000 = 1200 ms.
    const uint64_t per_byte = write_multiplier_for(uint32_t{line_.baud_100} * 100);
    const uint64_t total = per_byte * count + kWriteTotalConstantMs;
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

}  // namespace linkrelay
