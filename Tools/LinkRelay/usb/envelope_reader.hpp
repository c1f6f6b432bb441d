// Gathers bytes read from the USB link until they hold one whole envelope.
#pragma once

#include <array>
#include <cstddef>

#include "linkrelay/protocol/envelope.hpp"
#include "vexa/bytes.hpp"

namespace linkrelay {

class EnvelopeReader {
public:
    enum class State {
        Incomplete,  // keep reading
        Dropped,     // the bytes did not start with the tag and were thrown away
        Complete,    // frames() holds the envelope's frames
    };

    // Where the next read goes; never more than the space left.
    vexa::MutableByteSpan Space() { return vexa::MutableByteSpan(buffer_).subspan(count_); }
    // Where the next read goes when nothing past the current envelope may be
    // taken: the rest of its head, then the rest of the envelope its head names.
    vexa::MutableByteSpan Wanted();
    // Takes `n` bytes just read into Space() (clamped to it) and judges what is there.
    State Commit(std::size_t n);
    // The frames of a complete envelope: offset 20 to the end of what was read.
    vexa::ByteSpan Frames() const { return EnvelopeFrames(Received()); }
    vexa::ByteSpan Received() const { return vexa::ByteSpan(buffer_).first(count_); }
    void Clear() { count_ = 0; }

private:
    std::array<std::byte, kEnvelopeMax> buffer_{};
    std::size_t count_ = 0;
};

}  // namespace linkrelay
