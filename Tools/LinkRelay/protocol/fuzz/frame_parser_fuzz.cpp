// Feeds arbitrary bytes to the frame parser and to the envelope check.
#include <cstddef>
#include <cstdint>

#include "linkrelay/protocol/envelope.hpp"
#include "linkrelay/protocol/frame_parser.hpp"

namespace {

class Sink : public linkrelay::FrameHandler {
public:
    // Every value handed to a callback is added in, so each parsed field is actually read.
    std::size_t touched = 0;
    void OnPoll(uint8_t v) override { touched += v; }
    void OnConnectResult(uint16_t s, uint8_t d, uint8_t n) override { touched += s + d + n; }
    void OnDisconnectResult(uint16_t s, uint8_t d, uint8_t n) override { touched += s + d + n; }
    void OnDriverList(const std::vector<linkrelay::ListEntry>& l) override { Touch(l); }
    void OnNodeList(uint8_t d, const std::vector<linkrelay::ListEntry>& l) override
    {
        touched += d;
        Touch(l);
    }
    void OnData(uint8_t d, uint8_t n, vexa::ByteSpan data) override
    {
        touched += d + n;
        for (std::byte b : data) touched += std::to_integer<std::size_t>(b);
    }

private:
    void Touch(const std::vector<linkrelay::ListEntry>& l)
    {
        for (const auto& e : l)
            for (char16_t c : e.name) touched += c;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const vexa::ByteSpan bytes(reinterpret_cast<const std::byte*>(data), size);
    Sink sink;
    linkrelay::ParseFrames(bytes, sink);
    // The envelope's frames are parsed only when the envelope check accepts the input as complete.
    if (linkrelay::IsCompleteEnvelope(bytes)) linkrelay::ParseFrames(linkrelay::EnvelopeFrames(bytes), sink);
    return 0;
}
