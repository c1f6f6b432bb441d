/*
 * Builds the frames the relay tool sends into a caller's buffer. Every builder but BuildData goes
 * through BuildFrame, which writes the start byte, the letter, a 16-bit length and the payload.
 */
#include "linkrelay/protocol/frames.hpp"

#include <array>

namespace linkrelay {

std::size_t BuildFrame(MutableByteSpan out, char letter, ByteSpan payload)
{
    if (payload.size() > 0xFFFF) return 0;
    vexa::ByteWriter w(out);
    w.u8(0x02).u8(static_cast<uint8_t>(letter)).le16(static_cast<uint16_t>(payload.size())).put(payload);
    // w.ok() is false when out was too short, and the size is then reported as 0.
    return w.ok() ? w.size() : 0;
}

std::size_t BuildDriverListRequest(MutableByteSpan out)
{
    return BuildFrame(out, kDriverListRequest, {});
}

std::size_t BuildNodeListRequest(MutableByteSpan out, uint8_t driver)
{
    const std::array<std::byte, 1> payload{std::byte{driver}};
    return BuildFrame(out, kNodeListRequest, payload);
}

std::size_t BuildConnect(MutableByteSpan out, uint8_t driver, uint8_t node)
{
    const std::array<std::byte, 2> payload{std::byte{driver}, std::byte{node}};
    return BuildFrame(out, kConnect, payload);
}

std::size_t BuildDisconnect(MutableByteSpan out, uint8_t driver, uint8_t node)
{
    const std::array<std::byte, 2> payload{std::byte{driver}, std::byte{node}};
    return BuildFrame(out, kDisconnect, payload);
}

std::size_t BuildData(MutableByteSpan out, uint8_t driver, uint8_t node, ByteSpan data)
{
    // The head is written here rather than through BuildFrame, so the data goes straight into out.
    // The length counts driver and node: 8192 data bytes give length 8194 and an 8198-byte frame.
    if (data.size() > kMaxBatch) return 0;
    vexa::ByteWriter w(out);
    w.u8(0x02).u8(static_cast<uint8_t>(kDataToNode)).le16(static_cast<uint16_t>(data.size() + 2));
    w.u8(driver).u8(node).put(data);
    return w.ok() ? w.size() : 0;
}

std::size_t BuildPollAnswer(MutableByteSpan out, uint8_t value)
{
    const std::array<std::byte, 1> payload{std::byte{value}};
    return BuildFrame(out, kPollAnswer, payload);
}

}  // namespace linkrelay
