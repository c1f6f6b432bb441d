// The USB envelope: a 16-byte tag, a 16-bit length (envelope size - 18), a
// 16-bit frame count, then the frames back to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vexa/bytes.hpp"

namespace linkrelay {

inline constexpr std::string_view kEnvelopeTag = "FTPC 2PRT CMND\r\n";
inline constexpr std::size_t kEnvelopeHead = 20;
inline constexpr std::size_t kEnvelopeMax = 0x7FFF;
inline constexpr std::size_t kEnvelopeMinCheck = 18;  // tag and length

// Writes the head of an envelope of `envelope_size` bytes holding
// `frame_count` frames; returns kEnvelopeHead, or 0 when `out` is shorter
// than the head or the size is not between kEnvelopeHead and kEnvelopeMax.
std::size_t WriteEnvelopeHead(vexa::MutableByteSpan out, std::size_t envelope_size, uint16_t frame_count);

// True when the first 16 bytes are the tag (false for fewer bytes).
bool HasEnvelopeTag(vexa::ByteSpan received);

// A complete envelope: at least 18 bytes, the tag, and at least length + 18 bytes.
bool IsCompleteEnvelope(vexa::ByteSpan received);

// The frames of a complete envelope: everything from offset 20 to the end of
// what was received (empty when fewer bytes came).
vexa::ByteSpan EnvelopeFrames(vexa::ByteSpan received);

}  // namespace linkrelay
