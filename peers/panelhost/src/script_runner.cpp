#include "script_runner.hpp"

#include <chrono>
#include <thread>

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
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
    }
}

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
