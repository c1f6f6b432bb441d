// What the end-to-end runs through the panel runtime share: where the
// scripts and programs are, and reading the trees they leave.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace e2e {

namespace fs = std::filesystem;

inline const fs::path kScripts = fs::path(VEXA_SOURCE_DIR) / "LadderTrans/Drivers/ZOR_ZEVO/tests/scripts";
inline const std::string kBin = VEXA_BIN_DIR;

inline std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::set<std::string> Files(const fs::path& dir)
{
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).generic_string());
    return out;
}

// Files the module composes carry a head dated when they were written.
inline std::string Comparable(const std::string& rel, std::string bytes)
{
    if ((rel.starts_with("PRG/RXDATA/") || rel.ends_with(".TDT")) && bytes.size() >= 20)
        bytes.replace(16, 4, 4, '\0');
    return bytes;
}

inline int Shell(const std::string& cmd)
{
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace e2e
