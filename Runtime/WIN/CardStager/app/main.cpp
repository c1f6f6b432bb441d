// cardstager: the copy dialog; "cardstager copy ..." runs the same COPY on the console.
#include <cstring>

#include "app.hpp"
#include "vexa/companions.hpp"
#include "vexa/named_mutex.hpp"

namespace cardstager {

// Members are initialized in declaration order, so program is set before program_dir and
// settings_file, which are derived from it.
AppBackends::AppBackends()
    : program(program_file()),
      program_dir(program.parent_path()),
      settings_file(vexa::writable_beside_program(settings_path(program))),
      library(model_library_path(program_dir)),
      fan(fan_library_path(program_dir))
{
}

CopyEnv AppBackends::env(vexa::Language lang)
{
    // The lambda checks for the named mutex each time it is called.
    return CopyEnv{files, dirs, library, fan, cpu, [] { return vexa::NamedMutex::exists("window/WinVexa"); },
                   program_dir, lang};
}

}  // namespace cardstager

int main(int argc, char** argv)
{
    // Only copy, --help and -h go to the console; any other first argument, or none at all, opens
    // the dialog.
    if (argc >= 2 && (std::strcmp(argv[1], "copy") == 0 || std::strcmp(argv[1], "--help") == 0 ||
                      std::strcmp(argv[1], "-h") == 0))
        return cardstager::run_console(argc, argv);
    return cardstager::run_dialog(argc, argv);
}
