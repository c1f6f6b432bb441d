#include <QApplication>

#include "app.hpp"
#include "dialog_qt.hpp"
#include "vexa/process.hpp"
#include "vexa/ui_qt.hpp"

namespace cardstager {

int run_dialog(int argc, char** argv)
{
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
    return 0;
}

}  // namespace cardstager
