// INF text from anywhere: the reader and the driver list built from it must
// hold up against any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver_install.hpp"
#include "vexa/inf_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto inf = vexa::devices::InfFile::parse(text);
    if (!inf) return 0;
    auto drivers = vexa::devices::drivers_of(*inf, "fuzz.inf");
    vexa::devices::best_match(drivers, {"root\\vcpbus", "ACPI\\PNP0503"});
    for (const auto& s : inf->sections())
        for (const auto& l : s.lines) (void)inf->value(s.name, l.key);
    return 0;
}
