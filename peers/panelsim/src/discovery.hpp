// The find request a relay tool broadcasts and the panel's answer.
#pragma once

#include <cstdint>
#include <vector>

#include "vexa/bytes.hpp"

namespace panelsim {

// True when `request` is a well formed find request; `listed` gets the
// panel addresses it names (host order).
bool ParseFindRequest(vexa::ByteSpan request, std::vector<uint32_t>& listed);

// The request as the relay tool builds it (for tests and tools).
vexa::Bytes MakeFindRequest(const std::vector<uint32_t>& listed);

// 0x62 0 0 0, the length of the rest, 0x1C, "Find IP" and a zero byte.
vexa::Bytes MakeFindAnswer();

// The answer a panel at `own_address` gives to `request`: empty when the
// request is malformed or already names this panel.
vexa::Bytes AnswerFindRequest(vexa::ByteSpan request, uint32_t own_address);

}  // namespace panelsim
