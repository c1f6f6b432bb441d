// Archive reader, configuration-text readers and the checks on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "cardstager/archive.hpp"
#include "cardstager/checks.hpp"
#include "cardstager/config_text.hpp"
#include "cardstager/model.hpp"
#include "fuzz_fakes.hpp"

using namespace cardstager;
using csfuzz::AllNamed;
using csfuzz::AllThere;

// Feeds the same bytes to the archive reader and to the text readers. Every result is discarded,
// so only crashes and sanitizer reports count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto bytes = std::as_bytes(std::span(data, size));
    MemorySource src(bytes);
    ProjectArchive a(src);
    (void)check_archive(a);
    if (a.has_count()) {
        // At most 64 entries of at most 4096 bytes each are read, so a header claiming huge counts
        // or sizes cannot make a run slow.
        const uint32_t n = a.count() < 64 ? a.count() : 64;
        for (uint32_t i = 0; i < n; ++i) {
            ArchiveEntry e;
            if (a.entry(i, e) != EntryRead::Ok) continue;
            vexa::Bytes buf(e.size < 4096 ? e.size : 4096);
            (void)a.read_content(e, 0, buf);
        }
    }
    // Every file and name exists here, so the driver and font checks go as deep as the archive
    // lets them.
    AllThere files;
    AllNamed dirs;
    vexa::CasePaths paths(dirs);
    std::string last;
    (void)check_drivers(a, files, paths, "/m", last);
    (void)check_fonts(a, files, paths, "/m");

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
