/*
 * Reads boxmodel/<name> under the machine root in full and strips trailing spaces, tabs and line
 * ends, so "3\n" reads as "3"; a file that cannot be opened gives nullopt.
 */
#include "state.hpp"

#include <fstream>
#include <iterator>

#include "vexa/machine_root.hpp"

namespace boxmodel {

std::optional<std::string> read_state(const char* name)
{
    std::ifstream in(vexa::machine_root() / "boxmodel" / name, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), {}};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

}  // namespace boxmodel
