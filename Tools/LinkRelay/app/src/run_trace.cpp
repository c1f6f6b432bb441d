/*
 * Handles the command line's `--trace FILE`: removes it from argv, opens a pcapng tracer on that
 * path, and on destruction reports on stderr a failed write or dropped records.
 */
#include "run_trace.hpp"

#include <cstdio>
#include <string_view>

namespace linkrelay::app {

RunTrace::~RunTrace()
{
    // No tracer exists when the option was absent or `open` failed.
    if (!tracer_) return;
    const bool written = tracer_->Close();
    if (!written) std::fprintf(stderr, "linkrelay: writing the trace %s failed\n", path_.c_str());
    if (tracer_->Dropped() > 0)
        std::fprintf(stderr, "linkrelay: the trace %s lost %llu records: its queue was full\n", path_.c_str(),
                     static_cast<unsigned long long>(tracer_->Dropped()));
}

bool RunTrace::take_option(int& argc, char** argv, int first)
{
    for (int i = first; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--trace") continue;
        // A `--trace` with nothing after it is an error.
        if (i + 1 >= argc) return false;
        path_ = argv[i + 1];
        // Shifts the later arguments two places left. For example, {run, --trace, f, x} becomes
        // {run, x}. Only the first `--trace` is taken.
        for (int j = i; j + 2 < argc; ++j) argv[j] = argv[j + 2];
        argc -= 2;
        // An explicitly empty FILE is refused as well.
        return !path_.empty();
    }
    return true;
}

bool RunTrace::open()
{
    if (path_.empty()) return true;
    std::string error;
    tracer_ = OpenTracer(path_, TraceRecorder::relay, "linkrelay", error);
    if (!tracer_) std::fprintf(stderr, "linkrelay: %s\n", error.c_str());
    return tracer_ != nullptr;
}

}  // namespace linkrelay::app
