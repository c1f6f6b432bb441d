// Where the Ethernet engine starts the search for panels (find request). The
// engine keeps only this seam; the discovery itself plugs in behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace linkrelay {

class PanelFinderLauncher {
public:
    using Done = std::function<void(std::vector<uint32_t> addresses)>;

    virtual ~PanelFinderLauncher() = default;
    // Starts one search broadcasting find requests to `port`, on threads of
    // its own, and returns once it runs; false when it cannot start. `done` is
    // called exactly once, on any thread, with the addresses found (first
    // dotted part most significant), unless stop() came first.
    virtual bool start(uint16_t port, Done done) = 0;
    // Ends every search still running; when it returns no `done` call runs or
    // will come. Called on the engine thread as the engine stops.
    virtual void stop() = 0;
};

}  // namespace linkrelay
