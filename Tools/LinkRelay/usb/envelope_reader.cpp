/*
 * Collects link bytes in one fixed buffer until they hold one whole envelope. Wanted sizes each
 * read from the length at offset 16, and Commit checks the tag and completeness after each read,
 * dropping any data that is bad or too large.
 */
#include "envelope_reader.hpp"

#include <algorithm>

namespace linkrelay {

vexa::MutableByteSpan EnvelopeReader::Wanted()
{
    std::size_t end = kEnvelopeMinCheck;
    uint16_t length = 0;
    if (count_ >= kEnvelopeMinCheck && vexa::load_le16(Received(), 16, length))
        end = std::min(buffer_.size(), std::size_t{length} + kEnvelopeMinCheck);
    return Space().first(end > count_ ? end - count_ : 0);
}

EnvelopeReader::State EnvelopeReader::Commit(std::size_t n)
{
    count_ += std::min(n, buffer_.size() - count_);
    if (count_ < kEnvelopeMinCheck) return State::Incomplete;
    if (!HasEnvelopeTag(Received())) {
        count_ = 0;
        return State::Dropped;
    }
    if (IsCompleteEnvelope(Received())) return State::Complete;
    // A full buffer that still is no envelope can never become one.
    if (count_ == buffer_.size()) {
        count_ = 0;
        return State::Dropped;
    }
    return State::Incomplete;
}

}  // namespace linkrelay
