/*
 * Turns a trace point into the 16-byte record head that precedes each traced payload, and maps
 * points onto the pcapng interfaces, names, descriptions and packet directions the tracer writes.
 * The head holds the head version, kind, direction and recorder as single bytes, then the panel
 * and host addresses as big-endian 32-bit values and the panel and host ports as big-endian 16-bit
 * values. InterfaceOf groups points into interface keys, and the name and description functions
 * turn each key into text.
 */
#include "linkrelay/trace/trace_record.hpp"

#include "vexa/format.hpp"

namespace linkrelay {
namespace {

std::string Dotted(uint32_t a)
{
    // Most significant byte first: 0x7F000002 prints as 127.0.0.2.
    return vexa::format("%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

}  // namespace

std::size_t WriteTraceHead(vexa::MutableByteSpan out, const TracePoint& point, TraceRecorder recorder)
{
    vexa::ByteWriter w(out);
    w.u8(kTraceHeadVersion)
        .u8(static_cast<uint8_t>(point.kind))
        .u8(static_cast<uint8_t>(point.direction))
        .u8(static_cast<uint8_t>(recorder))
        .be32(point.panel_address)
        .be32(point.host_address)
        .be16(point.panel_port)
        .be16(point.host_port);
    // A span shorter than the head makes the writer fail, and the result is 0 rather than a
    // partial length.
    return w.ok() ? w.size() : 0;
}

TraceInterface InterfaceOf(const TracePoint& point)
{
    switch (point.kind) {
    case TraceKind::datagram:
    // Command lines and pass-through datagrams to the same panel share one interface, keyed by the
    // panel address.
    case TraceKind::command: return {TraceKind::datagram, point.panel_address};
    case TraceKind::usb: return {TraceKind::usb, 0};
    case TraceKind::serial: return {TraceKind::serial, point.host_port};
    case TraceKind::note: break;
    }
    // Notes, and any kind value outside the cases above, fall to the single note interface.
    return {TraceKind::note, 0};
}

std::string InterfaceName(const TraceInterface& itf)
{
    switch (itf.group) {
    case TraceKind::datagram:
    case TraceKind::command: return "eth " + Dotted(itf.value);
    case TraceKind::usb: return "usb";
    case TraceKind::serial: return vexa::format("COM%u", itf.value);
    case TraceKind::note: break;
    }
    return "trace";
}

std::string InterfaceDescription(const TraceInterface& itf)
{
    switch (itf.group) {
    case TraceKind::datagram:
    case TraceKind::command:
        return "Ethernet link to panel " + Dotted(itf.value) + ": command exchange and pass-through datagrams";
    case TraceKind::usb: return "USB link to the panel: command exchange and envelopes";
    case TraceKind::serial:
        return vexa::format("relay of COM%u: bytes read from and written to the relay tool's side of its pair",
                            itf.value);
    case TraceKind::note: break;
    }
    return "notes of the trace itself";
}

pcapng::PacketDirection PacketDirectionOf(const TracePoint& point, TraceRecorder recorder)
{
    if (point.kind == TraceKind::note) return pcapng::PacketDirection::unknown;
    // Serial bytes toward the panel are read from the port: inbound for the relay tool.
    bool toward_recorder = point.direction == TraceDirection::from_panel;
    if (point.kind == TraceKind::serial) toward_recorder = !toward_recorder;
    if (recorder == TraceRecorder::panel) toward_recorder = !toward_recorder;
    return toward_recorder ? pcapng::PacketDirection::inbound : pcapng::PacketDirection::outbound;
}

}  // namespace linkrelay
