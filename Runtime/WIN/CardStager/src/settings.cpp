/*
 * Reads and writes the tool's INI settings: two paths, an editor path and four on/off flags, each
 * under a fixed section and key. settings_path derives the INI's name from the program file,
 * load_settings fills in defaults, and save_settings writes every key back.
 */
#include "cardstager/settings.hpp"

#include "vexa/profile.hpp"

namespace cardstager {

namespace {

constexpr std::size_t kValueSize = 4096;

bool read_flag(const Path& file, std::string_view section, std::string_view key)
{
    // A missing key reads as 1, so every check is on until the file holds 0; any nonzero value
    // counts as on.
    return vexa::profile::get_int(file, section, key, 1) != 0;
}

}  // namespace

Path settings_path(const Path& program)
{
    Path p = program;
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    // Text after the last dot becomes "ini": "stager.bin" gives "stager.ini", and "stager" with no
    // dot also gives "stager.ini".
    if (dot == std::string::npos) return p.parent_path() / (name + ".ini");
    return p.parent_path() / (name.substr(0, dot + 1) + "ini");
}

std::string default_runtime(const Path& program_dir) { return (program_dir / "PanelRun.exe").string(); }

Settings load_settings(const Path& file, const Path& program_dir)
{
    using vexa::profile::get_string;
    Settings s;
    s.project = get_string(file, "PATH INPUT", "INPUT", "", kValueSize);
    s.runtime = get_string(file, "PATH OUTPUT", "OUTPUT", "", kValueSize);
    // An empty or absent runtime path falls back to PanelRun.exe in the program folder.
    if (s.runtime.empty()) s.runtime = default_runtime(program_dir);
    s.editor = get_string(file, "PROEX", "PATH", "", kValueSize);
    s.ini_delete = read_flag(file, "RUNTIME_INI", "DELETE");
    s.font_check = read_flag(file, "RUNTIME_INI", "FONT");
    s.driver_check = read_flag(file, "RUNTIME_INI", "PROTOCOL");
    s.model_check = read_flag(file, "MODEL", "CHECK");
    return s;
}

bool save_settings(const Path& file, const Settings& s)
{
    using vexa::profile::write_string;
    auto flag = [](bool b) { return b ? "1" : "0"; };
    bool ok = write_string(file, "PATH INPUT", "INPUT", s.project);
    // Each write comes before && ok, so later keys are still written after one fails; the result
    // is false if any write failed.
    ok = write_string(file, "PATH OUTPUT", "OUTPUT", s.runtime) && ok;
    ok = write_string(file, "PROEX", "PATH", s.editor) && ok;
    ok = write_string(file, "RUNTIME_INI", "DELETE", flag(s.ini_delete)) && ok;
    ok = write_string(file, "RUNTIME_INI", "FONT", flag(s.font_check)) && ok;
    ok = write_string(file, "RUNTIME_INI", "PROTOCOL", flag(s.driver_check)) && ok;
    ok = write_string(file, "MODEL", "CHECK", flag(s.model_check)) && ok;
    return ok;
}

}  // namespace cardstager
