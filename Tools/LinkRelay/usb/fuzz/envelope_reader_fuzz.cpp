// Feeds arbitrary bytes through the USB envelope reader in chunks whose sizes
// come from the input, and parses every complete envelope.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "envelope_reader.hpp"
#include "linkrelay/protocol/frame_parser.hpp"

namespace {

class Sink : public linkrelay::FrameHandler {
public:
    void OnPoll(uint8_t) override {}
    void OnConnectResult(uint16_t, uint8_t, uint8_t) override {}
    void OnDisconnectResult(uint16_t, uint8_t, uint8_t) override {}
    void OnDriverList(const std::vector<linkrelay::ListEntry>&) override {}
    void OnNodeList(uint8_t, const std::vector<linkrelay::ListEntry>&) override {}
    void OnData(uint8_t, uint8_t, vexa::ByteSpan data) override { last = data.empty() ? 0 : std::to_integer<int>(data.back()); }
    int last = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static linkrelay::EnvelopeReader reader;  // large buffer: keep it off the stack
    reader.Clear();
    Sink sink;
    std::size_t pos = 0;
    while (pos < size) {
        // First byte of each chunk picks its length (1..256).
        const std::size_t want = std::size_t{data[pos]} + 1;
        ++pos;
        auto space = reader.Space();
        const std::size_t n = std::min({want, size - pos, space.size()});
        std::copy_n(reinterpret_cast<const std::byte*>(data) + pos, n, space.begin());
        pos += n;
        if (reader.Commit(n) == linkrelay::EnvelopeReader::State::Complete) {
            linkrelay::ParseFrames(reader.Frames(), sink);
            reader.Clear();
        }
    }
    return 0;
}
