/*
 * Works out a numeric model code for the running machine and turns codes back into display names.
 * identify_model prefers the first line of an override file, parsed as hex; without that file it
 * opens the model library, asks it about each identity text in table order, closes it, and then
 * returns the matched row's fixed code or defers to a fan reading or the processor speed.
 * model_name maps a code through the name table, and processor_mhz pulls a speed out of a
 * processor name.
 */
#include "cardstager/model.hpp"

#include <array>

namespace cardstager {

namespace {

struct NameRow {
    uint32_t code;
    const char* name;
};

constexpr std::array<NameRow, 12> kNames{{
    {0x10218400, "QM-5400K"}, {0x20118400, "ZTR-6*55"}, {0x10828400, "QM-7180E"}, {0x10728400, "QM-7181E"},
    {0x10128400, "QM-8340E"}, {0x10228400, "QM-8341E"}, {0x10328400, "QM-9526E"}, {0x10528400, "QM-9564E"},
    {0x10628400, "QM-9565E"}, {0xF02F8400, "RKN-L6H"},  {0xF03F8400, "RKN-L6"},   {kModelUnknown, "PC/AT"},
}};

enum class Rule { Fixed, Fan, Speed };
struct IdentityRow {
    const char* text;
    Rule rule;
    uint32_t code;
};

constexpr std::array<IdentityRow, 8> kIdentities{{
    {"TORVELL QM-5400K", Rule::Fixed, 0x10218400},
    {"TORVELL ZTR-6055", Rule::Fixed, 0x20118400},
    {"TORVELL QM-718XE", Rule::Fan, 0},
    {"TORVELL QM-834XE", Rule::Speed, 0},
    {"TORVELLQM9526EK6", Rule::Fixed, 0x10328400},
    {"TORVELL QM-9564E", Rule::Fixed, 0x10528400},
    {"TORVELL QM-9565E", Rule::Fixed, 0x10628400},
    {"VOLDA-RKN618346", Rule::Fixed, 0xF02F8400},
}};

constexpr std::size_t kOverrideLine = 15;
constexpr std::size_t kProcessorNameMax = 511;

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> override_line(FileOps& fs, const Path& file)
{
    auto src = fs.open_read(file);
    if (!src) return std::nullopt;
    // At most 15 bytes are read and the line ends at the first CR or LF, so an empty file gives an
    // empty line.
    std::string line(static_cast<std::size_t>(std::min<uint64_t>(src->size(), kOverrideLine)), '\0');
    if (!src->read(0, std::as_writable_bytes(std::span(line.data(), line.size())))) return std::nullopt;
    if (const auto nl = line.find_first_of("\r\n"); nl != std::string::npos) line.resize(nl);
    return line;
}

uint32_t fan_rule(FanSensor& fan)
{
    const auto v = fan.read_fan();
    if (!v) return kModelUnknown;
    // Any reading of 1 or more picks the first code; a failed reading gives the unknown code.
    return *v >= 1 ? 0x10828400 : 0x10728400;
}

uint32_t speed_rule(ProcessorInfo& cpu)
{
    const auto name = cpu.name();
    // A missing, empty or over-long name gives the unknown code.
    if (!name || name->empty() || name->size() > kProcessorNameMax) return kModelUnknown;
    return processor_mhz(*name) < 1000 ? 0x10228400 : 0x10128400;
}

}  // namespace

uint32_t parse_override(std::string_view first_line)
{
    uint32_t code = 0;
    // At most eight hex digits are taken, stopping at the first other character: "00AB12 x" gives
    // 0xAB12, and a line with no leading digit gives 0.
    for (std::size_t i = 0; i < first_line.size() && i < 8; ++i) {
        const int d = hex_digit(first_line[i]);
        if (d < 0) break;
        code = code << 4 | static_cast<uint32_t>(d);
    }
    return code;
}

uint64_t processor_mhz(std::string_view name)
{
    const auto hz = name.rfind("Hz");
    if (hz == std::string_view::npos || hz == 0) return 0;
    std::size_t i = hz;  // one past the character being looked at
    uint64_t unit = 1;
    // Digits are read right to left from just before "Hz", each worth place; for "@ 2.40GHz" unit
    // is 1000, "40" adds 40000, the dot divides value and place by ten until place is back to 1000
    // (value 400), "2" adds 2000 and the space ends it: 2400.
    if (name[i - 1] == 'G') unit = 1000, --i;
    else if (name[i - 1] == 'M') --i;
    uint64_t value = 0, place = unit;
    bool digits = false;
    constexpr uint64_t kPlaceLimit = 1'000'000'000'000'000ull;  // beyond any real speed
    for (; i > 0; --i) {
        const char c = name[i - 1];
        if (c >= '0' && c <= '9') {
            if (place > kPlaceLimit) break;
            value += static_cast<uint64_t>(c - '0') * place;
            place *= 10;
            digits = true;
        } else if (c == ',') {
            // Separators are skipped, so "1,800MHz" gives 1800.
            continue;
        } else if (c == '.') {
            while (place > unit) place /= 10, value /= 10;
        } else if (c == ' ' || c == '+') {
            if (digits) break;
        } else {
            break;
        }
    }
    return value;
}

std::string model_name(uint32_t code)
{
    for (const auto& row : kNames) {
        // The unknown row is last and matches every code that gets that far.
        if (row.code == code || row.code == kModelUnknown) return row.name;
    }
    return "PC/AT";
}

uint32_t identify_model(ModelSources& src)
{
    // Any readable override file wins, even one whose line parses to 0.
    if (const auto line = override_line(src.files, src.override_file)) return parse_override(*line);
    if (!src.library.open()) return kModelUnknown;
    const IdentityRow* hit = nullptr;
    for (const auto& row : kIdentities) {
        if (src.library.is_identity(row.text)) {
            hit = &row;
            break;
        }
    }
    // The library is closed before the fan or processor is queried.
    src.library.close();
    if (hit == nullptr) return kModelUnknown;
    switch (hit->rule) {
    case Rule::Fan: return fan_rule(src.fan);
    case Rule::Speed: return speed_rule(src.cpu);
    case Rule::Fixed: break;
    }
    return hit->code;
}

}  // namespace cardstager
