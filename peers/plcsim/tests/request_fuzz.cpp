// Requests as they arrive on the wire: a run of frames, each a 16-bit
// little-endian length and a payload, answered by one controller in turn.
#include <cstddef>
#include <cstdint>

#include "controller.h"
#include "image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const plcsim::Image kTemplate = plcsim::MakeImage("MP2300");
    plcsim::Image image = kTemplate;
    plcsim::Faults faults;
    faults.errorFor["$SYSDEF"] = 0x41;
    plcsim::Controller plc(image, faults);
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::size_t len = static_cast<std::size_t>(data[at]) | (static_cast<std::size_t>(data[at + 1]) << 8);
        at += 2;
        if (len > size - at) break;
        // An exact-size copy, so that a read past the request is seen.
        vexa::Bytes request(bytes + at, bytes + at + len);
        plcsim::Outcome o = plc.Handle(request);
        if (o.kind == plcsim::Outcome::Reply && o.reply.size() > plcsim::kMaxReply) __builtin_trap();
        at += len;
    }
    return 0;
}
