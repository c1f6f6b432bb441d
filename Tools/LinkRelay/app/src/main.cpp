// linkrelay: the window, or a console command (see --help).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console_frontend.hpp"

#ifdef LINKRELAY_HAVE_QT
#include "qt_frontend.hpp"
#endif

// Console commands are checked first, so any other argument is an unknown command.
int main(int argc, char** argv)
{
    using namespace linkrelay::app;
    if (is_console_command(argc, argv)) return run_console(argc, argv);
    if (argc > 1) return usage_error((std::string("unknown command: ") + argv[1]).c_str());
#ifdef LINKRELAY_HAVE_QT
    // A variable counts only when present and non-empty.
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    // With none of the display variables set the window cannot open, so it exits 2 with a hint.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "linkrelay: no display for the window; use a console command (see --help)\n");
        return 2;
    }
    return run_qt(argc, argv);
#else
    // Without Qt, starting with no command can only fail.
    std::fprintf(stderr, "linkrelay: built without the window; use a console command (see --help)\n");
    return 2;
#endif
}
