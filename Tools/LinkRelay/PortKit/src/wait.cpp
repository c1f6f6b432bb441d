/*
 * Waits the given number of milliseconds while pumping the caller's event loop, sleeping 1 ms
 * whenever nothing was dispatched.
 */
#include "portkit/machine.hpp"

#include "vexa/clock.hpp"

namespace portkit {

void wait_with_loop(EventLoop& loop, uint32_t ms)
{
    if (ms == 0) {
        loop.dispatch_one();
        return;
    }
    const uint32_t start = loop.now_ms();
    while (!vexa::ticks_elapsed(start, loop.now_ms(), ms)) {
        if (!loop.dispatch_one()) loop.sleep_1ms();
    }
}

}  // namespace portkit
