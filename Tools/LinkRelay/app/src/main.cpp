// linkrelay: the window, or a console command (check, list, run).
#include <cstdio>
#include <cstdlib>

#include "console_frontend.hpp"

#ifdef LINKRELAY_HAVE_QT
#include "qt_frontend.hpp"
#endif

int main(int argc, char** argv)
{
    using namespace linkrelay::app;
    if (is_console_command(argc, argv)) return run_console(argc, argv);
    if (argc > 1) {
        print_usage();
        return 2;
    }
#ifdef LINKRELAY_HAVE_QT
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "linkrelay: no display for the window; use check, list or run (see --help)\n");
        return 2;
    }
    return run_qt(argc, argv);
#else
    std::fprintf(stderr, "linkrelay: built without the window; use check, list or run\n");
    return 2;
#endif
}
