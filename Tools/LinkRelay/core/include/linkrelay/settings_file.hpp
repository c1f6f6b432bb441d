// The settings file: options, the initialised flag and the relay settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "linkrelay/relay_types.hpp"

namespace linkrelay {

// Private-profile access to one file.
class ProfileStore {
public:
    virtual ~ProfileStore() = default;
    // The key's number as the platform reads it (sign and digits); `def` when missing.
    virtual long long read_int(const std::string& section, const std::string& key, long long def) = 0;
    // At most size - 1 bytes of the value; `def` when missing.
    virtual std::string read_string(const std::string& section, const std::string& key, const std::string& def,
                                    std::size_t size) = 0;
    virtual bool write_string(const std::string& section, const std::string& key, const std::string& value) = 0;
    virtual bool has_key(const std::string& section, const std::string& key) = 0;
};

struct RelayOptions {
    uint16_t port_no = 8000;    // destination port of the discovery datagrams
    uint16_t search_type = 0;   // 0 USB and Ethernet, 1 USB only, 2 Ethernet only
};

// The program's path with its extension replaced by ".dat", unless `override_path`
// (LINKRELAY_SETTINGS) names another file.
std::filesystem::path settings_path(const std::filesystem::path& program, const char* override_path);

bool read_init_flag(ProfileStore& file);

// Reads the options and hands every usable setting (offline) to `append`, in file order.
void load_settings(ProfileStore& file, const ComPairTable& table, RelayOptions& options,
                   const std::function<void(RelaySetting)>& append);

// Writes everything; stops at the first failed write and returns false.
bool save_settings(ProfileStore& file, bool initialised, const RelayOptions& options, const ComPairTable& table,
                   const SettingsList& settings);

}  // namespace linkrelay
