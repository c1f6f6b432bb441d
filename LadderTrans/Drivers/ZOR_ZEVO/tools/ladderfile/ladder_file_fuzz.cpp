// Ladder data files from outside: the structure check, the record search
// with its cursor, and what ladderfile shows must stay inside the file.
#include <cstddef>
#include <cstdint>

#include "test_services.h"
#include "ZOR_ZEVO_LDT_FILE.h"
#include "ladderfile_show.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    ldthost::TestServices host;
    ZIDE_ZEVO_LDT_FILE file(&host, "/cf", static_cast<uint32_t>(size), data);
    const bool wellFormed = file.CheckFormat();
    if (wellFormed != CheckLdtFormat(std::as_bytes(std::span(data, size)))) __builtin_trap();

    unsigned sum = 0;
    for (uint16_t id : {0x1000, 0x1040, 0x1048, 0x104A, 0x1084, 0x1085, 0x10D9, 0x103C}) {
        for (uint16_t sub : {LDT_ANY_SUB, uint16_t{0}, uint16_t{3}}) {
            for (int again = 0; again < 2; ++again) {
                // Touch every byte found, so that a payload reaching past the file shows.
                for (uint8_t b : file.GetPacketPayload(id, sub)) sum += b;
            }
        }
    }
    sum += static_cast<unsigned>(ladderfile::Show(std::as_bytes(std::span(data, size)), "$PROMAPT").size());
    static volatile unsigned sink;
    sink = sum;
    return 0;
}
