/*
 * Finds a program's companion files. It builds an ordered list of folders: the given folder first,
 * then the installed layout's bin, lib/vexa and share/vexa when that folder sits in one. It then
 * returns the first match. layout_prefix judges the layout from path names alone. installed_layout
 * also requires <prefix>/lib/vexa to exist, and only then does writable_beside_program move a
 * settings file under the machine root.
 */
#include "vexa/companions.hpp"

#include <system_error>

#include "vexa/machine_root.hpp"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// <prefix> when `folder` is <prefix>/bin or <prefix>/lib/vexa; empty otherwise.
fs::path layout_prefix(const fs::path& folder)
{
    // A trailing separator leaves no file name, so usr/bin/ is judged as usr/bin.
    const fs::path f = folder.has_filename() ? folder : folder.parent_path();
    if (f.filename() == "bin") return f.parent_path();
    if (f.filename() == "vexa" && f.parent_path().filename() == "lib") return f.parent_path().parent_path();
    return {};
}

}  // namespace

fs::path program_file()
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

std::vector<fs::path> companion_folders(const fs::path& folder)
{
    std::vector<fs::path> out{folder};
    const fs::path prefix = layout_prefix(folder);
    if (prefix.empty()) return out;
    for (const char* sub : {"bin", "lib/vexa", "share/vexa"}) {
        fs::path p = prefix / sub;
        std::error_code ec;
        // Skips the subfolder that is the given folder itself. When p does not exist, equivalent
        // reports an error and returns false, so missing subfolders stay in the list and simply
        // match nothing.
        if (!fs::equivalent(p, folder, ec)) out.push_back(std::move(p));
    }
    return out;
}

fs::path find_companion(std::string_view name, const fs::path& folder)
{
    // An empty name would make dir / name the folder itself, which exists and would be returned.
    if (name.empty()) return {};
    for (const fs::path& dir : companion_folders(folder)) {
        fs::path p = dir / name;
        std::error_code ec;
        if (fs::exists(p, ec)) return p;
    }
    return {};
}

fs::path find_companion(std::string_view name)
{
    const fs::path self = program_file();
    return self.empty() ? fs::path() : find_companion(name, self.parent_path());
}

bool installed_layout(const fs::path& folder)
{
    const fs::path prefix = layout_prefix(folder);
    std::error_code ec;
    return !prefix.empty() && fs::is_directory(prefix / "lib/vexa", ec);
}

fs::path writable_beside_program(const fs::path& beside)
{
    if (!installed_layout(beside.parent_path())) return beside;
    const fs::path dir = machine_root() / "settings";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir / beside.filename();
}

}  // namespace vexa
