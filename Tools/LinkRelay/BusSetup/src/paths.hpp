// Path handling with the room the tool's buffers give.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vexa::bussetup {

inline constexpr std::size_t kWorkingFolderRoom = 255;  // characters, the terminator aside
inline constexpr std::size_t kMaxFullPath = 259;

// Expands a path against the working folder; nothing when the result has
// 260 characters or more (or there is no working folder for a relative path).
std::optional<std::u16string> full_path(const std::u16string& path, const std::optional<std::u16string>& folder);
std::u16string file_name_part(const std::u16string& path);
bool file_exists(const std::u16string& path);
// Deletes an INF and its ".pnf" (same folder, same base name).
void delete_inf_and_pnf(const std::u16string& inf);

}  // namespace vexa::bussetup
