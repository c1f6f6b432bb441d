/*
 * Builds the frames a panel sends as owned byte vectors: each payload is assembled with a
 * ByteBuilder, then wrapped by MakeFrame.
 */
#include "linkrelay/protocol/panel_frames.hpp"

#include "linkrelay/protocol/frame_parser.hpp"

namespace linkrelay {

vexa::Bytes MakeFrame(char letter, ByteSpan payload)
{
    // The buffer is sized exactly for head and payload, so BuildFrame fails only when the payload
    // exceeds 65535 bytes, and then an empty vector comes back.
    vexa::Bytes out(kFrameHead + payload.size());
    if (BuildFrame(out, letter, payload) == 0) return {};
    return out;
}

vexa::Bytes MakePoll(uint8_t value)
{
    const vexa::Bytes payload{std::byte{value}};
    return MakeFrame(kPoll, payload);
}

vexa::Bytes MakeStatusAnswer(char letter, uint16_t status, uint8_t driver, uint8_t node)
{
    vexa::ByteBuilder b;
    b.le16(status).u8(driver).u8(node);
    return MakeFrame(letter, b.bytes());
}

vexa::Bytes MakeDriverList(uint16_t status, const std::vector<ListEntry>& drivers)
{
    vexa::ByteBuilder b;
    // The entry count takes one byte, cast from the list size.
    b.le16(status).u8(static_cast<uint8_t>(drivers.size()));
    EncodeEntries(drivers, b);
    return MakeFrame(kDriverList, b.bytes());
}

vexa::Bytes MakeNodeList(uint16_t status, uint8_t driver, const std::vector<ListEntry>& nodes)
{
    vexa::ByteBuilder b;
    b.le16(status).u8(driver).u8(static_cast<uint8_t>(nodes.size()));
    EncodeEntries(nodes, b);
    return MakeFrame(kNodeList, b.bytes());
}

vexa::Bytes MakeDataFromNode(uint8_t driver, uint8_t node, ByteSpan data)
{
    vexa::ByteBuilder b;
    b.u8(driver).u8(node).put(data);
    return MakeFrame(kDataFromNode, b.bytes());
}

}  // namespace linkrelay
