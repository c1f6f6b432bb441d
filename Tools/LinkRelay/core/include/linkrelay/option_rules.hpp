// What the option dialog accepts.
#pragma once

#include <cstdint>
#include <string>

#include "linkrelay/strings.hpp"

namespace linkrelay {

inline constexpr long long kPortNoMin = 5001;
inline constexpr long long kPortNoMax = 65526;
inline constexpr long long kSearchTypeMax = 2;  // 0 USB and Ethernet, 1 USB only, 2 Ethernet only

inline bool port_no_in_range(long long port) { return port >= kPortNoMin && port <= kPortNoMax; }

// String 118 with the range filled in, shown (warning icon) for a port number outside it.
std::string port_range_message(const Texts& texts);

}  // namespace linkrelay
