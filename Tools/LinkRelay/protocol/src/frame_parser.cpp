/*
 * ParseFrames walks a buffer with WalkFrames, and Dispatch turns each frame, by its letter, into
 * one FrameHandler call once the payload has the expected shape. A payload of the wrong shape is
 * dropped without a call. The list answers decode their entries with DecodeEntries, and
 * EncodeEntries writes the same entry layout for frames built on the panel side.
 */
#include "linkrelay/protocol/frame_parser.hpp"

#include <algorithm>

namespace linkrelay {
namespace {

void HandleStatusAnswer(char letter, ByteSpan payload, FrameHandler& h)
{
    // Exactly four bytes: status (little-endian), driver, node; any other length calls nothing.
    if (payload.size() != 4) return;
    vexa::ByteReader r(payload);
    const uint16_t status = r.le16();
    const uint8_t driver = r.u8();
    const uint8_t node = r.u8();
    if (letter == kConnectResult)
        h.OnConnectResult(status, driver, node);
    else
        h.OnDisconnectResult(status, driver, node);
}

void HandleDriverList(ByteSpan payload, FrameHandler& h)
{
    vexa::ByteReader r(payload);
    const uint16_t status = r.le16();
    const uint8_t count = r.u8();
    // A nonzero status or an empty list calls nothing; r.ok() also stops a payload shorter than
    // its head.
    if (!r.ok() || status != 0 || count == 0) return;
    std::vector<ListEntry> drivers;
    // The result is not checked: entries decoded before one that runs short are still delivered,
    // so count 3 with bytes for two gives two.
    DecodeEntries(r.rest(), count, drivers);
    if (!drivers.empty()) h.OnDriverList(drivers);
}

void HandleNodeList(ByteSpan payload, FrameHandler& h)
{
    vexa::ByteReader r(payload);
    const uint16_t status = r.le16();
    const uint8_t driver = r.u8();
    const uint8_t count = r.u8();
    if (!r.ok() || status != 0 || count == 0) return;
    std::vector<ListEntry> nodes;
    DecodeEntries(r.rest(), count, nodes);
    if (!nodes.empty()) h.OnNodeList(driver, nodes);
}

void Dispatch(char letter, ByteSpan payload, FrameHandler& h)
{
    switch (letter) {
    case kPoll:
        // Only the first byte is echoed; a poll without one has nothing to echo.
        if (!payload.empty()) h.OnPoll(std::to_integer<uint8_t>(payload[0]));
        break;
    case kConnectResult:
    case kDisconnectResult:
        HandleStatusAnswer(letter, payload, h);
        break;
    case kDriverList:
        HandleDriverList(payload, h);
        break;
    case kNodeList:
        HandleNodeList(payload, h);
        break;
    case kDataFromNode:
        // Needs driver, node and at least one data byte, which keeps the promise of never calling
        // OnData with empty data.
        if (payload.size() > 2)
            h.OnData(std::to_integer<uint8_t>(payload[0]), std::to_integer<uint8_t>(payload[1]),
                     payload.subspan(2));
        break;
    default:
        break;  // unknown letters are skipped whole
    }
}

}  // namespace

std::size_t ParseFrames(ByteSpan bytes, FrameHandler& handler)
{
    return WalkFrames(bytes, [&](char letter, ByteSpan payload) { Dispatch(letter, payload, handler); });
}

bool DecodeEntries(ByteSpan bytes, std::size_t count, std::vector<ListEntry>& out)
{
    vexa::ByteReader r(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t id = r.u8();
        const uint8_t units = r.u8();
        const ByteSpan name = r.take(std::size_t{units} * 2);
        // Checked once the id, length and name have been read, so an entry that runs short is not
        // added.
        if (!r.ok()) return false;
        ListEntry e;
        e.id = id;
        e.name.reserve(units);
        for (std::size_t u = 0; u < units; ++u) {
            uint16_t unit = 0;
            vexa::load_le16(name, u * 2, unit);
            e.name.push_back(static_cast<char16_t>(unit));
        }
        // Entries are appended; out is not cleared first.
        out.push_back(std::move(e));
    }
    return true;
}

void EncodeEntries(const std::vector<ListEntry>& entries, vexa::ByteBuilder& out)
{
    for (const ListEntry& e : entries) {
        // The length byte and the units written stay in step when a name is cut.
        const std::size_t units = std::min<std::size_t>(e.name.size(), 255);
        out.u8(e.id).u8(static_cast<uint8_t>(units));
        for (std::size_t u = 0; u < units; ++u) out.le16(static_cast<uint16_t>(e.name[u]));
    }
}

}  // namespace linkrelay
