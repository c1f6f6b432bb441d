// The Qt backend of the UI port and the factory that picks a backend.
#pragma once

#include <memory>

#include "vexa/ui.hpp"

namespace vexa::ui {

// ConsoleUi when console_wanted(), else Qt message boxes and file dialogs
// (a QApplication is created when the caller has none). The caller owns the
// result and shares it with everything that shows boxes in the process.
std::unique_ptr<Ui> make_ui();

}  // namespace vexa::ui
