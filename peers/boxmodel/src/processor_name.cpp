/*
 * Finds the processor name in /proc/cpuinfo-style text by scanning it line by line for the first
 * "model name" key and returning its trimmed value. read_processor_name only loads the file and
 * hands the text to that parser.
 */
#include "boxmodel/processor_name.hpp"

#include <fstream>
#include <iterator>

namespace boxmodel {

namespace {
// Strips spaces and tabs from both ends, and also a trailing carriage return so CRLF text still
// matches.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}
}  // namespace

std::optional<std::string> model_name_from_cpuinfo(std::string_view cpuinfo)
{
    while (!cpuinfo.empty()) {
        const auto nl = cpuinfo.find('\n');
        const std::string_view line = cpuinfo.substr(0, nl);
        // The last line may lack a newline; npos then empties the rest, so the loop ends after
        // that line.
        cpuinfo = nl == std::string_view::npos ? std::string_view{} : cpuinfo.substr(nl + 1);
        const auto colon = line.find(':');
        // Lines without a colon are skipped, and the key is trimmed, so "model name\t:" matches.
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "model name") continue;
        return std::string(trim(line.substr(colon + 1)));
    }
    return std::nullopt;
}

std::optional<std::string> read_processor_name(const std::filesystem::path& cpuinfo)
{
    std::ifstream in(cpuinfo, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return model_name_from_cpuinfo(text);
}

}  // namespace boxmodel
