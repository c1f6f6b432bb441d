/*
 * Keeps a port's waiting bytes in one buffer of kCapacity, allocated on first append; append
 * copies only what fits and compacts to the front, consume drops bytes from the front.
 */
#include "linkrelay/engine/relay_entry.hpp"

#include <algorithm>
#include <cstring>

namespace linkrelay {

std::size_t PortBacklog::append(vexa::ByteSpan data)
{
    const std::size_t n = std::min(data.size(), room());
    if (n == 0) return 0;
    if (buffer_.empty()) buffer_.resize(kCapacity);
    if (head_ + size_ + n > buffer_.size()) {
        std::memmove(buffer_.data(), buffer_.data() + head_, size_);
        head_ = 0;
    }
    std::memcpy(buffer_.data() + head_ + size_, data.data(), n);
    size_ += n;
    return n;
}

void PortBacklog::consume(std::size_t n)
{
    n = std::min(n, size_);
    head_ += n;
    size_ -= n;
    // An emptied backlog starts again at offset zero, so later appends need no move.
    if (size_ == 0) head_ = 0;
}

}  // namespace linkrelay
