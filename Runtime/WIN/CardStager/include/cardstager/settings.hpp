// The tool's settings file beside the program.
#pragma once

#include <string>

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

}  // namespace cardstager
