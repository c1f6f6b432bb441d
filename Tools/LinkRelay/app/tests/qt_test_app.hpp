// The one QApplication of a Qt test program.
#pragma once

#include <QApplication>

namespace linkrelay::app {

inline QApplication& qt_app()
{
    // No display in the test runs unless a caller picked one (the screenshots come from Xvfb).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "linkrelay_qt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace linkrelay::app
