// The option dialog: search type and the discovery port number.
#pragma once

#include "linkrelay/settings_file.hpp"
#include "linkrelay/strings.hpp"

class QWidget;

namespace linkrelay::app {

// True on OK, with the options changed in place.
bool run_option_dialog_qt(QWidget* parent, const Texts& texts, RelayOptions& options);

}  // namespace linkrelay::app
