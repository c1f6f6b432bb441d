// A frame handler that writes each call down as one line of text.
#pragma once

#include <string>
#include <vector>

#include "linkrelay/protocol/frame_parser.hpp"
#include "vexa/format.hpp"
#include "vexa/text.hpp"

namespace linkrelay::testing {

// Records each FrameHandler callback as one text line in `calls`, in call order, so the tests can
// compare the parser's dispatches as plain strings.
class RecordingHandler : public FrameHandler {
public:
    std::vector<std::string> calls;

    // Status values are printed as four hex digits, and the poll byte as two.
    void OnPoll(uint8_t value) override { calls.push_back(vexa::format("P %02X", value)); }
    void OnConnectResult(uint16_t s, uint8_t d, uint8_t n) override
    {
        calls.push_back(vexa::format("c %04X %u %u", s, d, n));
    }
    void OnDisconnectResult(uint16_t s, uint8_t d, uint8_t n) override
    {
        calls.push_back(vexa::format("d %04X %u %u", s, d, n));
    }
    void OnDriverList(const std::vector<ListEntry>& drivers) override { calls.push_back("i" + Entries(drivers)); }
    void OnNodeList(uint8_t driver, const std::vector<ListEntry>& nodes) override
    {
        calls.push_back(vexa::format("n %u", driver) + Entries(nodes));
    }
    void OnData(uint8_t d, uint8_t n, ByteSpan data) override
    {
        // The data bytes are appended as raw characters after the driver and node numbers.
        calls.push_back(vexa::format("w %u %u ", d, n) + std::string(vexa::as_chars(data)));
    }

private:
    // Builds one " id:name" piece per entry, with the name converted to UTF-8. An empty list adds
    // nothing, leaving just the prefix.
    static std::string Entries(const std::vector<ListEntry>& list)
    {
        std::string s;
        for (const auto& e : list) s += vexa::format(" %u:", e.id) + vexa::u8(e.name);
        return s;
    }
};

}  // namespace linkrelay::testing
