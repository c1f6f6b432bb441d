// Feeds arbitrary datagrams to the answer check, and builds find requests
// naming the input's words into a buffer whose size the first byte picks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "linkrelay/discovery/datagrams.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const vexa::ByteSpan bytes(reinterpret_cast<const std::byte*>(data), size);
    (void)linkrelay::IsFindAnswer(bytes);

    std::vector<uint32_t> listed;
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
        uint32_t a = 0;
        vexa::load_be32(bytes, i, a);
        listed.push_back(a);
    }
    std::vector<std::byte> out(size > 0 ? data[0] : 0);
    const std::size_t built = linkrelay::BuildFindRequest(out, listed);
    const std::size_t want = linkrelay::FindRequestSize(listed.size());
    if (built != (want <= out.size() ? want : 0)) std::abort();
    if (built != 0) {
        uint32_t rest = 0, n = 0;
        vexa::load_be32(out, 4, rest);
        vexa::load_be32(out, 8, n);
        if (rest != built - 8 || n != listed.size()) std::abort();
    }
    return 0;
}
