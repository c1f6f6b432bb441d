// linkrelay run --trace FILE: a pcapng capture of everything the engines move
// while the relay runs.
#pragma once

#include <memory>
#include <string>

#include "linkrelay/trace/tracer.hpp"

namespace linkrelay::app {

class RunTrace {
public:
    RunTrace() = default;
    // Says on stderr what the capture lost, if anything, once it is complete.
    ~RunTrace();
    RunTrace(const RunTrace&) = delete;
    RunTrace& operator=(const RunTrace&) = delete;

    // Takes "--trace FILE" out of argv[first..argc); false when FILE is missing.
    bool take_option(int& argc, char** argv, int first);
    // Starts the capture when the option was given; false with the reason on stderr.
    bool open();
    // What the engines report to: none without the option.
    TraceHook* hook() const { return tracer_.get(); }

private:
    std::string path_;
    std::unique_ptr<Tracer> tracer_;
};

}  // namespace linkrelay::app
