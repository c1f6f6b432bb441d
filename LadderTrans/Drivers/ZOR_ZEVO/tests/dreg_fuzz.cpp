// "$DREG" files from the card: opening must stay inside the file, what it
// loads must save and open again to the same store, and every block it
// loaded must be found by its owner's name.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "ZOR_ZEVO_LDT_DREG.h"
#include "test_services.h"

namespace {

// One folder for the run, removed when it ends.
struct TempRoot {
    std::string path;
    TempRoot()
    {
        char dir[] = "/tmp/dregfuzz-XXXXXX";
        if (::mkdtemp(dir)) path = dir;
    }
    ~TempRoot()
    {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

bool same(const DregContent& a, const DregContent& b)
{
    if (a.dwgs.size() != b.dwgs.size() || a.funcs.size() != b.funcs.size()) return false;
    for (std::size_t i = 0; i < a.dwgs.size(); ++i)
        if (a.dwgs[i].code != b.dwgs[i].code || !std::ranges::equal(a.dwgs[i].data, b.dwgs[i].data)) return false;
    for (std::size_t i = 0; i < a.funcs.size(); ++i)
        if (a.funcs[i].name != b.funcs[i].name || !std::ranges::equal(a.funcs[i].data, b.funcs[i].data)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    static const TempRoot temp;
    const std::string& root = temp.path;
    if (root.empty()) return 0;
    const std::string in = root + "/in", out = root + "/out";
    if (std::FILE* f = std::fopen(in.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }

    ldthost::TestServices host;
    host.cfRoot = root;
    host.readChunk = 4096;
    {
        ZIDE_ZEVO_LDT_DREG store(&host);
        DregContent decoded;
        const bool wellFormed = DecodeDreg(std::as_bytes(std::span(data, size)), decoded);
        if (store.Open(root.c_str(), in.c_str()) != wellFormed) __builtin_trap();
        if (wellFormed) {
            if (!same(store.Content(), decoded)) __builtin_trap();
            if (decoded.countersRead && store.Counters() != decoded.counters) __builtin_trap();
            // Each owner's look-up finds a block with that owner's key.
            for (const auto& d : decoded.dwgs) {
                tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX index;
                const std::string name = DwgCodeName(d.code);
                zevo::DwgCode code{};
                if (ParseDwgCode(name, code) && store.GetDwg(name.c_str(), &index) &&
                    std::memcmp(index.code, code.data(), 3) != 0)
                    __builtin_trap();
            }
            for (const auto& f : decoded.funcs) {
                const std::string name(f.name.data(), strnlen(f.name.data(), f.name.size()));
                // A name with bytes after its end cannot be asked for.
                if (std::any_of(f.name.begin() + static_cast<std::ptrdiff_t>(name.size()), f.name.end(),
                                [](char c) { return c != 0; }))
                    continue;
                tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX index;
                if (!store.GetFunc(name.c_str(), &index) || std::strncmp(index.name, name.c_str(), 8) != 0)
                    __builtin_trap();
            }
            // Saved and opened again, the blocks are the same.
            const DregContent before = store.Content();
            if (!store.Save(root.c_str(), out.c_str())) __builtin_trap();
            ZIDE_ZEVO_LDT_DREG again(&host);
            if (!again.Open(root.c_str(), out.c_str()) || !same(again.Content(), before)) __builtin_trap();
        }
    }
    if (host.liveBlocks() != 0) __builtin_trap();
    return 0;
}
