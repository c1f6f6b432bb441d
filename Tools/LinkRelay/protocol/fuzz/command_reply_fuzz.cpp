// Feeds arbitrary replies to the command reader and the INIT answer parsers.
// The input is cut into reads at each 0xFF byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "linkrelay/protocol/command.hpp"

namespace {

class FuzzLink : public linkrelay::CommandLink {
public:
    FuzzLink(vexa::ByteSpan input, vexa::ManualClock& clock) : rest_(input), clock_(clock) {}
    bool Write(vexa::ByteSpan) override { return true; }
    // Hands out the bytes up to the next 0xFF, or to the end, cut to the buffer size; the 0xFF
    // itself and the bytes past the buffer are dropped. Input "22", 0xFF, "0" gives the reads "22"
    // and "0", then empty reads.
    bool Read(vexa::MutableByteSpan buffer, std::size_t& count) override
    {
        std::size_t piece = 0;
        while (piece < rest_.size() && rest_[piece] != std::byte{0xFF}) ++piece;
        count = piece < buffer.size() ? piece : buffer.size();
        for (std::size_t i = 0; i < count; ++i) buffer[i] = rest_[i];
        rest_ = rest_.subspan(piece < rest_.size() ? piece + 1 : piece);
        return true;
    }
    // Advancing the manual clock lets the readers' bounds run out without real waiting once reads
    // come back empty.
    void Wait(uint32_t ms) override { clock_.advance(ms); }

private:
    vexa::ByteSpan rest_;
    vexa::ManualClock& clock_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const vexa::ByteSpan bytes(reinterpret_cast<const std::byte*>(data), size);
    const std::string text(vexa::as_chars(bytes));
    uint32_t version = 0;
    uint16_t port = 0;
    linkrelay::ParseEthernetInitAnswer(text, version, port);
    linkrelay::ParseUsbInitAnswer(text, version);

    vexa::ManualClock clock;
    FuzzLink link(bytes, clock);
    linkrelay::HandshakeResult result;
    linkrelay::EthernetExchange(link, clock, result);
    // A fresh link over the same input, so the USB handshake sees the same reads; the clock
    // carries on from the first exchange.
    FuzzLink again(bytes, clock);
    linkrelay::UsbHandshake(again, clock, version);
    return 0;
}
