// The checks that gate a copy: the project's controller drivers and fonts must
// be installed in the runtime's main folder M, whatever the letter case of
// their folders and files there.
#pragma once

#include <span>
#include <string>

#include "cardstager/archive.hpp"
#include "cardstager/file_ops.hpp"
#include "vexa/case_paths.hpp"

namespace cardstager {

enum class DriverCheck { Passed = 0, Differ = 1, TooOld = 2 };

// Reads "COMSYS.CFG"; `last_driver` receives the last driver name read.
DriverCheck check_drivers(ProjectArchive& a, FileOps& fs, vexa::CasePaths& paths, const Path& main_folder,
                          std::string& last_driver);

// Reads "SYSTEM.CFG"; every selected font id must find its files in the runtime.
bool check_fonts(ProjectArchive& a, FileOps& fs, vexa::CasePaths& paths, const Path& main_folder);

struct FontRow {
    int id;
    const char* file;
};
std::span<const FontRow> font_table();

}  // namespace cardstager
