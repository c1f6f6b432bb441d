// The discovery datagrams: the find request the relay tool broadcasts and the
// check of a panel's answer. Numbers are big-endian on this wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vexa/bytes.hpp"

namespace linkrelay {

// The receive area of a discovery socket; a longer answer is cut to it.
inline constexpr std::size_t kDiscoveryReceiveSize = 2048;
// Bytes 0..16 of an answer are checked; a shorter datagram is no answer.
inline constexpr std::size_t kFindAnswerChecked = 17;

// 0x42 0x00 0x0B 0x00, length of the rest, n, n addresses, 0x1C, "Find VXR" and a zero byte.
constexpr std::size_t FindRequestSize(std::size_t listed) { return 22 + 4 * listed; }

// Builds the find request naming the panels already found (host-order
// addresses, first dotted part first on the wire). Returns its size, or 0
// when it does not fit `out`.
std::size_t BuildFindRequest(vexa::MutableByteSpan out, std::span<const uint32_t> listed);

// True when bytes 0..3 are 0x62 0 0 0, byte 8 is 0x1C and bytes 9..16 are
// "Find IP" with its zero byte. The length field and anything later are not read.
bool IsFindAnswer(vexa::ByteSpan datagram);

// True when `source` lies on the network of the interface (`address`, `netmask`):
// a directed broadcast reaches only that network, so only it can answer.
constexpr bool IsOnNetwork(uint32_t source, uint32_t address, uint32_t netmask)
{
    return (source & netmask) == (address & netmask);
}

}  // namespace linkrelay
