// Frames the panel sends. The relay tool only parses these; the panel
// stand-in and the tests build them.
#pragma once

#include <cstdint>
#include <vector>

#include "linkrelay/protocol/frames.hpp"

namespace linkrelay {

vexa::Bytes MakeFrame(char letter, ByteSpan payload);
vexa::Bytes MakePoll(uint8_t value);
// 'c' or 'd'.
vexa::Bytes MakeStatusAnswer(char letter, uint16_t status, uint8_t driver, uint8_t node);
vexa::Bytes MakeDriverList(uint16_t status, const std::vector<ListEntry>& drivers);
vexa::Bytes MakeNodeList(uint16_t status, uint8_t driver, const std::vector<ListEntry>& nodes);
vexa::Bytes MakeDataFromNode(uint8_t driver, uint8_t node, ByteSpan data);

}  // namespace linkrelay
