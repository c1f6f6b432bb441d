// The trace entry of the window's Option menu, over TraceMenu.
#pragma once

#include "linkrelay/trace/trace_switch.hpp"
#include "qt_main_window.hpp"

namespace linkrelay::app {

// Appends the checkable entry to the Option menu of `window`; it lives as long as the window.
void add_trace_menu(MainWindow& window, TraceSwitch& trace);

}  // namespace linkrelay::app
