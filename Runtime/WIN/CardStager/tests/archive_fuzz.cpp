// Archive reader, configuration-text readers and the checks on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "cardstager/archive.hpp"
#include "cardstager/checks.hpp"
#include "cardstager/config_text.hpp"
#include "cardstager/model.hpp"

namespace {

using namespace cardstager;

// Every runtime file exists; driver files answer with a fixed version block.
class AllThere final : public FileOps {
public:
    // Every path answers as present, so the checks go on past their existence tests to read files.
    bool exists(const Path&) override { return true; }
    bool is_directory(const Path&) override { return false; }
    bool make_directories(const Path&) override { return false; }
    void remove_tree(const Path&) override {}
    bool move_replace(const Path&, const Path&) override { return false; }
    std::vector<std::string> list_files(const Path&) override { return {}; }
    // Any file opened reads back as the same 32 bytes, so a driver version read at any offset
    // within them sees 0x02 bytes.
    std::unique_ptr<ArchiveSource> open_read(const Path&) override { return std::make_unique<MemorySource>(ofl_); }
    std::unique_ptr<FileSink> create_in(const Path&, const std::string&) override { return nullptr; }

private:
    // Every byte is 0x02.
    vexa::Bytes ofl_ = vexa::Bytes(32, std::byte{0x02});
};

// Every name is there as spelled.
class AllNamed final : public vexa::DirectoryView {
public:
    // Every name lookup succeeds as spelled, so CasePaths never has to choose between spellings.
    bool has_entry(const Path&, const std::string&) override { return true; }
    std::vector<std::string> entries(const Path&) override { return {}; }
};

}  // namespace

// Fuzzer entry point: the input is read once as an archive and once as configuration text, and
// every result is thrown away, since only crashes and sanitizer reports matter.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto bytes = std::as_bytes(std::span(data, size));
    MemorySource src(bytes);
    ProjectArchive a(src);
    (void)check_archive(a);
    if (a.has_count()) {
        // At most 64 entries and 4096 bytes each are read, so a huge count or size in the input
        // cannot make one run slow or large.
        const uint32_t n = a.count() < 64 ? a.count() : 64;
        for (uint32_t i = 0; i < n; ++i) {
            ArchiveEntry e;
            // Entries that fail to read are skipped and the rest are still tried.
            if (a.entry(i, e) != EntryRead::Ok) continue;
            vexa::Bytes buf(e.size < 4096 ? e.size : 4096);
            (void)a.read_content(e, 0, buf);
        }
    }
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
