// Relay settings and the virtual COM port pairs they refer to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace linkrelay {

// How a panel is reached. Values are stored in the settings file.
enum class LinkKind : uint8_t {
    EthernetFound = 0,  // found by a search
    Usb = 1,
    EthernetAdded = 2,  // added by address
};

// The kind for a stored number, or nothing for a value outside 0..2.
std::optional<LinkKind> link_kind_from(long long value);

struct RelaySetting {
    uint32_t address = 0;  // IPv4, first dotted part most significant; 0 for USB
    LinkKind link_kind = LinkKind::EthernetFound;
    uint8_t com = 0;  // user-side port number, "COM%d"
    uint8_t driver_id = 0;
    uint8_t node_id = 0;
    std::string panel_text;
    std::string driver_name;
    std::string node_name;
    bool online = false;  // never saved
};

// "USB" for USB panels, otherwise the address as "%03d.%03d.%03d.%03d".
std::string panel_text_for(LinkKind kind, uint32_t address);
std::string dotted_address(uint32_t address);

// One virtual COM port and the port it names as its partner.
struct ComPair {
    uint8_t port = 0;
    uint8_t target = 0;
    friend bool operator==(const ComPair&, const ComPair&) = default;
};

// The user-side ports read from the registry, in enumeration order.
class ComPairTable {
public:
    ComPairTable() = default;
    explicit ComPairTable(std::vector<ComPair> pairs) : pairs_(std::move(pairs)) {}

    std::size_t size() const { return pairs_.size(); }
    bool empty() const { return pairs_.empty(); }
    const ComPair& operator[](std::size_t i) const { return pairs_[i]; }
    const std::vector<ComPair>& pairs() const { return pairs_; }

    // Index of the first pair whose user-side port is `port`; size() when none.
    std::size_t index_of(uint8_t port) const;
    // Partner of the user-side port `port`, when the table has it.
    std::optional<uint8_t> partner_of(uint8_t port) const;

private:
    std::vector<ComPair> pairs_;
};

// The settings in row order. Settings keep their address while they live, so
// an engine request may point at one.
class SettingsList {
public:
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    RelaySetting& operator[](std::size_t i) { return *items_[i]; }
    const RelaySetting& operator[](std::size_t i) const { return *items_[i]; }

    RelaySetting& append(RelaySetting s);
    void remove(std::size_t i);
    void clear() { items_.clear(); }
    bool any_online() const;

private:
    std::vector<std::unique_ptr<RelaySetting>> items_;
};

// User-side ports of the table that no setting uses, in table order.
std::vector<uint8_t> free_ports(const ComPairTable& table, const SettingsList& settings);

}  // namespace linkrelay
