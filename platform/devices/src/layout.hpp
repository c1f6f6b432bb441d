// Where the device tree, the classes and the services live in the registry,
// and small helpers shared by the backend's files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/registry.hpp"

namespace vexa::devices::layout {

inline constexpr char kEnum[] = "SYSTEM\\CurrentControlSet\\Enum";
inline constexpr char kClass[] = "SYSTEM\\CurrentControlSet\\Control\\Class";
inline constexpr char kServices[] = "SYSTEM\\CurrentControlSet\\Services";

std::string join(std::string_view a, std::string_view b);  // "a\b"
std::string enum_key(std::string_view instance_id);
std::string upper(std::string_view s);
std::string lower(std::string_view s);

// Multi-string values are stored in the export form "hex(7):..." (UTF-16LE
// bytes); a plain string reads as a list of one.
reg::Value multi_sz_value(const std::vector<std::string>& items);
std::optional<std::vector<std::string>> read_multi_sz(reg::Registry& r, std::string_view key, std::string_view name);

// The class name of a class GUID: the built-in classes, then Control\Class.
std::optional<std::string> class_name_of(reg::Registry& r, std::string_view guid);

// Hardware ids of an instance: "HardwareID" when set, else its device id
// (the instance id without the instance part).
std::vector<std::string> hardware_ids_of(reg::Registry& r, std::string_view instance_id);

// Every instance id under Enum (enumerator\device\instance), in creation order.
std::vector<std::string> all_instances(reg::Registry& r);

}  // namespace vexa::devices::layout
