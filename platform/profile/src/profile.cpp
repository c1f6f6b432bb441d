#include "vexa/profile.hpp"

namespace vexa::profile {

std::string get_string(const std::filesystem::path&, std::string_view, std::string_view,
                       std::string_view def, std::size_t) {
    return std::string(def);
}
int get_int(const std::filesystem::path&, std::string_view, std::string_view, int def) { return def; }
bool write_string(const std::filesystem::path&, std::string_view, std::string_view, std::string_view) {
    return false;
}
bool write_int(const std::filesystem::path&, std::string_view, std::string_view, int) { return false; }
bool delete_key(const std::filesystem::path&, std::string_view, std::string_view) { return false; }

}  // namespace vexa::profile
