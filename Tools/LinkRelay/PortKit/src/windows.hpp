// The library's windows and the caller's event loop, as one object per call:
// console stand-ins or Qt dialogs.
#pragma once

#include <iosfwd>
#include <memory>

#include "portkit/machine.hpp"
#include "portkit/portkit.hpp"
#include "vexa/ui.hpp"

namespace portkit {

class Windows : public Ui, public EventLoop {};

// Boxes and dialogs on the terminal, answers from `answers` in order. The
// progress window prints a line on stderr for every position it shows, and
// Ctrl-C (SIGINT) presses its Abort button while that button is there.
// `err` takes the progress lines (the boxes go where `answers` prints).
std::unique_ptr<Windows> make_console_windows(vexa::ui::ConsoleUi& answers, const Texts& texts, std::ostream& err);

#ifdef PORTKIT_HAVE_QT
// Qt dialogs; a QApplication must exist.
std::unique_ptr<Windows> make_qt_windows(const Texts& texts);
#endif

}  // namespace portkit
