// The tree a search gathers: panels, their pass-through drivers and each
// driver's nodes; and the parameters of the engine requests that fill it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "linkrelay/relay_types.hpp"

namespace linkrelay {

struct NodeInfo {
    uint8_t id = 0;
    std::string name;  // converted from the panel's UTF-16
    bool operator==(const NodeInfo&) const = default;
};

struct DriverInfo {
    uint8_t id = 0;
    std::string name;
    std::vector<NodeInfo> nodes;
    bool operator==(const DriverInfo&) const = default;
};

struct PanelInfo {
    LinkKind kind = LinkKind::EthernetFound;
    uint32_t address = 0;  // 0 for USB
    std::vector<DriverInfo> drivers;
    bool operator==(const PanelInfo&) const = default;
};

using PanelList = std::vector<PanelInfo>;

// Parameter of REQ_FIND_PANELS: the engine moves the finder's addresses in,
// interface by interface, each interface's newest first.
struct FoundPanels {
    std::vector<uint32_t> addresses;
};

// Parameter of REQ_GET_DRIVERS: the engine fills the list from the panel's 'i'.
using DriverList = std::vector<DriverInfo>;
// Parameter of REQ_GET_NODES: a DriverInfo; the engine sets its nodes from the panel's 'n'.

}  // namespace linkrelay
