// Archive reader and configuration-text readers on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "cardstager/archive.hpp"
#include "cardstager/config_text.hpp"
#include "cardstager/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace cardstager;
    const auto bytes = std::as_bytes(std::span(data, size));
    MemorySource src(bytes);
    ProjectArchive a(src);
    (void)check_archive(a);
    if (a.has_count()) {
        const uint32_t n = a.count() < 64 ? a.count() : 64;
        for (uint32_t i = 0; i < n; ++i) {
            ArchiveEntry e;
            if (a.entry(i, e) != EntryRead::Ok) continue;
            vexa::Bytes buf(e.size < 4096 ? e.size : 4096);
            (void)a.read_content(e, 0, buf);
        }
    }
    for (const char* name : {"COMSYS.CFG", "SYSTEM.CFG"}) {
        if (auto text = read_config_entry(a, name)) {
            (void)config_value(*text, "MaxDriverID=");
            (void)index_numbered_keys(*text, "[Driver", "]");
            (void)index_numbered_keys(*text, "SelectedFontID", "=");
        }
    }
    // The raw bytes as configuration text too.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto v = config_value(text, "Version=V")) (void)parse_version(*v);
    (void)parse_int(text);
    (void)parse_version(text);
    (void)index_numbered_keys(text, "[Driver", "]");
    (void)processor_mhz(text);
    (void)parse_override(text);
    return 0;
}
