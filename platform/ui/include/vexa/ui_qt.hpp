// The Qt backend of the UI port and the factory that picks a backend.
#pragma once

#include <memory>

#include "vexa/ui.hpp"

class QWidget;
class QWindow;

namespace vexa::ui {

// A Qt message box owned by `parent` (null: none), as the Qt backend shows it.
// Without a parent, `transient_for` (a window of another program, say) may own it.
Answer qt_message_box(const MessageBox& box, QWidget* parent, QWindow* transient_for = nullptr);

// ConsoleUi when console_wanted(), else Qt message boxes and file dialogs
// (a QApplication is created when the caller has none). The caller owns the
// result and shares it with everything that shows boxes in the process.
std::unique_ptr<Ui> make_ui();

}  // namespace vexa::ui
