/*
 * Toggles a trace capture from the menu: stops a running one, reporting a failed write, or asks
 * for a file and starts one.
 */
#include "trace_menu.hpp"

namespace linkrelay::app {

void TraceMenu::on_click()
{
    if (trace_.Active()) {
        const bool written = trace_.Stop();
        // Unchecked even when the write failed; the capture is over either way.
        view_.set_trace_checked(false);
        if (!written) view_.show_trace_error(texts_.get(TXT_TRACE_FAILED));
        return;
    }
    std::string error;
    const std::optional<std::string> path = view_.ask_trace_file();
    // A cancelled file dialog leaves the entry unchecked and shows no error.
    const bool started = path && trace_.Start(*path, error);
    view_.set_trace_checked(started);
    if (path && !started) view_.show_trace_error(texts_.get(TXT_TRACE_FAILED) + "\n" + error);
}

}  // namespace linkrelay::app
