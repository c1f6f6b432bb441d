/*
 * Decides the runtime's main and card folders from two values in the runtime INI, resolving names
 * against the disk through the case-insensitive path helper. read_runtime_tree locates the INI and
 * reads the values; runtime_tree applies them, keeping a relative main folder inside the runtime
 * folder.
 */
#include "cardstager/runtime_tree.hpp"

#include "vexa/profile.hpp"

namespace cardstager {

namespace {

constexpr std::size_t kValueSize = 4096;

// "D:\store" and "/store" are used as they stand.
bool absolute_value(std::string_view v) { return (v.size() >= 2 && v[1] == ':') || v.front() == '/'; }

}  // namespace

std::string native_separators(std::string_view p)
{
    std::string out(p);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

Path path_below(vexa::CasePaths& paths, const Path& base, std::string_view rel)
{
    // An entry that cannot be found below base gives an empty path.
    return paths.below(base, rel).value_or(vexa::CaseMatch{}).path;
}

RuntimeTree runtime_tree(vexa::CasePaths& paths, const Path& runtime_dir, std::string_view primary,
                         std::string_view cf0)
{
    RuntimeTree t;
    t.primary = primary;
    if (primary.empty()) {
        t.main = path_below(paths, runtime_dir, kDefaultMain);
    } else if (absolute_value(primary)) {
        t.main = paths.resolve(native_separators(primary)).path;
    } else if (const auto m = paths.below(runtime_dir, primary)) {
        t.main = m->path;
    } else {
        // The INI may come from a project archive: its folder must stay inside R.
        t.main_outside = true;
    }
    // A card folder value is resolved as written, relative or absolute; empty means the default
    // below the runtime folder.
    t.card = cf0.empty() ? path_below(paths, runtime_dir, kDefaultCard) : paths.resolve(native_separators(cf0)).path;
    return t;
}

RuntimeTree read_runtime_tree(vexa::CasePaths& paths, const Path& runtime_dir)
{
    // If no spelling of the INI is found, the plain name below the runtime folder is used; the
    // empty fallbacks passed to get_string select the defaults.
    const auto ini = paths.below(runtime_dir, kRuntimeIni).value_or(vexa::CaseMatch{runtime_dir / kRuntimeIni});
    const auto primary = vexa::profile::get_string(ini.path, "Runtime", "Primary", "", kValueSize);
    const auto cf0 = vexa::profile::get_string(ini.path, "Runtime", "DeviceCF0", "", kValueSize);
    RuntimeTree t = runtime_tree(paths, runtime_dir, primary, cf0);
    t.ini = ini;
    return t;
}

}  // namespace cardstager
