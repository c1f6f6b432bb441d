// The relay engines as the program uses them.
#pragma once

#include <memory>

#include "linkrelay/relay_service.hpp"

namespace linkrelay {

// Both engines on the machine's clock and serial ports, the USB engine on the
// USB library (libusblink.so) when it can be loaded.
std::unique_ptr<RelayService> make_engine_service();

}  // namespace linkrelay
