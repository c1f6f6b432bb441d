/*
 * Opens the Qt copy dialog: it checks for a display, creates QApplication before any widget,
 * builds the backends and the UI, and runs CopyDialog modally, with a start callback that launches
 * the editor.
 */
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app.hpp"
#include "dialog_qt.hpp"
#include "vexa/process.hpp"
#include "vexa/ui_qt.hpp"

namespace cardstager {

int run_dialog(int argc, char** argv)
{
    // Any one of these variables counts as a display; with none, the program exits with 2 before
    // creating QApplication.
    const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
                         std::getenv("QT_QPA_PLATFORM") != nullptr;
    if (!display) {
        std::fputs("cardstager: no display for the dialog; 'cardstager copy' runs the copy on the console\n", stderr);
        return 2;
    }
    QApplication qapp(argc, argv);
    AppBackends app;
    auto ui = vexa::ui::make_ui();
    DialogDeps deps{app.env(vexa::pc_language()), app.settings_file, *ui,
                    [](const std::vector<std::string>& argv_) {
                        vexa::Process p;  // not waited for; the handle lets it run on
                        return p.start(argv_);
                    }};
    CopyDialog dialog(std::move(deps));
    dialog.exec();
    // The result is 0 whatever the copy did.
    return 0;
}

}  // namespace cardstager
