// Byte helpers the trace tests share: text as bytes, bytes run together, hex
// as tshark prints byte fields.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "vexa/bytes.hpp"
#include "vexa/format.hpp"

namespace linkrelay::trace_testing {

inline vexa::Bytes Text(std::string_view s) { return vexa::Bytes(vexa::as_bytes(s).begin(), vexa::as_bytes(s).end()); }

inline vexa::Bytes Cat(std::initializer_list<vexa::Bytes> parts)
{
    vexa::Bytes out;
    for (const vexa::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::string Hex(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) out += vexa::format("%02x", c);
    return out;
}

}  // namespace linkrelay::trace_testing
