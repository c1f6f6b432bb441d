/*
 * Reads and edits the registry entries of the virtual COM port drivers for one side, user or
 * panel. for_each_port walks the instances under that side's enum key and keeps only those whose
 * ClassGUID and Service match the side, compared case-insensitively. It hands each kept instance's
 * Device Parameters key to a callback, and the walk ends early when the callback returns false.
 * scan_ports counts the instances and collects port/partner pairs, and write_target_port rewrites
 * the partner of the first instance that has a given port.
 */
#include "linkrelay/com_ports.hpp"

#include <cctype>

#include "vexa/format.hpp"

namespace linkrelay {
namespace {

// ASCII case-insensitive equality; strings of different lengths never match.
bool equal_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

const char* enum_key(PortSide side) { return side == PortSide::User ? kUserEnumKey : kPanelEnumKey; }
const char* service(PortSide side) { return side == PortSide::User ? kUserService : kPanelService; }

// Calls f(parameters key) for every instance of the side's driver in the Ports class.
template <typename F>
void for_each_port(PortRegistry& reg, PortSide side, F&& f)
{
    const std::string base = enum_key(side);
    auto names = reg.subkeys(base);
    if (!names) return;
    for (const std::string& name : *names) {
        if (name.size() > 260) continue;  // instance names are read into a 260-character buffer
        const std::string key = vexa::format("%s\\%s", base.c_str(), name.c_str());
        auto guid = reg.read_string(key, "ClassGUID");
        auto svc = reg.read_string(key, "Service");
        if (!guid || !svc || !equal_nocase(*guid, kPortsClassGuid) || !equal_nocase(*svc, service(side))) continue;
        if (!f(key + "\\Device Parameters")) return;
    }
}

}  // namespace

// Parses "COM<n>" into n and returns 0 for a missing name, no digits, any non-digit or a value
// above 255. For example, "COM7" gives 7, while "COM256" and "COM7a" give 0.
uint8_t com_number(const std::optional<std::string>& name)
{
    if (!name || name->size() < 4 || name->compare(0, 3, "COM") != 0) return 0;
    unsigned value = 0;
    for (std::size_t i = 3; i < name->size(); ++i) {
        char c = (*name)[i];
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return 0;
    }
    return static_cast<uint8_t>(value);
}

// Counts every matching instance even when list is null or already holds capacity pairs, so the
// full count comes back while at most capacity pairs are stored; a name that does not parse is
// stored as 0.
std::size_t scan_ports(PortRegistry& reg, PortSide side, std::vector<ComPair>* list, std::size_t capacity)
{
    std::size_t count = 0;
    for_each_port(reg, side, [&](const std::string& params) {
        ++count;
        if (list != nullptr && list->size() < capacity) {
            list->push_back({com_number(reg.read_string(params, "PortName")),
                             com_number(reg.read_string(params, "TargetPortName"))});
        }
        return true;
    });
    return count;
}

// Writes only to the first instance whose PortName parses to entry.port and then stops the walk;
// returns false when no instance matches or the write fails.
bool write_target_port(PortRegistry& reg, const ComPair& entry, PortSide side)
{
    bool written = false;
    for_each_port(reg, side, [&](const std::string& params) {
        if (com_number(reg.read_string(params, "PortName")) != entry.port) return true;
        written = reg.write_string(params, "TargetPortName", vexa::format("COM%d", entry.target));
        return false;
    });
    return written;
}

}  // namespace linkrelay
