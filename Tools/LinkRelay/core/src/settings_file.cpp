/*
 * Reads and writes relay options and setting rows through a profile store of named sections and
 * keys. The init flag and row count sit in the Config section, the port number and search type in
 * Option, and row n in its own section Config@n. A row keeps its port as an index into the
 * port-pair table, so load and save need the same table, and both treat an empty table as having
 * no rows. Loading checks every value and skips a bad row rather than failing, and loaded rows
 * start offline; saving stops at the first failed write.
 */
#include "linkrelay/settings_file.hpp"

#include "vexa/companions.hpp"
#include "vexa/format.hpp"

namespace linkrelay {
namespace {

constexpr const char* kConfig = "Config";
constexpr const char* kOption = "Option";
constexpr std::size_t kNameSize = 260;
// Far more rows than there can be port pairs; a larger count is garbage.
constexpr long long kMaxCount = 256;

std::string section_of(std::size_t n) { return vexa::format("Config@%d", static_cast<int>(n)); }
std::string number(long long v) { return vexa::format("%lld", v); }

// A value holds one line; a name with a line break (it comes from the panel)
// would otherwise fail its write and end the save there.
std::string one_line(std::string s)
{
    for (char& c : s) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return s;
}

// Out-of-range values fall back to def: 70000 for the port, whose range is 1 to 65535, gives 8000.
uint16_t in_range_or(long long v, long long lo, long long hi, uint16_t def)
{
    return v >= lo && v <= hi ? static_cast<uint16_t>(v) : def;
}

}  // namespace

std::filesystem::path settings_path(const std::filesystem::path& program, const char* override_path)
{
    // A non-empty override wins; otherwise the program's own path with a .dat extension, so
    // relay.exe gives relay.dat, goes through writable_beside_program.
    if (override_path != nullptr && *override_path != '\0') return override_path;
    std::filesystem::path p = program;
    p.replace_extension(".dat");
    return vexa::writable_beside_program(p);
}

bool read_init_flag(ProfileStore& file) { return file.read_int(kConfig, "Init", 0) != 0; }

void load_settings(ProfileStore& file, const ComPairTable& table, RelayOptions& options,
                   const std::function<void(RelaySetting)>& append)
{
    options.port_no = in_range_or(file.read_int(kOption, "PortNo", 8000), 1, 65535, 8000);
    options.search_type = in_range_or(file.read_int(kOption, "SerchType", 0), 0, 2, 0);

    // With an empty table no stored port index can map, so the count is ignored; a negative count
    // reads no rows.
    long long count = table.empty() ? 0 : file.read_int(kConfig, "Count", 0);
    if (count > kMaxCount) count = kMaxCount;
    for (long long n = 0; n < count; ++n) {
        const std::string sec = section_of(static_cast<std::size_t>(n));
        // A section that holds no port index is missing or not ours; reading it would
        // give a blank setting on the first port.
        if (!file.has_key(sec, "COM")) continue;
        const long long com = file.read_int(sec, "COM", 0);
        // COM is an index into the table, not a port number: with three pairs, 3 or above is
        // skipped.
        if (com < 0 || static_cast<unsigned long long>(com) >= table.size()) continue;
        auto kind = link_kind_from(file.read_int(sec, "Connect", 0));
        const long long address = file.read_int(sec, "IPAddress", 0);
        const long long driver = file.read_int(sec, "DriverID", 0);
        const long long node = file.read_int(sec, "NodeID", 0);
        RelaySetting s;
        s.driver_name = file.read_string(sec, "DriverName", "", kNameSize);
        s.node_name = file.read_string(sec, "NodeName", "", kNameSize);
        if (!kind) continue;
        // An id outside a byte would address some other driver or node.
        if (driver < 0 || driver > 255 || node < 0 || node > 255) continue;
        // Both the signed form that save writes and the unsigned form give the same uint32_t:
        // -1062729211 and 3232238085 both become 0xC0A80A05.
        if (address < INT32_MIN || address > UINT32_MAX) continue;
        s.com = table[static_cast<std::size_t>(com)].port;
        s.link_kind = *kind;
        s.address = static_cast<uint32_t>(address);
        s.driver_id = static_cast<uint8_t>(driver);
        s.node_id = static_cast<uint8_t>(node);
        s.panel_text = panel_text_for(s.link_kind, s.address);
        s.online = false;
        append(std::move(s));
    }
}

bool save_settings(ProfileStore& file, bool initialised, const RelayOptions& options, const ComPairTable& table,
                   const SettingsList& settings)
{
    // The first failed write returns false, so the keys after it, rows included, stay unwritten.
    if (!file.write_string(kConfig, "Init", number(initialised ? 1 : 0))) return false;
    if (!file.write_string(kOption, "PortNo", number(options.port_no))) return false;
    if (!file.write_string(kOption, "SerchType", number(options.search_type))) return false;
    const std::size_t count = table.empty() ? 0 : settings.size();
    if (!file.write_string(kConfig, "Count", number(static_cast<long long>(count)))) return false;
    for (std::size_t n = 0; n < count; ++n) {
        const RelaySetting& s = settings[n];
        const std::string sec = section_of(n);
        // COM is stored as the table index, the inverse of load; a port missing from the table
        // writes the table size, which load then skips. The address goes out signed, so 0xC0A80A05
        // appears as -1062729211.
        const bool ok = file.write_string(sec, "COM", number(static_cast<long long>(table.index_of(s.com)))) &&
                        file.write_string(sec, "Connect", number(static_cast<int>(s.link_kind))) &&
                        file.write_string(sec, "IPAddress", number(static_cast<int32_t>(s.address))) &&
                        file.write_string(sec, "DriverID", number(s.driver_id)) &&
                        file.write_string(sec, "NodeID", number(s.node_id)) &&
                        file.write_string(sec, "DriverName", one_line(s.driver_name)) &&
                        file.write_string(sec, "NodeName", one_line(s.node_name));
        if (!ok) return false;
    }
    return true;
}

}  // namespace linkrelay
