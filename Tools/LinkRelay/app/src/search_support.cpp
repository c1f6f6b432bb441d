#include "search_support.hpp"

#include "vexa/net/interfaces.hpp"

namespace linkrelay::app {

// Returns the first non-loopback IPv4 address in interface order; otherwise the first listed
// address; otherwise 0 when there are no interfaces.
uint32_t first_own_address()
{
    const auto all = vexa::net::ipv4_interfaces();
    for (const auto& i : all)
        if (!i.loopback) return i.address;
    return all.empty() ? 0 : all.front().address;
}

}  // namespace linkrelay::app
