// Which panel computer this is: the override file, the model library's
// identity answers, the fan rule and the processor-speed rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cardstager/file_ops.hpp"

namespace cardstager {

inline constexpr uint32_t kModelUnknown = 0xF01F8400;    // "PC/AT"
inline constexpr uint32_t kModelPcAtAlias = 0xF03F8400;  // compares as "PC/AT"

// The model library (linked by import in the original; loaded here).
class ModelLibrary {
public:
    virtual ~ModelLibrary() = default;
    virtual bool open() = 0;
    virtual bool is_identity(std::string_view text) = 0;
    virtual void close() = 0;
};

// The fan library, loaded for one reading and unloaded again.
class FanSensor {
public:
    virtual ~FanSensor() = default;
    virtual std::optional<int32_t> read_fan() = 0;  // nullopt: the fan cannot be read
};

class ProcessorInfo {
public:
    virtual ~ProcessorInfo() = default;
    virtual std::optional<std::string> name() = 0;  // nullopt: cannot be read
};

struct ModelSources {
    FileOps& files;
    Path override_file;  // "IPCIDCODE.DAT" in the program's folder
    ModelLibrary& library;
    FanSensor& fan;
    ProcessorInfo& cpu;
};

uint32_t identify_model(ModelSources& src);
std::string model_name(uint32_t code);
// The name a project must carry to pass on this computer.
inline std::string model_compare_name(uint32_t code) { return code == kModelPcAtAlias ? "PC/AT" : model_name(code); }

// Processor speed in MHz from a processor name ("... @ 2.40GHz" gives 2400).
uint64_t processor_mhz(std::string_view name);
// The code in an override file's first line: its leading hexadecimal digits
// among the first 8 characters.
uint32_t parse_override(std::string_view first_line);

}  // namespace cardstager
