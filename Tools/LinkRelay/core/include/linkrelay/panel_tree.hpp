// What a search learns about panels, and the parameters of the engine
// requests that ask for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "linkrelay/relay_types.hpp"

namespace linkrelay {

struct NodeInfo {
    uint8_t id = 0;
    std::string name;  // converted from the panel's UTF-16
};

struct DriverInfo {
    uint8_t id = 0;
    std::string name;
    std::vector<NodeInfo> nodes;
};

struct PanelInfo {
    LinkKind link_kind = LinkKind::EthernetFound;
    uint32_t address = 0;  // 0 for USB
    std::vector<DriverInfo> drivers;
};

// Found panel addresses, first dotted part most significant: the parameter of
// a find request (filled on completion) and of the finder's find-finished.
struct FindResult {
    std::vector<uint32_t> addresses;
};

}  // namespace linkrelay
