/*
 * Writes the discovery find request into a caller-supplied buffer and recognizes a panel's find
 * answer, both in big-endian byte order.
 */
#include "linkrelay/discovery/datagrams.hpp"

#include <string_view>

namespace linkrelay {
namespace {

constexpr uint32_t kRequestHead = 0x42000B00;
constexpr uint8_t kMarker = 0x1C;
constexpr std::string_view kRequestText{"Find VXR\0", 9};
constexpr std::string_view kAnswerText{"Find IP\0", 8};

}  // namespace

std::size_t BuildFindRequest(vexa::MutableByteSpan out, std::span<const uint32_t> listed)
{
    const std::size_t size = FindRequestSize(listed.size());
    // A request that does not fit out yields 0 before anything is written.
    if (size > out.size() || size > 0xFFFFFFFFu) return 0;
    const auto n = static_cast<uint32_t>(listed.size());
    vexa::ByteWriter w(out);
    // The length field counts the bytes after itself: 4 for n, 4n for the addresses, 1 marker and
    // 9 text bytes, which is 14 + 4n. With none listed that is 14 of 22 bytes.
    w.be32(kRequestHead).be32(14 + 4 * n).be32(n);
    for (uint32_t a : listed) w.be32(a);
    w.u8(kMarker).put(vexa::as_bytes(kRequestText));
    // If the writer reports a failure, the result is 0 rather than a partial size.
    return w.ok() ? w.size() : 0;
}

bool IsFindAnswer(vexa::ByteSpan datagram)
{
    // Fewer than 17 bytes cannot hold the head, the marker and the text. Bytes 4 to 7 are never
    // looked at.
    if (datagram.size() < kFindAnswerChecked) return false;
    uint32_t head = 0;
    vexa::load_be32(datagram, 0, head);
    return head == 0x62000000 && datagram[8] == std::byte{kMarker} &&
           vexa::as_chars(datagram.subspan(9, kAnswerText.size())) == kAnswerText;
}

}  // namespace linkrelay
