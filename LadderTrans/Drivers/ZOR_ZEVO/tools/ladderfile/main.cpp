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

#include "ladderfile_show.h"

namespace {

constexpr const char* kUsage =
    "usage: ladderfile check FILE   exit 0 when FILE is a well-formed ladder data file, 1 when not (says why)\n"
    "       ladderfile show FILE    head, records and the contents known for them\n"
    "       ladderfile --help\n";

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
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) {
        error = "read error";
        return false;
    }
    out.resize(bytes.size());
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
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
    const std::string why = ladderfile::Check(data);
    if (command == "check") {
        if (why.empty()) {
            std::printf("%s: well formed\n", path);
            return 0;
        }
        std::printf("%s: not well formed: %s\n", path, why.c_str());
        return 1;
    }
    const std::string name = std::filesystem::path(path).filename().string();
    std::fputs(ladderfile::Show(data, name).c_str(), stdout);
    return why.empty() ? 0 : 1;
}
