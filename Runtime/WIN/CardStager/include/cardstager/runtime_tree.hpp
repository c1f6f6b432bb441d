// The runtime's folder tree: its INI file, the main folder M and the card
// folder C that the INI names, and the folders below M. The runtime came from
// a platform whose file system ignores letter case, so its trees spell these
// names as they please: every path resolves against what is on disk.
#pragma once

#include <string>
#include <string_view>

#include "cardstager/file_ops.hpp"
#include "vexa/case_paths.hpp"

namespace cardstager {

// Spellings below the runtime's folder R.
inline constexpr std::string_view kRuntimeIni = "nand/PRJ001/USER/SCREEN/PanelRun.ini";
inline constexpr std::string_view kDefaultMain = "NAND";
inline constexpr std::string_view kDefaultCard = "CFA00";
// Spellings below M.
inline constexpr std::string_view kIniName = "PanelRun.ini";  // in the screen folder
inline constexpr std::string_view kScreenDir = "PRJ001/USER/SCREEN";
inline constexpr std::string_view kLogicDir = "PRJ001/LOGIC";
inline constexpr std::string_view kParkedIni = "PRJ001/USER/PanelRun.ini";
inline constexpr std::string_view kFontDir = "PRJ001/USER/FONT";
inline constexpr std::string_view kProtocolDir = "PRJ001/SYSTEM/PROTOCOL";

struct RuntimeTree {
    vexa::CaseMatch ini;        // the INI the folders are read from
    std::string primary;        // its "Primary" value, empty when missing
    bool main_outside = false;  // a relative "Primary" climbs out of R: no M
    Path main;                  // M
    Path card;                  // C
};

// Windows-style paths from INI files and projects use '\' between folders.
std::string native_separators(std::string_view p);

// `rel` below `base`, resolved; empty when `rel` would climb out of `base`.
Path path_below(vexa::CasePaths& paths, const Path& base, std::string_view rel);

// R is the runtime's folder; `primary` and `cf0` the INI values (empty when missing).
RuntimeTree runtime_tree(vexa::CasePaths& paths, const Path& runtime_dir, std::string_view primary,
                         std::string_view cf0);
RuntimeTree read_runtime_tree(vexa::CasePaths& paths, const Path& runtime_dir);

}  // namespace cardstager
