// ladderfile: checks and shows ladder data files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "dump_tree.h"
#include "ladderfile_show.h"
#include "tree_diff.h"

namespace {

// Printed to stdout for --help and to stderr for usage errors.
constexpr const char* kUsage = R"(usage: ladderfile check FILE
       ladderfile show FILE
       ladderfile verify DIR
       ladderfile diff [--brief|--json] DIR_A DIR_B
       ladderfile --help

  check FILE   exit 0 when FILE is a well-formed ladder data file, 1 when not
               (says why)
  show FILE    head, records and the contents known for them
  verify DIR   walks a dump tree (DIR holds PRG/) as a load reads it and lists
               every file that is missing, malformed or at odds with the
               tree's "$PCDEF"; exit 0 when the tree would load cleanly, 1 not
  diff A B     compares two dump trees item by item: programs (drawings,
               functions, motion programs, C tasks and functions with their bin
               files), tables by row and column, registers by address (old and
               new value), definitions, D registers from "$DREG", and other
               files byte by byte; each item only in A, only in B or changed,
               with a short summary. Exit 0 same, 1 different, 2 trouble (a
               tree that cannot be read)
    --brief    item names only
    --json     the same as JSON: {"a", "b", "same", "items": [{"status":
               "only_a"|"only_b"|"changed", "kind", "name", "summary"}]};
               bytes outside printable ASCII come as \u00XX
)";

// A folder is refused before opening it. An open failure reports strerror(errno), and a stream
// left bad after reading is reported as a read error.
bool read_file(const char* path, vexa::Bytes& out, std::string& error)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    // Reads the whole file into memory in one pass.
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) {
        error = "read error";
        return false;
    }
    out.resize(bytes.size());
    // memcpy is skipped for an empty file, since `data()` of an empty vector may be null.
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return true;
}

// Exit 1 covers both an unreadable folder and a tree with problems. Notes are printed first and
// never affect the exit code.
int verify(const char* dir)
{
    ladderfile::TreeFiles files;
    std::string error;
    if (!files.Read(dir, error)) {
        std::fprintf(stderr, "ladderfile: %s: %s\n", dir, error.c_str());
        return 1;
    }
    const ladderfile::TreeReport report = ladderfile::WalkTree(files);
    for (const auto& n : report.notes) std::printf("note: %s: %s\n", n.rel.c_str(), n.why.c_str());
    for (const auto& p : report.problems) std::printf("%s: %s\n", p.rel.c_str(), p.why.c_str());
    if (report.problems.empty()) {
        std::printf("%s: would load cleanly (%zu files)\n", dir, files.All().size());
        return 0;
    }
    std::printf("%s: would not load cleanly: %zu problem%s\n", dir, report.problems.size(),
                report.problems.size() == 1 ? "" : "s");
    return 1;
}

// Options may appear anywhere after "diff". Exactly two folder arguments are required, and
// anything else prints the usage and gives exit 2.
int diff(int argc, char** argv)
{
    auto style = ladderfile::DiffStyle::Text;
    std::vector<const char*> dirs;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--brief")
            style = ladderfile::DiffStyle::Brief;
        else if (a == "--json")
            style = ladderfile::DiffStyle::Json;
        else if (a.starts_with("--"))
            dirs.clear(), dirs.resize(3);  // an unknown option: a usage error below
        else
            dirs.push_back(argv[i]);
    }
    if (dirs.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ladderfile::TreeFiles a, b;
    std::string error;
    // Both trees are read before either is walked. A read failure is exit 2, kept apart from exit
    // 1, which means "different".
    for (auto [files, dir] : {std::pair{&a, dirs[0]}, std::pair{&b, dirs[1]}})
        if (!files->Read(dir, error)) {
            std::fprintf(stderr, "ladderfile: %s: %s\n", dir, error.c_str());
            return 2;
        }
    // The reports point into `a` and `b`, which live until the function returns.
    const auto entries = ladderfile::DiffTrees(ladderfile::WalkTree(a), ladderfile::WalkTree(b));
    std::fputs(ladderfile::FormatDiff(entries, style, dirs[0], dirs[1]).c_str(), stdout);
    return entries.empty() ? 0 : 1;
}

}  // namespace

// Help needs exactly one argument. "diff" checks its own arguments, and "verify", "check" and
// "show" each need exactly one path.
int main(int argc, char** argv)
{
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc >= 2 && std::string_view(argv[1]) == "diff") return diff(argc, argv);
    if (argc == 3 && std::string_view(argv[1]) == "verify") return verify(argv[2]);
    if (argc != 3 || (std::string_view(argv[1]) != "check" && std::string_view(argv[1]) != "show")) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    const char* path = argv[2];
    vexa::Bytes data;
    std::string error;
    if (!read_file(path, data, error)) {
        std::fprintf(stderr, "ladderfile: %s: %s\n", path, error.c_str());
        return 1;
    }
    // The verdict is computed for both commands: "show" prints its text and still exits 1 for a
    // file that is not well formed.
    const std::string why = ladderfile::Check(data);
    if (command == "check") {
        if (why.empty()) {
            std::printf("%s: well formed\n", path);
            return 0;
        }
        std::printf("%s: not well formed: %s\n", path, why.c_str());
        return 1;
    }
    // Only the file name, not the folder, is passed. It decides whether motion-program map entries
    // are read at 112 bytes.
    const std::string name = std::filesystem::path(path).filename().string();
    std::fputs(ladderfile::Show(data, name).c_str(), stdout);
    return why.empty() ? 0 : 1;
}
