// Runs a script against the hosted module, calling its ScreenEvent every
// 10 ms while the script waits, and at once whenever a controller reply came.
#pragma once

#include <filesystem>
#include <string>

#include "panel_host.hpp"
#include "script.hpp"

namespace panelhost {

struct RunResult {
    bool ok = true;
    std::string message;  // the failed command and why
};

RunResult runScript(PanelHost& host, const std::vector<ScriptCommand>& commands, const std::filesystem::path& shots);

}  // namespace panelhost
