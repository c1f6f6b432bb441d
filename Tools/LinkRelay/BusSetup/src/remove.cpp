// Removal: the walk over all present devices with the port and bus tests, the
// INF handling, and the service keys.
#include <algorithm>
#include <array>

#include "bussetup.hpp"
#include "paths.hpp"
#include "vexa/text.hpp"

namespace vexa::bussetup {

using namespace devices;

namespace {

// Room for property reads, in characters. A longer description is not read at all, so that device
// is skipped.
constexpr std::size_t kDescriptionRoom = 127;  // 256 bytes with the terminator
constexpr std::size_t kInstanceIdRoom = 199;
constexpr std::size_t kValueRoom = 255;
// Because of this room, hardware-id lists come back truncated, which detail_readable accepts.
constexpr std::size_t kHardwareIdRoom = 1;  // the detail's fixed part holds one character of ids

// A port device matches when its description starts with one of these texts.
constexpr std::array<std::u16string_view, 4> kPortDescriptions = {
    u"Pass-Through for User",
    u"Pass-Through for VXR",
    u"Corvane Systems & Services Pass-Through for User",
    u"Corvane Systems & Services Pass-Through for VXR",
};
constexpr std::u16string_view kBusDescription = u"Virtual COM Ports Bus Enumerator";
constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";

bool begins_with(const std::u16string& text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// GUIDs compare as numbers: the case of their hex digits does not matter.
bool is_one_of(const std::u16string& guid, const std::vector<std::u16string>& guids)
{
    // Only ASCII letters are folded, which is enough for hex digits.
    auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    return std::any_of(guids.begin(), guids.end(), [&](const std::u16string& g) {
        return g.size() == guid.size() &&
               std::equal(g.begin(), g.end(), guid.begin(), [&](char16_t a, char16_t b) { return lower(a) == lower(b); });
    });
}

// A driver-key string value of the plain string type that fits its room.
std::optional<std::u16string> read_sz(reg::Registry& r, const std::string& key, const char* name, std::size_t room)
{
    std::string v;
    // A missing value or a failed read gives nothing, just like a value that is too long.
    if (r.get_string(key, name, v) != reg::Status::ok) return std::nullopt;
    std::u16string t = u16(v);
    if (t.size() > room) return std::nullopt;
    return t;
}

// Truncated hardware ids are harmless here, because only the section, description and INF name of
// the detail are used.
bool detail_readable(DetailStatus s) { return s == DetailStatus::Ok || s == DetailStatus::HardwareIdsTruncated; }

class Walk {
public:
    // Walk only holds references, so the machine and the set must outlive it.
    Walk(Machine& m, DeviceInfoSet& set) : m_(m), dev_(m.devices), set_(set) {}

    // Among the drivers of the device's own INF, the one installed on it; its
    // index in the device's driver list, which is then left built.
    std::optional<std::size_t> current_driver(const DeviceInfoData& d)
    {
        // All four driver-key values must be present. The driver search is then limited to that
        // INF, with excluded drivers allowed. A list entry matches on manufacturer and provider,
        // and its detail must match the section and description.
        auto params = dev_.get_install_params(set_, d);
        if (!params) return std::nullopt;
        auto key = dev_.driver_key(set_, d);
        if (!key) return std::nullopt;
        auto inf_path = read_sz(m_.registry, *key, "InfPath", kMaxFullPath);
        auto provider = read_sz(m_.registry, *key, "ProviderName", kValueRoom);
        auto section = read_sz(m_.registry, *key, "InfSection", kValueRoom);
        auto desc = read_sz(m_.registry, *key, "DriverDesc", kValueRoom);
        if (!inf_path || !provider || !section || !desc) return std::nullopt;
        params->driver_path = *inf_path;
        auto mfg = dev_.get_device_property(set_, d, Property::Mfg, kValueRoom);
        if (!mfg) return std::nullopt;
        params->flags |= DI_ENUMSINGLEINF;
        params->flags_ex |= DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
        if (!dev_.set_install_params(set_, d, *params)) return std::nullopt;
        if (!dev_.build_driver_info_list(set_, d, DriverType::ClassDriver)) return std::nullopt;
        // The loop ends at the first index the enumeration no longer answers.
        for (std::size_t k = 0;; ++k) {
            auto info = dev_.enum_driver_info(set_, d, DriverType::ClassDriver, k);
            if (!info) break;
            if (info->manufacturer != *mfg || info->provider != *provider) continue;
            DriverInfoDetail detail;
            if (!detail_readable(dev_.driver_info_detail(set_, d, k, kHardwareIdRoom, detail))) continue;
            if (detail.section_name == *section && detail.description == *desc) return k;
        }
        // The list is destroyed only when no entry matched. On a match it stays built so
        // current_inf can read the same index again.
        dev_.destroy_driver_info_list(set_, d, DriverType::ClassDriver);
        return std::nullopt;
    }

    // The INF of the device's current driver, as its detail names it.
    std::optional<std::u16string> current_inf(const DeviceInfoData& d)
    {
        auto k = current_driver(d);
        if (!k) return std::nullopt;
        DriverInfoDetail detail;
        // The detail is read again at the matched index of the list that current_driver left
        // built.
        if (!detail_readable(dev_.driver_info_detail(set_, d, *k, kHardwareIdRoom, detail))) return std::nullopt;
        return detail.inf_file_name;
    }

    void remove_device(const DeviceInfoData& d)
    {
        // The removal is global, not limited to one hardware profile.
        ClassInstallParams p{DiFunction::Remove, DI_REMOVEDEVICE_GLOBAL, 0};
        if (dev_.set_class_install_params(set_, d, p)) dev_.call_class_installer(DiFunction::Remove, set_, d);
    }

    Machine& m_;
    DeviceInstaller& dev_;
    DeviceInfoSet& set_;
};

void delete_service_keys(reg::Registry& r)
{
    // Without a Services key nothing is deleted.
    if (!r.key_exists(kServicesKey)) return;
    // Each key goes only when the one before it went.
    for (const char* name : {"vcpbus", "vcpudrv", "vcpgdrv"}) {
        const std::string key = std::string(kServicesKey) + "\\" + name;
        // The first missing or undeletable key stops the loop; if vcpbus is missing, the other two
        // are left.
        if (!r.key_exists(key) || r.delete_key(key) != reg::Status::ok) break;
    }
}

}  // namespace

void remove(Machine& m)
{
    DeviceInstaller& dev = m.devices;
    // When the uninstall function is unavailable, INF files are deleted directly instead.
    const UninstallOemInfFn uninstall = dev.lookup_uninstall_oem_inf();
    // Port devices are looked for in the Ports and Other classes, and the bus device in System.
    const auto ports = dev.class_guids_from_name(u"Ports");
    const auto other = dev.class_guids_from_name(u"Other");
    const auto system = dev.class_guids_from_name(u"System");

    // Only present devices are walked, across all classes.
    if (DeviceInfoSetPtr set = dev.get_class_devs(nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES)) {
        Walk walk(m, *set);
        bool port_inf_handled = false;
        std::u16string port_inf;
        for (std::size_t i = 0;; ++i) {
            auto d = dev.enum_device_info(*set, i);
            if (!d) break;
            auto desc = dev.get_device_property(*set, *d, Property::DeviceDesc, kDescriptionRoom);
            // A device without a readable description is passed over.
            if (!desc) continue;

            const bool port_class = is_one_of(d->class_guid, ports) || is_one_of(d->class_guid, other);
            // The list detail and the instance id serve only as gates: if either cannot be read,
            // the device is left alone.
            if (port_class && dev.device_info_list_detail(*set) && dev.device_instance_id(*set, *d, kInstanceIdRoom) &&
                std::any_of(kPortDescriptions.begin(), kPortDescriptions.end(),
                            [&](std::u16string_view p) { return begins_with(*desc, p); })) {
                // The port INF is handled once, from the first port device whose current INF is
                // found. A device where that lookup fails lets the next one try; later port
                // devices are only removed.
                if (!port_inf_handled) {
                    if (auto inf = walk.current_inf(*d)) {
                        auto full = full_path(*inf, m.working_folder);
                        if (uninstall) {
                            // The uninstall function gets only the file name of the expanded path.
                            if (full) uninstall(file_name_part(*full), SUOI_FORCEDELETE);
                        } else if (full) {
                            port_inf = *full;  // deleted after the walk
                        }
                        port_inf_handled = true;
                    }
                }
                walk.remove_device(*d);
            }

            if (is_one_of(d->class_guid, system) && dev.device_instance_id(*set, *d, kInstanceIdRoom) &&
                begins_with(*desc, kBusDescription)) {
                if (auto inf = walk.current_inf(*d)) {
                    if (uninstall) {
                        if (auto full = full_path(*inf, m.working_folder)) uninstall(file_name_part(*full), SUOI_FORCEDELETE);
                    } else {
                        // Without the uninstall function, the INF path is used exactly as the
                        // driver detail gives it, not expanded.
                        delete_inf_and_pnf(*inf);
                    }
                }
                // The bus device is removed whether or not its INF was found.
                walk.remove_device(*d);
            }
        }
        if (!uninstall && !port_inf.empty()) delete_inf_and_pnf(port_inf);
    }
    // The service keys are deleted even when the device list could not be opened.
    delete_service_keys(m.registry);
}

}  // namespace vexa::bussetup
