// What one simulated panel offers and how it misbehaves, read from a small
// line-based text file (the format is printed by `panelsim --help`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/net/socket.hpp"

namespace panelsim {

enum class BackendKind { echo, tcp, serial };

struct NodeConfig {
    uint8_t id = 0;
    std::u16string name;
    BackendKind backend = BackendKind::echo;
    vexa::net::Endpoint tcp_peer;  // BackendKind::tcp
    std::string device;            // BackendKind::serial
    uint32_t baud = 9600;
};

struct DriverConfig {
    uint8_t id = 0;
    std::u16string name;
    std::vector<NodeConfig> nodes;
};

struct Faults {
    bool no_connect_answer = false;
    bool no_disconnect_answer = false;
    bool init_without_port = false;
    bool split_greeting = false;
    bool no_greeting = false;
    bool usb_silent = false;  // USB: after the first envelope, never a byte again
    bool usb_drop = false;    // USB: drop the connection at the first envelope
};

struct PanelConfig {
    uint8_t version[3] = {1, 0, 0};
    uint16_t command_port = 21;
    uint16_t data_port = 0;  // 0: any free port
    uint16_t discovery_port = 8000;
    uint32_t poll_ms = 1000;  // 0: never poll
    uint32_t answer_delay_ms = 0;
    uint32_t reply_delay_ms = 0;
    uint32_t split_gap_ms = 200;
    int quit_code = 221;
    Faults faults;
    std::vector<DriverConfig> drivers;

    uint32_t PackedVersion() const { return version[0] * 65536u + version[1] * 256u + version[2]; }
};

// Driver 1 "PLC1" with nodes 1 "Node1" and 2 "Node2", both echoes.
PanelConfig DefaultConfig();

// Fills `config` (starting from an empty driver list); false with a message
// naming the line on the first error.
bool ParseConfig(std::string_view text, PanelConfig& config, std::string& error);

// The text of `panelsim --help` describing the file.
std::string_view ConfigHelp();

}  // namespace panelsim
