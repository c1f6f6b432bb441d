// The list's live columns (state, bytes each way, a tooltip with the rest),
// filled from LiveStatus about once a second.
#pragma once

#include <QTimer>

#include "linkrelay/main_dialog.hpp"
#include "linkrelay/relay_status.hpp"
#include "qt_main_window.hpp"

namespace linkrelay::app {

class LiveColumns {
public:
    // After the dialog's start-up has set up the list.
    LiveColumns(MainWindow& window, const MainDialog& dialog, const RelayService& service);
    void refresh();

private:
    MainWindow& window_;
    const MainDialog& dialog_;
    LiveStatus status_;
    int first_ = 0;  // the first live column
    QTimer timer_;
};

}  // namespace linkrelay::app
