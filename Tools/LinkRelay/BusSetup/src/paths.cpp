/*
 * Path helpers over std::filesystem that convert UTF-16 to UTF-8 and back. full_path joins a
 * relative path to the working folder, normalises it lexically and refuses results over 259
 * characters. The other helpers take the last component, test for a regular file and delete an INF
 * with its .pnf.
 */
#include "paths.hpp"

#include <filesystem>
#include <system_error>

#include "vexa/text.hpp"

namespace vexa::bussetup {
namespace fs = std::filesystem;

std::optional<std::u16string> full_path(const std::u16string& path, const std::optional<std::u16string>& folder)
{
    fs::path p(u8(path));
    if (p.empty()) return std::nullopt;
    if (p.is_relative()) {
        if (!folder) return std::nullopt;
        p = fs::path(u8(*folder)) / p;
    }
    // lexically_normal resolves "." and ".." without looking at the disk.
    std::u16string out = u16(p.lexically_normal().string());
    if (out.size() > kMaxFullPath) return std::nullopt;
    return out;
}

std::u16string file_name_part(const std::u16string& path) { return u16(fs::path(u8(path)).filename().string()); }

bool file_exists(const std::u16string& path)
{
    std::error_code ec;
    // With the error code, a missing or unreadable path simply yields false.
    return fs::is_regular_file(fs::path(u8(path)), ec);
}

void delete_inf_and_pnf(const std::u16string& inf)
{
    std::error_code ec;
    fs::path p(u8(inf));
    fs::remove(p, ec);
    // The .pnf removal is tried even when removing the INF failed.
    p.replace_extension(".pnf");
    fs::remove(p, ec);
}

}  // namespace vexa::bussetup
