// What both front-ends' search windows need from the machine.
#pragma once

#include <cstdint>

namespace linkrelay::app {

// The PC's first own IPv4 address: the first interface that is up and not
// loopback, else loopback, else 0.
uint32_t first_own_address();

}  // namespace linkrelay::app
