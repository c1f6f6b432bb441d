// Drivers as an INF describes them, and installing one onto a device instance:
// driver key, device values, services and the INF's registry additions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/inf_file.hpp"
#include "vexa/registry.hpp"

namespace vexa::devices {

struct DriverNode {
    std::string inf_path;  // full path of the INF it came from
    std::string description;
    std::string manufacturer;
    std::string provider;
    std::string section;  // install section as the model line names it
    std::vector<std::string> hardware_ids;  // the ids of the model line
    std::string class_guid;
    std::string class_name;
};

// Every model line of every manufacturer, in file order.
std::vector<DriverNode> drivers_of(const InfFile& inf, const std::string& inf_path);

// The first driver whose ids hold one of `ids` (compared without case); earlier
// ids of the device win.
std::optional<DriverNode> best_match(const std::vector<DriverNode>& drivers, const std::vector<std::string>& ids,
                                     std::string* matched_id = nullptr);

struct Installed {
    std::string service;  // the function service, empty when the section names none
};

// Installs `node` (from `inf`, stored as `stored_name`) on the instance.
std::optional<Installed> install_driver(reg::Registry& r, const InfFile& inf, const DriverNode& node,
                                        std::string_view stored_name, std::string_view instance_id,
                                        std::string_view matched_id);

}  // namespace vexa::devices
