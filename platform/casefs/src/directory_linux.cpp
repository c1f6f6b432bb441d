/*
 * Implements DirectoryView on the real file system through std::filesystem, turning errors into an
 * absent entry or an empty listing rather than exceptions.
 */
#include <system_error>

#include "vexa/case_paths.hpp"

namespace vexa {

namespace fs = std::filesystem;

namespace {

fs::path folder(const fs::path& dir) { return dir.empty() ? fs::path(".") : dir; }

}  // namespace

bool LinuxDirectoryView::has_entry(const fs::path& dir, const std::string& name)
{
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling link still counts as an entry.
    return fs::exists(fs::symlink_status(folder(dir) / name, ec));
}

std::vector<std::string> LinuxDirectoryView::entries(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A read error ends the walk, keeping the names read before it.
    for (fs::directory_iterator it(folder(dir), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

}  // namespace vexa
