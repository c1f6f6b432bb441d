// What the links, the engines and the panel stand-in tell a traffic trace:
// one call per unit of bytes as it crossed a link or a virtual COM port.
// Header only, so the code that reports pulls in no threads or files.
#pragma once

#include <cstdint>

#include "vexa/bytes.hpp"

namespace linkrelay {

enum class TraceKind : uint8_t {
    note = 0,      // a remark of the trace itself (dropped records, the end)
    datagram = 1,  // pass-through frames in one UDP datagram
    command = 2,   // command exchange bytes on the TCP command connection
    usb = 3,       // one write to or read from the USB pipes: an envelope or command lines
    serial = 4,    // bytes read from or written to a virtual COM port
};

// Serial bytes read from the port travel toward the panel; bytes written to
// it came from the panel.
enum class TraceDirection : uint8_t { to_panel = 1, from_panel = 2 };

// Who wrote the trace; it decides which direction is inbound.
enum class TraceRecorder : uint8_t { relay = 1, panel = 2 };

struct TracePoint {
    TraceKind kind = TraceKind::note;
    TraceDirection direction = TraceDirection::to_panel;
    uint32_t panel_address = 0;  // IPv4, first dotted part in the top byte; 0 for USB and serial
    uint32_t host_address = 0;   // the relay tool's side of an Ethernet link, 0 when unknown
    uint16_t panel_port = 0;     // the panel's data or command port; serial: the port the relay tool opened
    uint16_t host_port = 0;      // the relay tool's local port; serial: the setting's COM number
};

// `com` is the setting's (user-side) port, `opened` the partner port the relay reads and writes.
inline TracePoint SerialTracePoint(uint8_t com, TraceDirection direction, uint8_t opened = 0)
{
    return {TraceKind::serial, direction, 0, 0, opened, com};
}

inline TracePoint UsbTracePoint(TraceDirection direction) { return {TraceKind::usb, direction, 0, 0, 0, 0}; }

// Called on the thread that moved the bytes; must return at once.
class TraceHook {
public:
    virtual ~TraceHook() = default;
    virtual void Record(const TracePoint& point, vexa::ByteSpan bytes) noexcept = 0;
};

// Records only when a hook is set: the call sites stay one line.
inline void Trace(TraceHook* hook, const TracePoint& point, vexa::ByteSpan bytes) noexcept
{
    if (hook) hook->Record(point, bytes);
}

}  // namespace linkrelay
