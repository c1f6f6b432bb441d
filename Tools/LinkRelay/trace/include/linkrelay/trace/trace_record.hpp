// One trace record as stored in the capture: a 16-byte head that says what
// the bytes are and where they went, then the bytes. The head is big-endian
// (network order); the bytes keep the panel formats' own little-endian fields.
//
//   0  version (1)          1  kind            2  direction     3  recorder
//   4  panel IPv4 address   8  host IPv4 address
//  12  panel port (serial: the port the relay tool opened)
//  14  host port (serial: the setting's COM number)
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

#include "linkrelay/trace/pcapng.hpp"
#include "linkrelay/trace/trace_hook.hpp"

namespace linkrelay {

inline constexpr std::size_t kTraceHeadSize = 16;
inline constexpr uint8_t kTraceHeadVersion = 1;

// Returns kTraceHeadSize, or 0 when `out` is shorter.
std::size_t WriteTraceHead(vexa::MutableByteSpan out, const TracePoint& point, TraceRecorder recorder);

// Which capture interface a record belongs to: one per panel on Ethernet,
// one for USB, one per virtual COM port, one for the trace's own notes.
struct TraceInterface {
    TraceKind group = TraceKind::note;  // datagrams and command lines share the panel's interface
    uint32_t value = 0;                 // the panel address or the COM number
    auto operator<=>(const TraceInterface&) const = default;
};

TraceInterface InterfaceOf(const TracePoint& point);
std::string InterfaceName(const TraceInterface& itf);         // "eth 127.0.0.2", "usb", "COM5", "trace"
std::string InterfaceDescription(const TraceInterface& itf);  // a sentence for the capture's interface list

// Inbound is what reached the program that recorded it.
pcapng::PacketDirection PacketDirectionOf(const TracePoint& point, TraceRecorder recorder);

}  // namespace linkrelay
