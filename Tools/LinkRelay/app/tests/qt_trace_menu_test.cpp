// The trace entry in the window's Option menu, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "qt_main_window.hpp"
#include "qt_trace_menu.hpp"

namespace linkrelay::app {
namespace {

// The QApplication is local to this test and uses the offscreen platform unless one was chosen.
// For each language, the Option menu is found by its translated title. It must hold two actions,
// the second being the trace entry, checkable and unchecked.
TEST(QtTraceMenu, OptionMenuOffersTheTraceUnchecked)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "linkrelay_qt_trace_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    for (auto [lang, option, entry] : {std::tuple{vexa::Language::English, "Option(&P)", "Trace to File(&T)..."},
                                       std::tuple{vexa::Language::Japanese, "オプション(&P)",
                                                  "トレースをファイルに保存(&T)..."}}) {
        Texts texts(lang);
        // A new TraceSwitch is expected to leave the entry unchecked.
        TraceSwitch trace("linkrelay");
        MainWindow window(texts);
        add_trace_menu(window, trace);
        QMenu* menu = nullptr;
        for (QAction* top : window.menu_bar()->actions())
            if (top->text() == QString::fromUtf8(option)) menu = top->menu();
        ASSERT_NE(menu, nullptr);
        const auto actions = menu->actions();
        ASSERT_EQ(actions.size(), 2);
        EXPECT_EQ(actions[1]->text(), QString::fromUtf8(entry));
        EXPECT_TRUE(actions[1]->isCheckable());
        EXPECT_FALSE(actions[1]->isChecked());
    }
}

}  // namespace
}  // namespace linkrelay::app
