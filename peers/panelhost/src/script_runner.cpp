/*
 * Runs parsed commands in order against a PanelHost and stops at the first failure, with a message
 * naming the command's line and source text. Wait and until go through pump, which alternates
 * host.tick with waitForReply, bounding each wait by kTickMs and the time left. touch is followed
 * by one tick. expect, expect-not and shot only inspect the host's current state. A run with no
 * failure returns the default RunResult, which is ok and has an empty message.
 */
#include "script_runner.hpp"

#include <chrono>
#include <algorithm>

namespace panelhost {

namespace {

constexpr int kTickMs = 10;

// Keeps the module ticking for `ms`, or until `stop` says so.
template <class Stop>
bool pump(PanelHost& host, int ms, Stop stop)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        host.tick();
        if (stop())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        // The next tick comes after 10 ms, or as soon as a reply is in.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        // Example: with 4 ms left it waits up to 5, so the next check is past end instead of
        // looping once more at zero.
        host.waitForReply(static_cast<int>(std::min<long long>(kTickMs, left + 1)));
    }
}

// Lists the visible texts quoted, one per line, for failure messages.
std::string shown(const PanelHost& host)
{
    std::string out;
    for (const std::string& t : host.visibleTexts())
        out += "\n  \"" + t + "\"";
    return out.empty() ? std::string("\n  (no text)") : out;
}

}  // namespace

RunResult runScript(PanelHost& host, const std::vector<ScriptCommand>& commands, const std::filesystem::path& shots)
{
    // The module runs once before the first command, so expect and touch see a screen it has had a
    // chance to draw.
    host.tick();
    for (const ScriptCommand& c : commands) {
        const std::string where = "line " + std::to_string(c.line) + ": " + c.source;
        switch (c.kind) {
        case ScriptCommand::Touch:
            host.touch(c.x, c.y);
            host.tick();
            break;
        case ScriptCommand::Wait:
            pump(host, c.ms, [] { return false; });
            break;
        case ScriptCommand::Shot: {
            // Without a shots folder, the name is taken relative to the working directory.
            const std::filesystem::path file = shots.empty() ? std::filesystem::path(c.text) : shots / c.text;
            if (!host.screen().save(QString::fromStdString(file.string()), "PNG"))
                return {false, where + ": cannot write " + file.string()};
            break;
        }
        case ScriptCommand::Expect:
            if (!host.shows(c.text))
                return {false, where + ": not on the screen; shown:" + shown(host)};
            break;
        case ScriptCommand::ExpectNot:
            if (host.shows(c.text))
                return {false, where + ": is on the screen"};
            break;
        case ScriptCommand::Until:
            if (!pump(host, c.ms, [&] { return host.shows(c.text); }))
                return {false, where + ": did not appear; shown:" + shown(host)};
            break;
        }
    }
    return {};
}

}  // namespace panelhost
