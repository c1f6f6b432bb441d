/*
 * Writes and checks the head of a USB envelope: the tag, a length counting the bytes after the
 * first 18, and a frame count.
 */
#include "linkrelay/protocol/envelope.hpp"

#include <algorithm>

namespace linkrelay {

std::size_t WriteEnvelopeHead(vexa::MutableByteSpan out, std::size_t envelope_size, uint16_t frame_count)
{
    if (envelope_size < kEnvelopeHead || envelope_size > kEnvelopeMax) return 0;
    vexa::ByteWriter w(out);
    // A 20-byte envelope with no frames gets length 2.
    w.put(vexa::as_bytes(kEnvelopeTag)).le16(static_cast<uint16_t>(envelope_size - 18)).le16(frame_count);
    return w.ok() ? w.size() : 0;
}

bool HasEnvelopeTag(vexa::ByteSpan received)
{
    return received.size() >= kEnvelopeTag.size() &&
           vexa::as_chars(received.first(kEnvelopeTag.size())) == kEnvelopeTag;
}

bool IsCompleteEnvelope(vexa::ByteSpan received)
{
    uint16_t length = 0;
    if (received.size() < kEnvelopeMinCheck || !HasEnvelopeTag(received)) return false;
    vexa::load_le16(received, 16, length);
    return received.size() >= std::size_t{length} + 18;
}

vexa::ByteSpan EnvelopeFrames(vexa::ByteSpan received)
{
    // Exactly 20 bytes, a head with no frames, gives an empty span.
    if (received.size() <= kEnvelopeHead) return {};
    return received.subspan(kEnvelopeHead);
}

}  // namespace linkrelay
