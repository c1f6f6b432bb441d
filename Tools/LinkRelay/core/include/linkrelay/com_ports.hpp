// The virtual COM port instances in the registry: scan and partner write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linkrelay/relay_types.hpp"

namespace linkrelay {

// The slice of HKEY_LOCAL_MACHINE the pairing needs. Paths are relative to the hive.
class PortRegistry {
public:
    virtual ~PortRegistry() = default;
    // Subkey names in enumeration order; nothing when the key cannot be opened.
    virtual std::optional<std::vector<std::string>> subkeys(const std::string& key) = 0;
    // A string value; nothing when the key or value is missing or not a string.
    virtual std::optional<std::string> read_string(const std::string& key, const std::string& name) = 0;
    virtual bool write_string(const std::string& key, const std::string& name, const std::string& value) = 0;
};

enum class PortSide { User, Panel };

inline constexpr const char* kUserEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0503";
inline constexpr const char* kPanelEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0504";
inline constexpr const char* kPortsClassGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* kUserService = "vcpudrv";
inline constexpr const char* kPanelService = "vcpgdrv";

// "COM<n>" with n in 1..255 gives n; anything else (missing, empty, junk, too big) gives 0.
uint8_t com_number(const std::optional<std::string>& name);

// Counts the side's port instances and, when `list` is given, appends one entry
// per instance up to `capacity`.
std::size_t scan_ports(PortRegistry& reg, PortSide side, std::vector<ComPair>* list = nullptr,
                       std::size_t capacity = 0);

// Writes "COM<entry.target>" as "TargetPortName" of the first instance of the
// side whose port number is entry.port. False when none was found or the write failed.
bool write_target_port(PortRegistry& reg, const ComPair& entry, PortSide side);

}  // namespace linkrelay
