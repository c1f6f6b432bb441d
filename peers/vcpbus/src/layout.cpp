/*
 * Reads the bus's port instances from a registry and adds the missing ones. own_instances lists
 * the subkeys under a side's enum key and keeps those whose ClassGUID and Service match that side,
 * ignoring case; default_pair_count and prepare_ports both build on it. prepare_ports reads the
 * COM numbers already in use, then plans every port pair by pair. It picks free numbers for new or
 * numberless instances and writes their keys as registry import text, either in one import or
 * handed back per instance. routes then joins the planned ports whose targets name each other.
 */
#include "layout.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "vexa/format.hpp"

namespace vcpbus {
namespace reg = vexa::reg;

namespace {

// Case-blind ASCII comparison; the sizes are checked first so std::equal never reads past b, and
// each char goes through unsigned char because tolower on a negative char is undefined.
bool same_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Any failed read gives an empty string, which com_number turns into 0 and which never matches a
// non-empty constant in same_text.
std::string text_value(reg::Registry& r, const std::string& key, const char* name)
{
    std::string v;
    return r.get_string(key, name, v) == reg::Status::ok ? v : std::string();
}

struct SideInfo {
    const char* enum_key;
    const char* service;
    const char* description;
};

// The description is only used as the DeviceDesc of newly written instances.
SideInfo info(Side side)
{
    return side == Side::User ? SideInfo{kUserEnumKey, kUserService, "Pass-Through for User"}
                              : SideInfo{kPanelEnumKey, kPanelService, "Pass-Through for VXR"};
}

// Instances of the side that belong to the Ports class and the side's service.
std::vector<std::string> own_instances(reg::Registry& r, Side side, std::vector<std::string>& all_names)
{
    const auto si = info(side);
    std::vector<std::string> own;
    all_names.clear();
    // all_names keeps every subkey name, owned or not, because prepare_ports reserves their
    // numbers and names; a failed listing leaves both lists empty.
    if (r.subkeys(si.enum_key, all_names) != reg::Status::ok) all_names.clear();
    for (const auto& name : all_names) {
        // own keeps the order in which subkeys returns the names, and prepare_ports pairs
        // instances by that order.
        const std::string key = std::string(si.enum_key) + "\\" + name;
        if (same_text(text_value(r, key, "ClassGUID"), kPortsClassGuid) &&
            same_text(text_value(r, key, "Service"), si.service))
            own.push_back(key);
    }
    return own;
}

// Quotes and backslashes get a backslash in front, as string values in import text need: a"b
// becomes a\"b.
std::string escape(std::string_view s)
{
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

unsigned com_number(std::string_view text)
{
    // A length of 4 to 6 means "COM" plus one to three digits, so n stays below 1000 and cannot
    // overflow: "com7" gives 7, while "COM", "COM0" and "COM256" give 0.
    if (text.size() < 4 || text.size() > 6 || !same_text(text.substr(0, 3), "COM")) return 0;
    unsigned n = 0;
    for (char c : text.substr(3)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n <= kMaxCom ? n : 0;
}

unsigned default_pair_count(reg::Registry& r)
{
    uint32_t n = 0;
    // Only a stored value from 1 to kMaxPairs counts; 0 or 65 fall through to counting the
    // user-side instances.
    if (r.get_dword(kBusParametersKey, kPairCountValue, n) == reg::Status::ok && n >= 1 && n <= kMaxPairs) return n;
    std::vector<std::string> names;
    const auto own = own_instances(r, Side::User, names);
    // For example, 70 matching user instances give 64 and none give 1.
    return own.empty() ? 1 : static_cast<unsigned>(std::min<std::size_t>(own.size(), kMaxPairs));
}

bool prepare_ports(reg::Registry& r, unsigned pairs, const std::function<bool(unsigned)>& taken,
                   std::vector<PortPlan>& out, std::string& error, std::vector<std::string>* deferred)
{
    out.clear();
    std::vector<std::string> names[2];
    std::vector<std::string> own[2] = {own_instances(r, Side::User, names[0]),
                                       own_instances(r, Side::Panel, names[1])};

    // Every number any port instance names is taken, ours or not.
    std::set<unsigned> used;
    // Every subkey of both sides is read, foreign ones included, so a number another driver's
    // instance holds is never handed out again.
    for (int s = 0; s < 2; ++s)
        for (const auto& name : names[s]) {
            const std::string key = std::string(info(s == 0 ? Side::User : Side::Panel).enum_key) + "\\" + name;
            if (unsigned n = com_number(text_value(r, key + "\\Device Parameters", "PortName"))) used.insert(n);
        }
    // Returns the lowest number that is neither in used nor claimed by taken, and records it so
    // the next call moves on. With used {1,2} and taken(3) true, it returns 4. It returns 0 once
    // 1..kMaxCom are all gone.
    auto next_free = [&]() -> unsigned {
        for (unsigned n = 1; n <= kMaxCom; ++n)
            if (!used.count(n) && !taken(n)) {
                used.insert(n);
                return n;
            }
        return 0;
    };

    // text is imported only when changed is set, so the header alone is never written.
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    std::string text = header;
    bool changed = false;
    // Seeded with every existing subkey name, so a new instance never takes a name already
    // present, even a foreign one.
    std::set<std::string> names_used[2] = {{names[0].begin(), names[0].end()}, {names[1].begin(), names[1].end()}};
    unsigned next_name[2] = {0, 0};
    // Pair by pair, user side first, so that new pairs get neighbouring numbers.
    for (unsigned i = 0; i < pairs; ++i)
        for (int s = 0; s < 2; ++s) {
            const Side side = s == 0 ? Side::User : Side::Panel;
            const auto si = info(side);
            PortPlan p;
            p.side = side;
            // The i-th owned instance of a side fills that side's port i; past the owned ones, new
            // instances are made.
            if (i < own[s].size()) {
                p.instance = own[s][i];
                const std::string params = p.instance + "\\Device Parameters";
                p.com = com_number(text_value(r, params, "PortName"));
                p.target = com_number(text_value(r, params, "TargetPortName"));
                // Only PortName is written for such an instance; its target stays as it was read,
                // and the write goes into text even with deferred.
                if (p.com == 0) {
                    // An instance that lost its number gets a new one.
                    p.com = next_free();
                    text += vexa::format("[HKEY_LOCAL_MACHINE\\%s]\r\n\"PortName\"=\"COM%u\"\r\n\r\n",
                                         params.c_str(), p.com);
                    changed = true;
                }
            } else {
                std::string name;
                // With existing names {"0","1"}, this tries "0" and "1", takes "2" and leaves the
                // counter at 3.
                do name = vexa::format("%u", next_name[s]++);
                while (names_used[s].count(name));
                names_used[s].insert(name);
                p.instance = std::string(si.enum_key) + "\\" + name;
                p.com = next_free();
                // With deferred, each new instance gets its own text starting with the header,
                // appended in port order; otherwise its keys join the shared text.
                std::string& into = deferred != nullptr ? deferred->emplace_back(header) : text;
                into += vexa::format("[HKEY_LOCAL_MACHINE\\%s]\r\n\"ClassGUID\"=\"%s\"\r\n\"Service\"=\"%s\"\r\n"
                                     "\"Class\"=\"Ports\"\r\n\"DeviceDesc\"=\"%s\"\r\n\r\n",
                                     p.instance.c_str(), kPortsClassGuid, si.service, escape(si.description).c_str());
                into += vexa::format("[HKEY_LOCAL_MACHINE\\%s\\Device Parameters]\r\n\"PortName\"=\"COM%u\"\r\n"
                                     "\"TargetPortName\"=\"\"\r\n\r\n",
                                     p.instance.c_str(), p.com);
                // A deferred instance does not mark text as changed.
                changed = changed || deferred == nullptr;
            }
            // Running out of numbers ends the whole plan before anything is imported; out keeps
            // the ports pushed so far.
            if (p.com == 0) {
                error = "no free COM number left for the ports";
                return false;
            }
            out.push_back(p);
        }
    if (changed) {
        std::string why;
        // One import after all ports are planned, so a plan that fails halfway writes nothing.
        const auto st = r.import_text(text, &why);
        if (st != reg::Status::ok) {
            error = std::string("cannot write the port instances: ") + reg::to_string(st) +
                    (why.empty() ? "" : " (" + why + ")");
            return false;
        }
    }
    return true;
}

std::vector<int> routes(const std::vector<PortPlan>& ports)
{
    std::vector<int> to(ports.size(), -1);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // A port without a readable target, or aimed at its own number, stays unjoined.
        if (ports[i].target == 0 || ports[i].target == ports[i].com) continue;
        for (std::size_t j = 0; j < ports.size(); ++j)
            if (j != i && ports[j].com == ports[i].target && ports[j].target == ports[i].com) {
                to[i] = static_cast<int>(j);
                break;
            }
    }
    // A number two ports share cannot be joined by name alone.
    for (std::size_t i = 0; i < ports.size(); ++i)
        for (std::size_t j = i + 1; j < ports.size(); ++j)
            if (ports[i].com == ports[j].com) {
                // When two ports share a number, both are cut loose, along with every port routed
                // to either of them, so bytes never go to the wrong one of the two.
                for (std::size_t k = 0; k < ports.size(); ++k)
                    if (to[k] == static_cast<int>(i) || to[k] == static_cast<int>(j)) to[k] = -1;
                to[i] = to[j] = -1;
            }
    return to;
}

}  // namespace vcpbus
