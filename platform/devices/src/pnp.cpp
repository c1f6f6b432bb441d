// What the platform's plug-and-play side does: installing a driver on the
// devices of a hardware id, finding drivers for devices a bus brought up, and
// taking INFs out of the store.
#include "pnp.hpp"

#include <algorithm>

#include "driver_install.hpp"
#include "layout.hpp"
#include "vexa/inf_file.hpp"

namespace vexa::devices {

using namespace layout;

namespace {

// True when any id in the list equals id under iequals.
bool contains_id(const std::vector<std::string>& ids, std::string_view id)
{
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& i) { return iequals(i, id); });
}

}  // namespace

bool uninstall_oem_inf(reg::Registry& reg, DriverStore& store, const std::string& name, uint32_t flags)
{
    // A separator could let the name reach outside the store, so only bare file names go further.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    if (!DriverStore::is_oem_name(name)) return false;
    if (!store.find(name)) return false;
    // Every instance is checked. Its Driver value names a Control\Class subkey, and if that key's
    // InfPath equals name under iequals, the INF counts as in use and nothing is removed.
    if (!(flags & SUOI_FORCEDELETE)) {
        // Still in use by a device: the platform refuses.
        for (const std::string& id : all_instances(reg)) {
            std::string drv, inf;
            if (reg.get_string(enum_key(id), "Driver", drv) == reg::Status::ok && !drv.empty() &&
                reg.get_string(join(kClass, drv), "InfPath", inf) == reg::Status::ok && iequals(inf, name))
                return false;
        }
    }
    return store.remove(name);
}

// Loads the INF, picks its best node for hwid, collects target instances, copies the INF into the
// store, installs on each target from the stored copy, starts services, then rescans. All checks
// up to collecting targets run before copy_in, so a missing INF, no matching node or no device
// leaves the store unchanged.
bool update_driver(reg::Registry& reg, DriverStore& store, DriverHost* host, const std::string& hwid,
                   const std::string& path, uint32_t /*flags*/, bool* reboot)
{
    // reboot is only ever set to false here.
    if (reboot) *reboot = false;
    if (hwid.empty()) return false;
    auto inf = InfFile::load(path);
    if (!inf) return false;
    std::vector<DriverNode> drivers = drivers_of(*inf, path);
    std::string matched;
    // matched receives the id the node matched and is handed on to install_driver.
    auto node = best_match(drivers, {hwid}, &matched);
    if (!node) return false;
    std::vector<std::string> targets;
    for (const std::string& id : all_instances(reg)) {
        std::string guid;
        // Only instances with a non-empty ClassGUID count as present devices.
        if (reg.get_string(enum_key(id), "ClassGUID", guid) != reg::Status::ok || guid.empty()) continue;
        if (contains_id(hardware_ids_of(reg, id), hwid)) targets.push_back(id);
    }
    if (targets.empty()) return false;  // no such device
    auto stored = store.copy_in(path);
    if (!stored) return false;
    auto stored_inf = InfFile::load(store.dir() / *stored);
    if (!stored_inf) return false;
    // Points the node at the store's copy rather than the caller's path.
    node->inf_path = (store.dir() / *stored).string();
    bool any = false;
    for (const std::string& id : targets) {
        auto done = install_driver(reg, *stored_inf, *node, *stored, id, matched);
        // A failing instance is skipped, and the call returns true if at least one instance
        // installs.
        if (!done) continue;
        any = true;
        if (!done->service.empty() && host) {
            uint32_t pairs = 0;
            std::optional<uint32_t> p;
            // PairCount under the instance's Device Parameters, when readable, goes to the host;
            // otherwise the host gets no count.
            if (reg.get_dword(join(enum_key(id), "Device Parameters"), "PairCount", pairs) == reg::Status::ok)
                p = pairs;
            host->start_service(done->service, p);
        }
    }
    // Also gives drivers to any other present, non-root devices that still lack one.
    rescan(reg, store);
    return any;
}

// The platform finds the devices a bus brought up and installs their
// drivers from the store; root devices get theirs only when asked.
void rescan(reg::Registry& reg, DriverStore& store)
{
    // Store INFs are loaded at most once per call, and only when some instance needs a driver.
    std::vector<std::pair<std::string, InfFile>> infs;
    bool loaded = false;
    for (const std::string& id : all_instances(reg)) {
        // Compares the first five characters with "ROOT\" to skip root-enumerated ids.
        if (iequals(id.substr(0, std::min<std::size_t>(id.size(), 5)), "ROOT\\")) continue;
        const std::string key = enum_key(id);
        std::string guid, drv;
        if (reg.get_string(key, "ClassGUID", guid) != reg::Status::ok || guid.empty()) continue;
        // An instance whose Driver names an existing Control\Class key already has a driver.
        if (reg.get_string(key, "Driver", drv) == reg::Status::ok && !drv.empty() &&
            reg.key_exists(join(kClass, drv)))
            continue;
        if (!loaded) {
            for (const std::string& n : store.oem_infs())
                if (auto inf = InfFile::load(store.dir() / n)) infs.emplace_back(n, std::move(*inf));
            loaded = true;
        }
        std::vector<std::string> ids = hardware_ids_of(reg, id);
        // Hardware ids come first, then compatible ids, in the order best_match receives them.
        if (auto compat = read_multi_sz(reg, key, "CompatibleIDs")) ids.insert(ids.end(), compat->begin(), compat->end());
        // INFs are tried in oem_infs order, and the loop stops at the first one with a matching
        // node, whatever install_driver returns.
        for (const auto& [name, inf] : infs) {
            std::string matched;
            auto node = best_match(drivers_of(inf, (store.dir() / name).string()), ids, &matched);
            if (!node) continue;
            install_driver(reg, inf, *node, name, id, matched);
            break;
        }
    }
}


}  // namespace vexa::devices
