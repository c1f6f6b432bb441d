// linkrelay with no command: the main window.
#pragma once

namespace linkrelay::app {

int run_qt(int argc, char** argv);

}  // namespace linkrelay::app
