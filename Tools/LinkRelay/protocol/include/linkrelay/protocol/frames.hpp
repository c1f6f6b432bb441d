// Pass-through frames: start byte, command letter, little-endian payload
// length, payload. The same frames travel bare in datagrams and inside USB
// envelopes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vexa/bytes.hpp"

namespace linkrelay {

using vexa::ByteSpan;
using vexa::MutableByteSpan;

inline constexpr std::byte kFrameStart{0x02};
inline constexpr std::size_t kFrameHead = 4;
inline constexpr std::size_t kMaxBatch = 8192;                  // data bytes in one 'W'
inline constexpr std::size_t kMaxDataFrame = kFrameHead + 2 + kMaxBatch;  // 8198

// Command letters.
inline constexpr char kDriverListRequest = 'I';
inline constexpr char kNodeListRequest = 'N';
inline constexpr char kConnect = 'C';
inline constexpr char kDisconnect = 'D';
inline constexpr char kDataToNode = 'W';
inline constexpr char kPollAnswer = 'p';
inline constexpr char kPoll = 'P';
inline constexpr char kConnectResult = 'c';
inline constexpr char kDisconnectResult = 'd';
inline constexpr char kDriverList = 'i';
inline constexpr char kNodeList = 'n';
inline constexpr char kDataFromNode = 'w';

// Status values of 'c' (and 'd') answers.
inline constexpr uint16_t kStatusOk = 0;
inline constexpr uint16_t kStatusError = 0x1000;
inline constexpr uint16_t kStatusUnknownDriver = 0x1001;
inline constexpr uint16_t kStatusUnknownNode = 0x1002;
inline constexpr uint16_t kStatusNodeBusy = 0x1003;

// Any frame: returns its size, or 0 when it does not fit in `out` or the
// payload is longer than a 16-bit length can say.
std::size_t BuildFrame(MutableByteSpan out, char letter, ByteSpan payload);

// Frames sent by the relay tool. Each returns the frame size, 0 when `out` is
// too small (BuildData also when the batch exceeds kMaxBatch).
std::size_t BuildDriverListRequest(MutableByteSpan out);
std::size_t BuildNodeListRequest(MutableByteSpan out, uint8_t driver);
std::size_t BuildConnect(MutableByteSpan out, uint8_t driver, uint8_t node);
std::size_t BuildDisconnect(MutableByteSpan out, uint8_t driver, uint8_t node);
std::size_t BuildData(MutableByteSpan out, uint8_t driver, uint8_t node, ByteSpan data);
std::size_t BuildPollAnswer(MutableByteSpan out, uint8_t value);

// One driver or node entry of an 'i' or 'n' answer.
struct ListEntry {
    uint8_t id = 0;
    std::u16string name;  // at most 255 code units on the wire
    bool operator==(const ListEntry&) const = default;
};

}  // namespace linkrelay
