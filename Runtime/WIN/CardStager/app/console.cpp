/*
 * Runs the copy from the command line: "copy" and its options are parsed, the real backends are
 * built, and settings are loaded from beside the program. --project and --runtime override those
 * settings, CopyTool::copy runs with a console view, and the settings are written back afterwards.
 * ConsoleView turns the tool's progress calls into stderr lines, printing when the tenth reached
 * changes. Exit codes are 0 when copy returns true, 1 when it returns false, and 2 for a bad
 * argument. Without CARDSTAGER_QT, run_dialog here only reports that there is no dialog.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "app.hpp"
#include "cardstager/ui_view.hpp"

namespace cardstager {

namespace {

constexpr char kUsage[] =
    "usage: cardstager copy [--project FILE] [--runtime FILE]\n"
    "       cardstager            (the copy dialog)\n"
    "\n"
    "Copies a project archive (.vzj) into the folder tree of the panel runtime,\n"
    "after the font, driver and model checks. Paths not given come from the\n"
    "settings file beside the program (installed: $VEXA_ROOT/settings/), which is\n"
    "written back afterwards as the dialog does. Message boxes print to stderr and\n"
    "take their answers from VEXA_ANSWERS.\n"
    "\n"
    "exit codes: 0 the copy completed, 1 it did not, 2 bad command line\n";

// Progress on the console: one line per tenth of the way.
class ConsoleView final : public UiCopyView {
public:
    using UiCopyView::UiCopyView;
    // The range is kept only so set_progress can scale against it.
    void set_progress_range(uint32_t max) override { max_ = max; }
    // For example, with max 250 and pos 30, 300 / 250 gives tenth 1, so a line is printed as the
    // tenth moves from 0 to 1. A max of 0 returns early to avoid dividing by zero, and pos is
    // widened so pos * 10 cannot overflow 32 bits.
    void set_progress(uint32_t pos) override
    {
        if (max_ == 0 || pos == 0) return;
        const uint32_t tenth = static_cast<uint32_t>(uint64_t{pos} * 10 / max_);
        if (tenth != shown_) std::fprintf(stderr, "progress %u/%u\n", pos, max_);
        shown_ = tenth;
    }
    void set_runtime_path(const std::string& p) override { std::fprintf(stderr, "runtime path reset to %s\n", p.c_str()); }

private:
    uint32_t max_ = 0, shown_ = 0;
};

}  // namespace

int run_console(int argc, char** argv)
{
    // No argument, or a first argument other than copy, prints the usage and succeeds; main sends
    // only copy, --help and -h here.
    if (argc < 2 || std::strcmp(argv[1], "copy") != 0) {  // --help
        std::fputs(kUsage, stdout);
        return 0;
    }
    const char* project = nullptr;
    const char* runtime = nullptr;
    for (int i = 2; i < argc; ++i) {
        // An option given last with no value fails this test and falls through to the error
        // branch, exiting with 2.
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--project") == 0 && has_value) project = argv[++i];
        else if (std::strcmp(argv[i], "--runtime") == 0 && has_value) runtime = argv[++i];
        else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "cardstager: unexpected argument '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }

    // The backends are built only after the command line is accepted.
    AppBackends app;
    vexa::ui::ConsoleUi ui;
    ConsoleView view(ui);
    CopyTool tool(app.env(vexa::pc_language()), view);
    // Settings are loaded before the overrides so that command-line paths win. They are saved even
    // when the copy failed, and a failed save only warns without changing the exit code.
    tool.settings() = load_settings(app.settings_file, app.program_dir);
    if (project != nullptr) tool.settings().project = project;
    if (runtime != nullptr) tool.settings().runtime = runtime;
    const bool done = tool.copy();
    if (!save_settings(app.settings_file, tool.settings()))
        std::fprintf(stderr, "cardstager: cannot write %s\n", app.settings_file.c_str());
    return done ? 0 : 1;
}

#ifndef CARDSTAGER_QT
int run_dialog(int, char**)
{
    std::fputs("cardstager: built without the dialog; use 'cardstager copy'\n", stderr);
    return 2;
}
#endif

}  // namespace cardstager
