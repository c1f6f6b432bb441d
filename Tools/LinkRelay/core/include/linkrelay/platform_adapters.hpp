// The core's ports over the platform services.
#pragma once

#include <filesystem>

#include "linkrelay/com_ports.hpp"
#include "linkrelay/settings_file.hpp"
#include "vexa/registry.hpp"

namespace linkrelay {

// Forwards PortRegistry's subkey listing, string read and string write to the vexa registry passed
// in. It holds that registry by reference, so the registry must outlive this adapter.
class RegistryPorts final : public PortRegistry {
public:
    explicit RegistryPorts(vexa::reg::Registry& reg) : reg_(reg) {}
    std::optional<std::vector<std::string>> subkeys(const std::string& key) override;
    std::optional<std::string> read_string(const std::string& key, const std::string& name) override;
    bool write_string(const std::string& key, const std::string& name, const std::string& value) override;

private:
    vexa::reg::Registry& reg_;
};

// Serves ProfileStore's section and key reads and writes from the one file path it is built with.
// The path is kept by value and can be read back through path().
class ProfileFile final : public ProfileStore {
public:
    explicit ProfileFile(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& path() const { return file_; }
    long long read_int(const std::string& section, const std::string& key, long long def) override;
    std::string read_string(const std::string& section, const std::string& key, const std::string& def,
                            std::size_t size) override;
    bool write_string(const std::string& section, const std::string& key, const std::string& value) override;
    bool has_key(const std::string& section, const std::string& key) override;

private:
    std::filesystem::path file_;
};

}  // namespace linkrelay
