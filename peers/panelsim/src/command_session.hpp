// One command connection as the panel sees it: a greeting, then one reply
// per CR LF terminated command. Pure: the owner carries the bytes and keeps
// the pieces until they are due.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"

namespace panelsim {

struct OutPiece {
    uint32_t due_ms;
    std::string text;
};

class CommandSession {
public:
    // `with_port`: the INIT answer carries the data port (Ethernet).
    CommandSession(const PanelConfig& config, uint16_t data_port, bool with_port);

    // Pieces to send right after the connection opens.
    std::vector<OutPiece> Start(uint32_t now);
    // Takes received bytes; returns the replies they complete.
    std::vector<OutPiece> Receive(std::string_view bytes, uint32_t now);
    // Set when the peer sent a line longer than any command: drop the connection.
    bool Broken() const { return broken_; }
    bool Initialised() const { return initialised_; }

private:
    std::string Reply(std::string_view line);

    const PanelConfig& config_;
    uint16_t data_port_;
    bool with_port_;
    std::string line_;
    bool broken_ = false;
    bool initialised_ = false;
};

}  // namespace panelsim
