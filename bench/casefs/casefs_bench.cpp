// Writing N files into a folder that already holds them under other spellings,
// as a copy into an upper-case runtime tree does: every name misses exactly.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>

#include "vexa/case_paths.hpp"

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    // Each process gets one folder under the temporary directory; remove_all first clears whatever
    // an earlier run with the same process number left.
    explicit Folder(int n) : dir_(fs::temp_directory_path() / ("casefs-bench-" + std::to_string(::getpid())))
    {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (int i = 0; i < n; ++i) {
            // The temporary stream creates an empty file and closes it at the end of the
            // statement, so only the upper-case spelling is on disk.
            std::ofstream(dir_ / ("SCREEN" + std::to_string(i) + ".DAT"));
            lower_.push_back("screen" + std::to_string(i) + ".dat");
            upper_.push_back("SCREEN" + std::to_string(i) + ".DAT");
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { fs::remove_all(dir_); }
    const fs::path& dir() const { return dir_; }
    const std::vector<std::string>& lower() const { return lower_; }
    const std::vector<std::string>& upper() const { return upper_; }

private:
    fs::path dir_;
    std::vector<std::string> lower_, upper_;
};

// Each iteration calls match once per lower-case name, always against the same folder.
void ListingPerName(benchmark::State& state)
{
    Folder f(static_cast<int>(state.range(0)));
    vexa::LinuxDirectoryView dirs;
    vexa::CasePaths paths(dirs);
    for (auto _ : state)
        for (const auto& name : f.lower()) benchmark::DoNotOptimize(paths.match(f.dir(), name));
    // Items count names, so the rates compare per lookup across folder sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ListingPerName)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void FolderIndex(benchmark::State& state)
{
    Folder f(static_cast<int>(state.range(0)));
    vexa::LinuxDirectoryView dirs;
    vexa::CasePaths paths(dirs);
    for (auto _ : state) {
        // The index is built inside the timed loop, so its cost is spread over the N lookups that
        // follow it.
        auto index = paths.folder(f.dir());
        for (const auto& name : f.lower()) benchmark::DoNotOptimize(index.name_for(name));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(FolderIndex)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The upper-case names match the files as written, which gives a baseline for the misses.
void ExactHits(benchmark::State& state)
{
    Folder f(static_cast<int>(state.range(0)));
    vexa::LinuxDirectoryView dirs;
    vexa::CasePaths paths(dirs);
    for (auto _ : state)
        for (const auto& name : f.upper()) benchmark::DoNotOptimize(paths.match(f.dir(), name));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ExactHits)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmark library supplies main, which runs every registered benchmark with each of its
// arguments.
BENCHMARK_MAIN();
