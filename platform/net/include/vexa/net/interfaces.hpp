// The machine's IPv4 interfaces, as a discovery broadcast needs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::net {

struct Interface {
    std::string name;
    uint32_t address = 0;  // host order, first dotted part most significant
    uint32_t netmask = 0;
    bool loopback = false;
};

// Every IPv4 interface that is up, loopback included, in the system's order.
// Empty when the system cannot list them.
std::vector<Interface> ipv4_interfaces();

// The broadcast address of the interface's own network.
constexpr uint32_t directed_broadcast(uint32_t address, uint32_t netmask) { return address | ~netmask; }

// Puts this process into a network namespace of its own with only `lo`, up.
// For tests that broadcast: what they send stays inside. False, with the
// reason in `why`, when the system does not permit it.
bool enter_private_network(std::string& why);

}  // namespace vexa::net
