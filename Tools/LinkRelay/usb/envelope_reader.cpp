#include "envelope_reader.hpp"

#include <algorithm>

namespace linkrelay {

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
