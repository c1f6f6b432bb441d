// The processor's name as the platform reports it ("... CPU @ 2.40GHz").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace boxmodel {

// The first "model name" line of a /proc/cpuinfo text; nullopt without one.
std::optional<std::string> model_name_from_cpuinfo(std::string_view cpuinfo);
// Reads the file (default /proc/cpuinfo); nullopt when it cannot be read.
std::optional<std::string> read_processor_name(const std::filesystem::path& cpuinfo = "/proc/cpuinfo");

}  // namespace boxmodel
