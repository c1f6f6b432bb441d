// The tool's settings file beside the program, and the runtime's folder tree.
#pragma once

#include <string>
#include <string_view>

#include "cardstager/file_ops.hpp"

namespace cardstager {

struct Settings {
    std::string project;  // edit 1000
    std::string runtime;  // edit 1001: the runtime's executable
    std::string editor;   // the screen editor's executable
    bool ini_delete = true;
    bool font_check = true;
    bool driver_check = true;
    bool model_check = true;
};

// The program path with the text after the last "." of its file name replaced
// by "ini"; a name without a dot gets ".ini" appended.
Path settings_path(const Path& program);
std::string default_runtime(const Path& program_dir);  // <program folder>/PanelRun.exe

Settings load_settings(const Path& file, const Path& program_dir);
bool save_settings(const Path& file, const Settings& s);

// Folders of the runtime, worked out from its INI file.
struct RuntimeTree {
    Path main;  // M
    Path card;  // C
    Path screen() const { return main / "PRJ001" / "USER" / "SCREEN"; }
    Path logic() const { return main / "PRJ001" / "LOGIC"; }
    Path screen_ini() const { return screen() / "PanelRun.ini"; }
    Path parked_ini() const { return main / "PRJ001" / "USER" / "PanelRun.ini"; }
};

// Windows-style paths from INI files and projects use '\' between folders.
std::string native_separators(std::string_view p);

// R is the runtime's folder; `primary` and `cf0` the INI values (empty when missing).
RuntimeTree runtime_tree(const Path& runtime_dir, std::string_view primary, std::string_view cf0);
// The INI the folders are read from.
Path runtime_ini(const Path& runtime_dir);
RuntimeTree read_runtime_tree(const Path& runtime_dir);

}  // namespace cardstager
