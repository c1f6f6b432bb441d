// The Option menu's "Trace to File" entry: starts a capture into a file the
// user picks, or completes the one that runs. UI-free; the window is a port.
#pragma once

#include <optional>
#include <string>

#include "linkrelay/strings.hpp"
#include "linkrelay/trace/trace_switch.hpp"

namespace linkrelay::app {

class TraceMenuView {
public:
    virtual ~TraceMenuView() = default;
    // The file to write, or nothing when the user cancelled.
    virtual std::optional<std::string> ask_trace_file() = 0;
    virtual void show_trace_error(const std::string& text) = 0;
    virtual void set_trace_checked(bool on) = 0;
};

class TraceMenu {
public:
    TraceMenu(TraceSwitch& trace, const Texts& texts, TraceMenuView& view) : trace_(trace), texts_(texts), view_(view)
    {
    }
    void on_click();

private:
    TraceSwitch& trace_;
    const Texts& texts_;
    TraceMenuView& view_;
};

}  // namespace linkrelay::app
