/*
 * Chooses the machine root from VEXA_ROOT, then HOME, then the temporary folder, and creates its
 * standard subfolders on every call.
 */
#include "vexa/machine_root.hpp"

#include <cstdlib>
#include <system_error>

namespace vexa {

std::filesystem::path machine_root()
{
    namespace fs = std::filesystem;
    fs::path root;
    if (const char* v = std::getenv("VEXA_ROOT"); v != nullptr && *v != '\0') {
        root = v;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        root = fs::path(home) / ".local/state/vexa";
    } else {
        root = fs::temp_directory_path() / "vexa";
    }
    std::error_code ec;
    // Errors land in ec and are ignored, so the path is returned even when a folder could not be
    // made.
    for (const char* sub : {"registry", "dev", "inf", "run"}) fs::create_directories(root / sub, ec);
    return root;
}

}  // namespace vexa
