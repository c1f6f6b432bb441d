/*
 * Gates a copy on the project's configuration. check_drivers reads COMSYS.CFG and, for each driver
 * section up to MaxDriverID, needs a .DLM in M's protocol folder and, when a version is asked for,
 * an .ofl whose stored version is at least that one. check_fonts reads SYSTEM.CFG and needs the
 * files of every selected font id. All paths go through path_below, so the spellings on disk need
 * not match the case used here.
 */
#include "cardstager/checks.hpp"

#include <array>

#include "cardstager/config_text.hpp"
#include "cardstager/runtime_tree.hpp"

namespace cardstager {

namespace {

// Ids may repeat: id 13 needs both korean16.FNT and korean32.FNT. The final null row is a
// terminator that font_table leaves out.
constexpr std::array<FontRow, 24> kFonts{{
    {1, "DEFAULT.FNT"},         {5, "DEFAULT.FNT"},          {7, "DEFAULT.FNT"},
    {8, "DEFAULT.FNT"},         {9, "DEFAULT.FNT"},          {10, "DEFAULT.FNT"},
    {11, "DEFAULT.FNT"},        {12, "DEFAULT.FNT"},         {130, "DEFAULT.FNT"},
    {131, "DEFAULT.FNT"},       {137, "DEFAULT.FNT"},        {13, "korean16.FNT"},
    {13, "korean32.FNT"},       {14, "chinese16.FNT"},       {14, "chinese32.FNT"},
    {15, "taiwanese16.FNT"},    {15, "taiwanese32.FNT"},     {129, "japaneseStroke.FNT"},
    {132, "koreanStroke.FNT"},  {133, "chineseStroke.FNT"},  {134, "taiwaneseStroke.FNT"},
    {135, "russianStroke.FNT"}, {136, "thaiStroke.FNT"},     {0, nullptr},
}};

// The version value of an installed driver: offset 28, low byte cleared.
bool installed_version(FileOps& fs, const Path& ofl, uint32_t& out)
{
    auto src = fs.open_read(ofl);
    std::array<std::byte, 4> v{};
    if (!src || !src->read(28, v)) return false;
    vexa::load_le32(v, 0, out);
    // Clearing the low byte matches parse_version, which leaves bits 0 to 7 at zero, so only
    // major, minor and build are compared.
    out &= ~0xFFu;
    return true;
}

}  // namespace

std::span<const FontRow> font_table() { return std::span(kFonts).first(kFonts.size() - 1); }

DriverCheck check_drivers(ProjectArchive& a, FileOps& fs, vexa::CasePaths& paths, const Path& main_folder,
                          std::string& last_driver)
{
    const auto text = read_config_entry(a, "COMSYS.CFG");
    if (!text) return DriverCheck::Differ;
    const std::string_view x = *text;
    const auto sys = x.find("[ComSystem]");
    if (sys == std::string_view::npos) return DriverCheck::Differ;
    const auto max_id = config_value(x.substr(sys), "MaxDriverID=");
    if (!max_id) return DriverCheck::Differ;
    const int d = parse_int(*max_id);
    // A negative MaxDriverID leaves no drivers to check.
    if (d < 0) return DriverCheck::Passed;

    const Path dir = path_below(paths, main_folder, kProtocolDir);
    // Sections that exist, in driver order; ids without a section are passed over.
    for (const auto& [id, at] : index_numbered_keys(x, "[Driver", "]")) {
        // The map is ordered by id, so the first id above MaxDriverID ends the walk. With
        // MaxDriverID=2 and sections [Driver0], [Driver2] and [Driver5], only 0 and 2 are checked.
        if (id > static_cast<uint32_t>(d)) break;
        const std::string_view y = x.substr(at);
        // Keys are searched from the section's start onward, through all the text that follows it.
        const auto dll = config_value(y, "DllName=");
        if (!dll) return DriverCheck::Differ;
        last_driver.assign(*dll);
        // The name comes from the project: it may only name a file in the driver folder.
        if (!safe_entry_name(*dll)) return DriverCheck::Differ;
        if (!fs.exists(path_below(paths, dir, last_driver + ".DLM"))) return DriverCheck::Differ;
        const auto ver = config_value(y, "Version=V");
        if (!ver) return DriverCheck::Differ;
        const uint32_t need = parse_version(*ver);
        // A version of 0, from a tagged build or from all-zero fields, skips the comparison.
        if (need == 0) continue;
        uint32_t have = 0;
        if (!installed_version(fs, path_below(paths, dir, last_driver + ".ofl"), have)) return DriverCheck::Differ;
        if (have < need) return DriverCheck::TooOld;
    }
    return DriverCheck::Passed;
}

bool check_fonts(ProjectArchive& a, FileOps& fs, vexa::CasePaths& paths, const Path& main_folder)
{
    const auto text = read_config_entry(a, "SYSTEM.CFG");
    if (!text) return false;
    const std::string_view x = *text;
    const auto sec = x.find("[Font]");
    if (sec == std::string_view::npos) return false;
    const auto count = config_value(x.substr(sec), "SelectedFontCount=");
    if (!count) return false;
    const int k = parse_int(*count);
    // A count of zero or below passes with nothing to check.
    if (k <= 0) return true;

    const auto keys = index_numbered_keys(x, "SelectedFontID", "=");
    const Path dir = path_below(paths, main_folder, kFontDir);
    for (uint32_t i = 1; i <= static_cast<uint32_t>(k); ++i) {
        const auto key = keys.find(i);
        // Each id from 1 to k needs its own key, and the first gap fails. A huge count therefore
        // costs at most one lookup more than the map holds.
        if (key == keys.end()) return false;
        const auto value = config_value(x.substr(key->second), "=");
        if (!value) return false;
        const int id = parse_int(*value);
        bool known = false;
        for (const auto& row : font_table()) {
            if (row.id != id) continue;
            known = true;
            if (!fs.exists(path_below(paths, dir, row.file))) return false;
        }
        if (!known) return false;
    }
    return true;
}

}  // namespace cardstager
