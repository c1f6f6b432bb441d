/*
 * Turns script text into commands, one line at a time. Each line is trimmed, and blank lines and
 * lines starting with '#' are skipped. The first word picks the command and the rest holds its
 * arguments. The first line that does not parse stops the parse: error names its line number, and
 * the commands read before it stay in commands.
 */
#include "script.hpp"

#include <charconv>
#include <sstream>

namespace panelhost {

namespace {

std::string trim(const std::string& s)
{
    // Carriage returns are trimmed too, so files with CRLF line endings parse the same.
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool toInt(const std::string& s, int& out)
{
    if (s.empty())
        return false;
    // The whole string must be a decimal integer: "12x" fails, and from_chars accepts a leading
    // '-' but not '+'.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// The quoted TEXT and what follows its closing quote.
bool quoted(const std::string& rest, std::string& text, std::string& after)
{
    // Inner quotes are kept. For example, "\"Dump\" was completed." gives the text "Dump" was
    // completed. Parsing fails with fewer than two quotes or with anything before the first quote.
    const auto first = rest.find('"');
    const auto last = rest.rfind('"');
    if (first == std::string::npos || last == first)
        return false;
    text = rest.substr(first + 1, last - first - 1);
    after = trim(rest.substr(last + 1));
    return trim(rest.substr(0, first)).empty();
}

}  // namespace

ScriptParse parseScript(const std::string& content)
{
    ScriptParse out;
    std::istringstream in(content);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        const auto space = line.find_first_of(" \t");
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : trim(line.substr(space));
        ScriptCommand c;
        c.line = number;
        c.source = line;
        bool ok = false;
        std::string after;
        if (word == "touch") {
            c.kind = ScriptCommand::Touch;
            std::istringstream args(rest);
            std::string xs, ys, extra;
            // extra catches a third argument. With only one argument ys stays empty and toInt
            // fails.
            args >> xs >> ys >> extra;
            ok = toInt(xs, c.x) && toInt(ys, c.y) && extra.empty();
        } else if (word == "wait") {
            c.kind = ScriptCommand::Wait;
            ok = toInt(rest, c.ms) && c.ms >= 0;
        } else if (word == "shot") {
            c.kind = ScriptCommand::Shot;
            c.text = rest;
            ok = !rest.empty();
        } else if (word == "expect" || word == "expect-not") {
            c.kind = word == "expect" ? ScriptCommand::Expect : ScriptCommand::ExpectNot;
            ok = quoted(rest, c.text, after) && after.empty();
        } else if (word == "until") {
            c.kind = ScriptCommand::Until;
            // Example: until "Ready" 500 gives text Ready and ms 500.
            ok = quoted(rest, c.text, after) && toInt(after, c.ms) && c.ms >= 0;
        }
        // An unknown command word reaches this point with ok still false.
        if (!ok) {
            out.error = "line " + std::to_string(number) + ": cannot understand: " + line;
            return out;
        }
        out.commands.push_back(std::move(c));
    }
    return out;
}

}  // namespace panelhost
