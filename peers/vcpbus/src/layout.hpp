// The port instances of the virtual COM bus in the registry: which ports exist,
// their COM numbers, and which of them carry bytes to each other.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/registry.hpp"

namespace vcpbus {

inline constexpr const char* kUserEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0503";
inline constexpr const char* kPanelEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0504";
inline constexpr const char* kPortsClassGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* kUserService = "vcpudrv";
inline constexpr const char* kPanelService = "vcpgdrv";
// The installed bus device's pair count (REG_DWORD), when an installer left one.
inline constexpr const char* kBusParametersKey = "SYSTEM\\CurrentControlSet\\Services\\vcpbus\\Parameters";
inline constexpr const char* kPairCountValue = "PairCount";
inline constexpr unsigned kMaxPairs = 64;
inline constexpr unsigned kMaxCom = 255;

enum class Side { User, Panel };

struct PortPlan {
    Side side = Side::User;
    std::string instance;  // key path of the instance under HKLM
    unsigned com = 0;
    unsigned target = 0;  // 0: none or unreadable
};

// "COM<n>" (any case) with n in 1..255 gives n; anything else 0.
unsigned com_number(std::string_view text);

// Pair count without --pairs: the bus device's value, else the number of
// user-side instances already there, else 1.
unsigned default_pair_count(vexa::reg::Registry& reg);

// Makes sure `pairs` instances of each side exist, creating the missing ones
// with the first free COM numbers (existing ones keep theirs) and an empty
// "TargetPortName". `taken` says whether a number is used outside the registry.
// Ports come out as user 0, panel 0, user 1, panel 1, ...
// With `deferred`, the new instances are not written: each one's keys go there
// as an import text of its own, in port order, for the caller to write later.
bool prepare_ports(vexa::reg::Registry& reg, unsigned pairs, const std::function<bool(unsigned)>& taken,
                   std::vector<PortPlan>& out, std::string& error, std::vector<std::string>* deferred = nullptr);

// For each port the index of the port it carries to, or -1: only ports that
// name each other as targets are joined.
std::vector<int> routes(const std::vector<PortPlan>& ports);

}  // namespace vcpbus
