// Pieces the port backends share.
#pragma once

#include <cstddef>
#include <memory>

#include "vexa/bus_attach.hpp"
#include "vexa/serial.hpp"

namespace vexa::serial {

// Transfers with the time-outs' waits, made of the port's read_now and
// write_now and waiting on its wait_handle.
bool timed_read(Port& port, const Timeouts& t, MutableByteSpan buf, std::size_t& got);
bool timed_write(Port& port, const Timeouts& t, ByteSpan data, std::size_t& put);

// A panel-side bus port `tty` whose pair the bus handed over: reads and writes
// the user side's master directly, and goes back to `tty` when the bus takes
// the pair back.
std::unique_ptr<Port> attached_port(std::unique_ptr<Port> tty, Attach attach);

}  // namespace vexa::serial
