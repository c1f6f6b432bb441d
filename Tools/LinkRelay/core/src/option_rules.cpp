/*
 * Formats the port number range message from its text and the kPortNoMin and kPortNoMax bounds.
 */
#include "linkrelay/option_rules.hpp"

#include "vexa/format.hpp"

namespace linkrelay {

std::string port_range_message(const Texts& texts)
{
    return vexa::format(texts.get(IDS_RANGE).c_str(), static_cast<int>(kPortNoMin), static_cast<int>(kPortNoMax));
}

}  // namespace linkrelay
