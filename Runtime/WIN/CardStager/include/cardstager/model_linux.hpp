// The model library and the fan library loaded from the program's folder (by
// full path, so no search path can put another library in their place), and
// the processor name from the system.
#pragma once

#include "cardstager/model.hpp"

namespace cardstager {

class LoadedModelLibrary final : public ModelLibrary {
public:
    explicit LoadedModelLibrary(Path library) : path_(std::move(library)) {}
    ~LoadedModelLibrary() override;
    LoadedModelLibrary(const LoadedModelLibrary&) = delete;
    LoadedModelLibrary& operator=(const LoadedModelLibrary&) = delete;
    bool open() override;
    bool is_identity(std::string_view text) override;
    void close() override;

private:
    Path path_;
    void* handle_ = nullptr;
    int (*get_)(const char*, int) = nullptr;
    void (*close_)() = nullptr;
};

class LoadedFanSensor final : public FanSensor {
public:
    explicit LoadedFanSensor(Path library) : path_(std::move(library)) {}
    std::optional<int32_t> read_fan() override;

private:
    Path path_;
};

class SystemProcessorInfo final : public ProcessorInfo {
public:
    std::optional<std::string> name() override;
};

Path model_library_path(const Path& program_dir);
Path fan_library_path(const Path& program_dir);
// The folder of the running program.
Path program_folder();
Path program_file();

}  // namespace cardstager
