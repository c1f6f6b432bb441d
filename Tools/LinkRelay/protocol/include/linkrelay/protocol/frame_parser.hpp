// Walks a received buffer of frames and hands the ones the relay tool
// understands to a handler, applying the format rules of each answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "linkrelay/protocol/frames.hpp"

namespace linkrelay {

class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    virtual void OnPoll(uint8_t value) = 0;
    virtual void OnConnectResult(uint16_t status, uint8_t driver, uint8_t node) = 0;
    virtual void OnDisconnectResult(uint16_t status, uint8_t driver, uint8_t node) = 0;
    // Never called with an empty list.
    virtual void OnDriverList(const std::vector<ListEntry>& drivers) = 0;
    virtual void OnNodeList(uint8_t driver, const std::vector<ListEntry>& nodes) = 0;
    // Never called with empty data.
    virtual void OnData(uint8_t driver, uint8_t node, ByteSpan data) = 0;
};

// Walks the frames of a buffer without judging letters: skips bytes that do
// not start a frame, stops at a frame that runs past the end. Returns the
// offset where it stopped.
template <typename Visit>  // void(char letter, ByteSpan payload)
std::size_t WalkFrames(ByteSpan bytes, Visit&& visit)
{
    std::size_t p = 0;
    while (p < bytes.size()) {
        if (bytes[p] != kFrameStart) {
            ++p;
            continue;
        }
        uint16_t length = 0;
        if (!vexa::load_le16(bytes, p + 2, length)) break;
        if (bytes.size() - p < kFrameHead + length) break;
        visit(static_cast<char>(std::to_integer<uint8_t>(bytes[p + 1])), bytes.subspan(p + kFrameHead, length));
        p += kFrameHead + length;
    }
    return p;
}

// Returns the offset where parsing stopped: the end of the buffer, or the
// start of a frame that runs past the bytes received.
std::size_t ParseFrames(ByteSpan bytes, FrameHandler& handler);

// Decodes `count` entries (id, length in UTF-16 units, name) from `bytes`.
// Entries are kept only while each fits whole; returns false when the list
// ended early because an entry ran past the bytes.
bool DecodeEntries(ByteSpan bytes, std::size_t count, std::vector<ListEntry>& out);

// Encodes entries for an 'i' or 'n' answer; names longer than 255 units are cut.
void EncodeEntries(const std::vector<ListEntry>& entries, vexa::ByteBuilder& out);

}  // namespace linkrelay
