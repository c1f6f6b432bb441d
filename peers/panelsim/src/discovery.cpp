/*
 * Builds and checks the discovery exchange as big-endian byte sequences. AnswerFindRequest parses
 * a request with ParseFindRequest and returns MakeFindAnswer's bytes only when the request is well
 * formed and does not already list the panel's own address.
 */
#include "discovery.hpp"

#include <algorithm>
#include <string_view>

namespace panelsim {
namespace {

constexpr std::string_view kRequestText{"Find VXR\0", 9};
constexpr std::string_view kAnswerText{"Find IP\0", 8};

}  // namespace

bool ParseFindRequest(vexa::ByteSpan request, std::vector<uint32_t>& listed)
{
    vexa::ByteReader r(request);
    const uint32_t head = r.be32();
    const uint32_t rest = r.be32();
    const uint32_t n = r.be32();
    // The second word must equal 14 + 4·n, so two addresses give 22. Capping n by the bytes left
    // before the loop keeps the address reads inside the input.
    if (!r.ok() || head != 0x42000B00 || n > r.remaining() / 4 || rest != 14 + 4 * n) return false;
    std::vector<uint32_t> addresses;
    for (uint32_t i = 0; i < n; ++i) addresses.push_back(r.be32());
    const uint8_t marker = r.u8();
    const vexa::ByteSpan text = r.take(kRequestText.size());
    if (!r.ok() || marker != 0x1C || vexa::as_chars(text) != kRequestText) return false;
    // `listed` is written only on success, so a failed parse leaves the caller's vector as it was.
    listed = std::move(addresses);
    return true;
}

vexa::Bytes MakeFindRequest(const std::vector<uint32_t>& listed)
{
    vexa::ByteBuilder b;
    const auto n = static_cast<uint32_t>(listed.size());
    b.be32(0x42000B00).be32(14 + 4 * n).be32(n);
    for (uint32_t a : listed) b.be32(a);
    b.u8(0x1C).put(vexa::as_bytes(kRequestText));
    return b.take();
}

vexa::Bytes MakeFindAnswer()
{
    vexa::ByteBuilder b;
    b.be32(0x62000000).be32(1 + static_cast<uint32_t>(kAnswerText.size())).u8(0x1C).put(vexa::as_bytes(kAnswerText));
    return b.take();
}

vexa::Bytes AnswerFindRequest(vexa::ByteSpan request, uint32_t own_address)
{
    std::vector<uint32_t> listed;
    if (!ParseFindRequest(request, listed)) return {};
    // A request that already names this panel gets empty bytes, meaning no answer.
    if (std::find(listed.begin(), listed.end(), own_address) != listed.end()) return {};
    return MakeFindAnswer();
}

}  // namespace panelsim
