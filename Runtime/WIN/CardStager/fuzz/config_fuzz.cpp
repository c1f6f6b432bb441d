// The configuration-text readers as a copy reaches them: a well-formed project
// whose "COMSYS.CFG" and "SYSTEM.CFG" carry the input's texts, checked against
// a runtime whose driver version blocks hold the input's last part.
// Input: COMSYS text NUL SYSTEM text NUL version block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cardstager/checks.hpp"
#include "cardstager/config_text.hpp"
#include "fixtures.hpp"
#include "fuzz_fakes.hpp"

namespace {

std::string_view take(std::string_view& in)
{
    const auto nul = in.find('\0');
    const std::string_view part = in.substr(0, nul);
    in.remove_prefix(nul == std::string_view::npos ? in.size() : nul + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace cardstager;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string comsys(take(in)), system(take(in));
    const auto bytes = cstest::make_archive({{"COMSYS.CFG", cstest::config(comsys)},
                                             {"SYSTEM.CFG", cstest::config(system)}});
    MemorySource src(bytes);
    ProjectArchive a(src);
    // The text comes back whole: it holds no NUL.
    if (read_config_entry(a, "COMSYS.CFG") != comsys) std::abort();

    const auto block = std::as_bytes(std::span(in.data(), in.size()));
    csfuzz::AllThere files(vexa::Bytes(block.begin(), block.end()));
    csfuzz::AllNamed dirs;
    vexa::CasePaths paths(dirs);
    std::string last;
    (void)check_drivers(a, files, paths, "/m", last);
    (void)check_fonts(a, files, paths, "/m");
    return 0;
}
