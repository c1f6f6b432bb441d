// The driver store: INF files copied in as oem<N>.inf, each with its ".pnf".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::devices {

class DriverStore {
public:
    explicit DriverStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // Copies a well-formed INF in; an INF with the same content already there
    // keeps its name. Returns the stored file name.
    std::optional<std::string> copy_in(const std::filesystem::path& source);
    // Stored INF names, by number.
    std::vector<std::string> oem_infs() const;
    // Resolves a bare file name into the store; other paths stay as given.
    std::filesystem::path resolve(std::string_view name_or_path) const;
    // The stored INF of that name, found without regard to case.
    std::optional<std::string> find(std::string_view name) const;
    // Deletes a stored INF and its ".pnf"; false when the INF was not there.
    bool remove(std::string_view name);
    const std::filesystem::path& dir() const { return dir_; }

    // oem<digits>.inf, any case.
    static bool is_oem_name(std::string_view name);

private:
    std::filesystem::path dir_;
};

// The ".pnf" beside an INF: the same base name, the extension replaced.
std::filesystem::path pnf_of(const std::filesystem::path& inf);

}  // namespace vexa::devices
