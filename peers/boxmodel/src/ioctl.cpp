// Fan library stand-in: the fan value lives in <machine root>/boxmodel/fan.
#include <charconv>
#include <string>

#include "boxmodel/exports.hpp"
#include "state.hpp"

extern "C" __attribute__((visibility("default"))) int OpenDrv() { return 1; }

extern "C" __attribute__((visibility("default"))) int GetCurrentFan(int which, int32_t* value)
{
    // Only fan 2 is answered; any other number or a null output fails without reading the file.
    if (which != 2 || value == nullptr) return 0;
    const auto text = boxmodel::read_state("fan");
    if (!text || text->empty()) return 0;
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    // The whole text must be a decimal int32; trailing text such as "3x" or an out-of-range value
    // fails and leaves *value untouched.
    if (ec != std::errc{} || end != text->data() + text->size()) return 0;
    *value = v;
    return 1;
}

extern "C" __attribute__((visibility("default"))) int CloseDrv() { return 1; }
