// The "E00000.bin" settings block as the copy's analysis reads it: a project
// whose settings entry is the input, on a computer no identity text answers
// for; a card-data folder it names is never chosen (the dialog is cancelled).
#include <cstddef>
#include <cstdint>
#include <string>

#include "cardstager/archive.hpp"
#include "cardstager/copy_tool.hpp"
#include "fixtures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace cardstager;
    static cstest::TempRoot root;
    static cstest::Backends backends;
    cstest::RecordingView view;
    CopyTool tool(backends.env([] { return false; }, root.path()), view);

    const auto bytes = cstest::make_archive(
        {{"COMSYS.CFG", ""}, {"E00000.bin", std::string(reinterpret_cast<const char*>(data), size)}});
    MemorySource src(bytes);
    ProjectArchive a(src);
    (void)tool.analyse_project(a);
    return 0;
}
