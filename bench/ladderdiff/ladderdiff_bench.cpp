// `ladderfile diff` on two large dump trees: the synthetic controller image at
// a scale (more drawings, functions, tables and wider register areas), saved
// twice, the second with a register, a table cell, a bin file part and a
// program changed. Measured in the library (read both trees, walk them as the
// load does, compare) and as the whole command, output included.
//
// Baseline, in the same run: reading the two trees into memory and nothing
// else, the floor any comparison of whole trees pays.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "dump_tree.h"
#include "image.h"
#include "tree_diff.h"

namespace fs = std::filesystem;

namespace {

fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

struct Pair {
    fs::path a, b;
    std::size_t files = 0;
    uintmax_t bytes = 0;
};

fs::path g_work;

const Pair& prepare(unsigned scale)
{
    static std::map<unsigned, Pair> made;
    if (auto it = made.find(scale); it != made.end()) return it->second;
    if (g_work.empty()) {
        g_work = fs::temp_directory_path() / ("ladderdiff-bench-" + std::to_string(::getpid()));
        std::atexit([] { fs::remove_all(g_work); });
    }
    Pair p{g_work / "A", g_work / "B"};
    p.a += std::to_string(scale);
    p.b += std::to_string(scale);
    plcsim::Image img = plcsim::MakeImage("MP2300", scale);
    std::string error;
    if (!plcsim::SaveImage(img, p.a, error)) std::fprintf(stderr, "%s\n", error.c_str());
    img.regs[3][100] ^= 1;
    img.tables.begin()->second.data[0] ^= std::byte{1};
    img.bins.begin()->second.data[131056] ^= std::byte{1};
    img.sources.begin()->second.data.back() ^= std::byte{1};
    if (!plcsim::SaveImage(img, p.b, error)) std::fprintf(stderr, "%s\n", error.c_str());
    for (const auto& e : fs::recursive_directory_iterator(p.a))
        if (e.is_regular_file()) {
            ++p.files;
            p.bytes += e.file_size();
        }
    return made[scale] = p;
}

void counters(benchmark::State& state, const Pair& p)
{
    state.counters["files_per_tree"] = static_cast<double>(p.files);
    state.counters["MB_per_tree"] = static_cast<double>(p.bytes) / 1e6;
}

// Baseline: the two trees read into memory.
void BM_ReadTrees(benchmark::State& state)
{
    const Pair& p = prepare(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        ladderfile::TreeFiles a, b;
        std::string error;
        benchmark::DoNotOptimize(a.Read(p.a, error) && b.Read(p.b, error));
    }
    counters(state, p);
}

void BM_DiffTrees(benchmark::State& state)
{
    const Pair& p = prepare(static_cast<unsigned>(state.range(0)));
    std::size_t entries = 0;
    for (auto _ : state) {
        ladderfile::TreeFiles a, b;
        std::string error;
        if (!a.Read(p.a, error) || !b.Read(p.b, error)) state.SkipWithError(error.c_str());
        entries = ladderfile::DiffTrees(ladderfile::WalkTree(a), ladderfile::WalkTree(b)).size();
    }
    counters(state, p);
    state.counters["entries"] = static_cast<double>(entries);
}

// The whole command, process start and output included.
void BM_DiffCommand(benchmark::State& state)
{
    const Pair& p = prepare(static_cast<unsigned>(state.range(0)));
    const std::string cmd = (bin_dir() / "ladderfile").string() + " diff '" + p.a.string() + "' '" + p.b.string() + "' >/dev/null";
    for (auto _ : state) {
        const int status = std::system(cmd.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) state.SkipWithError("ladderfile diff did not exit 1");
    }
    counters(state, p);
}

}  // namespace

BENCHMARK(BM_ReadTrees)->Arg(1)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffTrees)->Arg(1)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffCommand)->Arg(1)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
