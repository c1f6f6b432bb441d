/*
 * Small helpers behind relay settings: turning a stored number into a link kind, showing an
 * address or USB as panel text, looking up port pairs, keeping an owned list of settings and
 * listing the table ports that no setting uses.
 */
#include "linkrelay/relay_types.hpp"

#include <algorithm>

#include "vexa/format.hpp"

namespace linkrelay {

std::optional<LinkKind> link_kind_from(long long value)
{
    // Only 0 to 2 name a kind; any other stored number, negatives included, gives no value.
    if (value < 0 || value > 2) return std::nullopt;
    return static_cast<LinkKind>(value);
}

std::string dotted_address(uint32_t a)
{
    // Most significant byte first, each zero-padded to three digits: 0xC0A80A05 gives
    // 192.168.010.005.
    return vexa::format("%03d.%03d.%03d.%03d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 0xFF),
                        static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF));
}

std::string panel_text_for(LinkKind kind, uint32_t address)
{
    return kind == LinkKind::Usb ? std::string("USB") : dotted_address(address);
}

std::size_t ComPairTable::index_of(uint8_t port) const
{
    auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const ComPair& p) { return p.port == port; });
    // A port not in the table yields pairs_.size(), which callers test for.
    return static_cast<std::size_t>(it - pairs_.begin());
}

std::optional<uint8_t> ComPairTable::partner_of(uint8_t port) const
{
    std::size_t i = index_of(port);
    if (i == pairs_.size()) return std::nullopt;
    return pairs_[i].target;
}

RelaySetting& SettingsList::append(RelaySetting s)
{
    // Each setting has its own heap object, so the returned reference survives later appends that
    // grow the vector.
    items_.push_back(std::make_unique<RelaySetting>(std::move(s)));
    return *items_.back();
}

void SettingsList::remove(std::size_t i)
{
    if (i < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
}

bool SettingsList::any_online() const
{
    return std::any_of(items_.begin(), items_.end(), [](const auto& s) { return s->online; });
}

std::vector<uint8_t> free_ports(const ComPairTable& table, const SettingsList& settings)
{
    std::vector<uint8_t> out;
    for (const ComPair& p : table.pairs()) {
        bool used = false;
        for (std::size_t i = 0; i < settings.size() && !used; ++i) used = settings[i].com == p.port;
        // Ports come out in table order, not sorted.
        if (!used) out.push_back(p.port);
    }
    return out;
}

}  // namespace linkrelay
