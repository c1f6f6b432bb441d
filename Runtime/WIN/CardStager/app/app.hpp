// What both front-ends share: the real backends of the copy tool.
#pragma once

#include "cardstager/copy_tool.hpp"
#include "cardstager/model_linux.hpp"

namespace cardstager {

struct AppBackends {
    AppBackends();
    Path program;
    Path program_dir;
    Path settings_file;
    LinuxFileOps files;
    vexa::LinuxDirectoryView dirs;
    LoadedModelLibrary library;
    LoadedFanSensor fan;
    SystemProcessorInfo cpu;

    CopyEnv env(vexa::Language lang);
};

int run_console(int argc, char** argv);
int run_dialog(int argc, char** argv);

}  // namespace cardstager
