// The device installation services over the registry stand-in and the driver store.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <system_error>

#include "driver_install.hpp"
#include "driver_store.hpp"
#include "layout.hpp"
#include "pnp.hpp"
#include "vexa/devices.hpp"
#include "vexa/machine_root.hpp"
#include "vexa/text.hpp"

namespace vexa::devices {
namespace {

using namespace layout;
namespace fs = std::filesystem;

// Room of the fixed part of a driver's detail, as the platform sizes it.
constexpr std::size_t kLineLen = 255;
// Longest INF path accepted in install params and in driver details, counted in UTF-16 code units.
constexpr std::size_t kMaxPath = 259;

// One device in a set. An element made by create_device_info exists only in memory, keeping
// property writes in pending, until RegisterDevice creates its enum key. Elements from
// get_class_devs are registered from the start and read and write the registry directly.
struct Element {
    std::string instance_id;
    std::string class_guid;
    bool registered = false;
    std::map<Property, std::vector<std::string>> pending;  // until registered
    InstallParams params;
    std::optional<ClassInstallParams> class_params;
    // drivers is meaningful only while drivers_built is set. Enumeration and detail calls fail
    // until build_driver_info_list has run.
    bool drivers_built = false;
    std::vector<DriverNode> drivers;
};

// owner_ ties a set to the Installer that made it, so own() rejects sets from any other installer.
// A non-empty class_guid restricts which class create_device_info accepts. elems are addressed by
// index through DeviceInfoData.
class SetImpl final : public DeviceInfoSet {
public:
    SetImpl(const void* owner, std::string guid) : owner_(owner), class_guid(std::move(guid)) {}
    const void* owner_;
    std::string class_guid;
    std::vector<Element> elems;
};

// The registry value name, under the instance's enum key, that holds each property.
const char* value_name(Property p)
{
    switch (p) {
    case Property::DeviceDesc: return "DeviceDesc";
    case Property::HardwareId: return "HardwareID";
    case Property::CompatibleIds: return "CompatibleIDs";
    case Property::Service: return "Service";
    case Property::Class: return "Class";
    case Property::ClassGuid: return "ClassGUID";
    case Property::Driver: return "Driver";
    case Property::Mfg: return "Mfg";
    }
    return "";
}

// Only these two properties are multi-string lists; every other property holds one string.
bool is_list(Property p) { return p == Property::HardwareId || p == Property::CompatibleIds; }

// Entries each followed by a NUL, as a list reads back.
Text join_list(const std::vector<std::string>& items)
{
    // {"A","B"} gives "A\0B\0". A caller that needs the closing empty entry appends one more NUL,
    // as driver_info_detail does.
    Text t;
    for (const std::string& i : items) {
        t += u16(i);
        t.push_back(u'\0');
    }
    return t;
}

bool contains_id(const std::vector<std::string>& ids, std::string_view id)
{
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& i) { return iequals(i, id); });
}

class Installer final : public DeviceInstaller {
public:
    Installer(reg::Registry& r, fs::path store, Options o, DriverHost* host, std::unique_ptr<reg::Registry> own_reg = {},
              std::unique_ptr<DriverHost> own_host = {})
        : own_reg_(std::move(own_reg)), own_host_(std::move(own_host)), reg_(r), store_(std::move(store)),
          options_(o), host_(host)
    {
    }

    std::optional<Text> copy_oem_inf(const Text& source_path) override
    {
        // The returned text is the stored file name, oem<N>.inf, not a full path.
        auto name = store_.copy_in(u8(source_path));
        if (!name) return std::nullopt;
        return u16(*name);
    }

    // Either Class or ClassGuid may be missing from [Version]. A missing name comes from the class
    // key, and a missing GUID comes from the first class found by that name. The call fails if
    // either is still unknown, or if the name is longer than max_name_chars.
    std::optional<ClassOfInf> inf_class(const Text& inf_path, std::size_t max_name_chars) override
    {
        auto inf = InfFile::load(u8(inf_path));
        if (!inf) return std::nullopt;
        std::string guid = inf->value("Version", "ClassGuid").value_or("");
        std::string name = inf->value("Version", "Class").value_or("");
        if (name.empty() && !guid.empty()) name = class_name_of(reg_, guid).value_or("");
        if (guid.empty() && !name.empty()) {
            auto guids = class_guids_from_name(u16(name));
            if (!guids.empty()) guid = u8(guids.front());
        }
        if (guid.empty() || name.empty()) return std::nullopt;
        ClassOfInf out{u16(guid), u16(name)};
        if (out.name.size() > max_name_chars) return std::nullopt;
        return out;
    }

    std::vector<Text> class_guids_from_name(const Text& class_name) override
    {
        const std::string name = u8(class_name);
        std::vector<std::string> found;
        auto add = [&](const std::string& g) {
            if (!contains_id(found, g)) found.push_back(g);
        };
        // These three classes are checked first, so they come ahead of classes found under
        // Control\Class. add drops a GUID that was already found, comparing without case.
        for (const char16_t* g : {kPortsClassGuid, kSystemClassGuid, kOtherClassGuid}) {
            auto n = class_name_of(reg_, u8(g));
            if (n && iequals(*n, name)) add(u8(g));
        }
        std::vector<std::string> classes;
        reg_.subkeys(kClass, classes);
        for (const std::string& g : classes) {
            std::string n;
            if (reg_.get_string(join(kClass, g), "Class", n) == reg::Status::ok && iequals(n, name)) add(g);
        }
        std::vector<Text> out;
        for (const std::string& g : found) out.push_back(u16(g));
        return out;
    }

    UninstallOemInfFn lookup_uninstall_oem_inf() override
    {
        // When the options mark this entry point absent, the returned function is empty, so
        // callers see it as missing.
        if (!options_.has_uninstall_oem_inf) return {};
        return [this](const Text& name, uint32_t flags) { return uninstall_oem_inf(reg_, store_, u8(name), flags); };
    }

    UpdateDriverFn lookup_update_driver() override
    {
        if (!options_.has_update_driver) return {};
        // The lambda captures this, so it must not outlive the Installer.
        return [this](const Text& hwid, const Text& path, uint32_t flags, bool* reboot) {
            return update_driver(reg_, store_, host_, u8(hwid), u8(path), flags, reboot);
        };
    }

    DeviceInfoSetPtr create_device_info_list(const Text* class_guid) override
    {
        // A null class GUID gives a set with no class restriction.
        return std::make_unique<SetImpl>(this, class_guid ? u8(*class_guid) : std::string());
    }

    DeviceInfoSetPtr get_class_devs(const Text* class_guid, uint32_t flags) override
    {
        // Without DIGCF_ALLCLASSES a class GUID is required. With it, any GUID given is ignored.
        if (!(flags & DIGCF_ALLCLASSES) && !class_guid) return nullptr;
        // rescan runs on every call, before any instance is read.
        rescan(reg_, store_);
        auto set = std::make_unique<SetImpl>(this, std::string());
        const std::string want = class_guid ? u8(*class_guid) : std::string();
        for (const std::string& id : all_instances(reg_)) {
            std::string guid;
            // A device is present while its instance key holds its class.
            if (reg_.get_string(enum_key(id), "ClassGUID", guid) != reg::Status::ok || guid.empty()) continue;
            if (!(flags & DIGCF_ALLCLASSES) && !iequals(guid, want)) continue;
            Element e;
            e.instance_id = id;
            e.class_guid = guid;
            e.registered = true;
            set->elems.push_back(std::move(e));
        }
        return set;
    }

    // This only checks that the set belongs to this installer.
    bool device_info_list_detail(DeviceInfoSet& set) override { return own(set) != nullptr; }

    std::optional<DeviceInfoData> create_device_info(DeviceInfoSet& set, const Text& device_name,
                                                     const Text& class_guid, uint32_t flags) override
    {
        SetImpl* s = own(set);
        const std::string name = u8(device_name);
        const std::string guid = u8(class_guid);
        if (!s || name.empty() || guid.empty()) return std::nullopt;
        // A set made for one class accepts only devices of that class.
        if (!s->class_guid.empty() && !iequals(s->class_guid, guid)) return std::nullopt;
        std::string id;
        // Generated ids take the form ROOT\<NAME>\NNNN with the name upper-cased, so "mydev" gives
        // ROOT\MYDEV\0000 when that is free. A number is taken if its enum key exists or if an
        // element already in this set holds it. This keeps two unregistered creations from sharing
        // an id.
        if (flags & DICD_GENERATE_ID) {
            if (name.find('\\') != std::string::npos) return std::nullopt;
            for (unsigned n = 0; n < 10000 && id.empty(); ++n) {
                char num[8];
                std::snprintf(num, sizeof num, "%04u", n);
                std::string candidate = "ROOT\\" + upper(name) + "\\" + num;
                bool taken = reg_.key_exists(enum_key(candidate)) ||
                             std::any_of(s->elems.begin(), s->elems.end(),
                                         [&](const Element& e) { return iequals(e.instance_id, candidate); });
                if (!taken) id = candidate;
            }
        } else {
            // A given name must be a full instance id with exactly two backslashes, such as
            // ROOT\X\0000, that is not yet registered.
            if (std::count(name.begin(), name.end(), '\\') != 2 || reg_.key_exists(enum_key(name))) return std::nullopt;
            id = name;
        }
        if (id.empty()) return std::nullopt;
        Element e;
        e.instance_id = id;
        e.class_guid = guid;
        s->elems.push_back(std::move(e));
        // The index is the element's position in elems, which every later call uses to find it.
        return DeviceInfoData{class_guid, s->elems.size() - 1};
    }

    std::optional<DeviceInfoData> enum_device_info(DeviceInfoSet& set, std::size_t index) override
    {
        SetImpl* s = own(set);
        if (!s || index >= s->elems.size()) return std::nullopt;
        return DeviceInfoData{u16(s->elems[index].class_guid), index};
    }

    std::optional<Text> get_device_property(DeviceInfoSet& set, const DeviceInfoData& dev, Property prop,
                                            std::size_t max_chars) override
    {
        Element* e = elem(set, dev);
        if (!e) return std::nullopt;
        Text out;
        // Unregistered elements answer only ClassGuid and the properties set on them. Registered
        // ones read the enum key on each call.
        if (!e->registered) {
            if (prop == Property::ClassGuid) out = u16(e->class_guid);
            else if (auto it = e->pending.find(prop); it != e->pending.end())
                out = is_list(prop) ? join_list(it->second) : u16(it->second.front());
            else return std::nullopt;
        } else if (is_list(prop)) {
            auto items = read_multi_sz(reg_, enum_key(e->instance_id), value_name(prop));
            if (!items) return std::nullopt;
            out = join_list(*items);
        } else {
            std::string v;
            if (reg_.get_string(enum_key(e->instance_id), value_name(prop), v) != reg::Status::ok) return std::nullopt;
            out = u16(v);
        }
        if (out.size() > max_chars) return std::nullopt;  // the caller's room is too small
        return out;
    }

    bool set_device_property(DeviceInfoSet& set, const DeviceInfoData& dev, Property prop,
                             std::span<const char16_t> data, std::size_t bytes) override
    {
        Element* e = elem(set, dev);
        // bytes is the size of the UTF-16 data in bytes. An odd count, or one reaching past the
        // end of data, fails.
        if (!e || bytes % 2 != 0 || bytes / 2 > data.size()) return false;
        // Only these four properties can be written.
        if (prop != Property::HardwareId && prop != Property::CompatibleIds && prop != Property::DeviceDesc &&
            prop != Property::Mfg)
            return false;
        std::span<const char16_t> chars = data.first(bytes / 2);
        std::vector<std::string> items;
        std::size_t start = 0;
        bool terminated = false;
        // Each NUL ends an entry. A single value stops at its first NUL, and a list stops at an
        // empty entry. So u"A\0B\0\0" gives {"A","B"}, while u"A\0B\0" never ends its list and
        // fails.
        for (std::size_t i = 0; i < chars.size(); ++i) {
            if (chars[i] != u'\0') continue;
            if (i == start) {  // the empty entry ends a list
                terminated = true;
                break;
            }
            items.push_back(u8(Text(chars.subspan(start, i - start).begin(), chars.subspan(start, i - start).end())));
            start = i + 1;
            if (!is_list(prop)) {
                terminated = true;
                break;
            }
        }
        if (!terminated || (is_list(prop) && items.empty())) return false;
        // Before registration the value waits in pending, and register_device writes it later.
        if (!e->registered) {
            e->pending[prop] = items;
            return true;
        }
        const std::string key = enum_key(e->instance_id);
        if (!reg_.key_exists(key)) return false;
        reg::Value v = is_list(prop) ? multi_sz_value(items) : reg::Value::sz(items.front());
        return reg_.set(key, value_name(prop), v) == reg::Status::ok;
    }

    std::optional<Text> device_instance_id(DeviceInfoSet& set, const DeviceInfoData& dev,
                                           std::size_t max_chars) override
    {
        Element* e = elem(set, dev);
        // A registered device whose enum key has since vanished has no id.
        if (!e || (e->registered && !reg_.key_exists(enum_key(e->instance_id)))) return std::nullopt;
        Text id = u16(e->instance_id);
        if (id.size() > max_chars) return std::nullopt;
        return id;
    }

    std::optional<InstallParams> get_install_params(DeviceInfoSet& set, const DeviceInfoData& dev) override
    {
        Element* e = elem(set, dev);
        if (!e) return std::nullopt;
        return e->params;
    }

    bool set_install_params(DeviceInfoSet& set, const DeviceInfoData& dev, const InstallParams& p) override
    {
        Element* e = elem(set, dev);
        // A driver_path longer than kMaxPath is refused, and the previous params stay in place.
        if (!e || p.driver_path.size() > kMaxPath) return false;
        e->params = p;
        return true;
    }

    bool set_class_install_params(DeviceInfoSet& set, const DeviceInfoData& dev, const ClassInstallParams& p) override
    {
        Element* e = elem(set, dev);
        if (!e) return false;
        e->class_params = p;
        return true;
    }

    bool call_class_installer(DiFunction fn, DeviceInfoSet& set, const DeviceInfoData& dev) override
    {
        Element* e = elem(set, dev);
        if (!e) return false;
        // Only RegisterDevice and Remove are handled; every other function returns false.
        switch (fn) {
        case DiFunction::RegisterDevice: return register_device(*e);
        case DiFunction::Remove: return remove_device(*e);
        default: return false;
        }
    }

    std::optional<std::string> driver_key(DeviceInfoSet& set, const DeviceInfoData& dev) override
    {
        Element* e = elem(set, dev);
        if (!e || !e->registered) return std::nullopt;
        std::string drv;
        if (reg_.get_string(enum_key(e->instance_id), "Driver", drv) != reg::Status::ok || drv.empty())
            return std::nullopt;
        std::string key = join(kClass, drv);
        // A Driver value that no longer names an existing class subkey gives nothing.
        if (!reg_.key_exists(key)) return std::nullopt;
        return key;
    }

    bool build_driver_info_list(DeviceInfoSet& set, const DeviceInfoData& dev, DriverType type) override
    {
        Element* e = elem(set, dev);
        if (!e) return false;
        std::vector<DriverNode> all;
        // DI_ENUMSINGLEINF reads only driver_path, which resolve places in the store when it is a
        // bare name. Otherwise every stored oem INF is read, and any that fails to load is
        // skipped.
        if (e->params.flags & DI_ENUMSINGLEINF) {
            fs::path p = store_.resolve(u8(e->params.driver_path));
            auto inf = InfFile::load(p);
            if (!inf) return false;
            all = drivers_of(*inf, p.string());
        } else {
            for (const std::string& n : store_.oem_infs()) {
                fs::path p = store_.dir() / n;
                if (auto inf = InfFile::load(p)) {
                    auto d = drivers_of(*inf, p.string());
                    all.insert(all.end(), d.begin(), d.end());
                }
            }
        }
        std::vector<std::string> ids;
        // A compatible list needs the device's hardware ids, so it works only on registered
        // devices. A class list does no id matching.
        if (type == DriverType::CompatDriver) {
            if (!e->registered) return false;
            ids = hardware_ids_of(reg_, e->instance_id);
        }
        e->drivers.clear();
        for (DriverNode& d : all) {
            // An element with an empty class accepts drivers of any class.
            if (!e->class_guid.empty() && !iequals(d.class_guid, e->class_guid)) continue;
            // best_match on a one-node vector only tests whether this driver holds any of the
            // device's ids.
            if (type == DriverType::CompatDriver && !best_match({d}, ids)) continue;
            e->drivers.push_back(std::move(d));
        }
        // The previous list is replaced even when the new one is empty.
        e->drivers_built = true;
        return true;
    }

    std::optional<DriverInfoData> enum_driver_info(DeviceInfoSet& set, const DeviceInfoData& dev, DriverType,
                                                   std::size_t index) override
    {
        Element* e = elem(set, dev);
        if (!e || !e->drivers_built || index >= e->drivers.size()) return std::nullopt;
        const DriverNode& d = e->drivers[index];
        return DriverInfoData{u16(d.description), u16(d.manufacturer), u16(d.provider)};
    }

    DetailStatus driver_info_detail(DeviceInfoSet& set, const DeviceInfoData& dev, std::size_t driver_index,
                                    std::size_t hardware_id_chars, DriverInfoDetail& out) override
    {
        Element* e = elem(set, dev);
        if (!e || !e->drivers_built || driver_index >= e->drivers.size()) return DetailStatus::Failed;
        const DriverNode& d = e->drivers[driver_index];
        DriverInfoDetail r{u16(d.section), u16(d.inf_path), u16(d.description), {}};
        // Section and description must fit in kLineLen and the INF path in kMaxPath, counted in
        // UTF-16 code units, or the whole call fails.
        if (r.section_name.size() > kLineLen || r.inf_file_name.size() > kMaxPath || r.description.size() > kLineLen)
            return DetailStatus::Failed;
        // One more NUL closes the list, so {"A","B"} becomes "A\0B\0\0", which is 5 code units.
        // With hardware_id_chars 4 the caller gets "A\0B\0" and HardwareIdsTruncated, while the
        // other fields are still filled in.
        Text ids = join_list(d.hardware_ids);
        ids.push_back(u'\0');
        const bool fits = ids.size() <= hardware_id_chars;
        r.hardware_ids = ids.substr(0, std::min(ids.size(), hardware_id_chars));
        out = std::move(r);
        return fits ? DetailStatus::Ok : DetailStatus::HardwareIdsTruncated;
    }

    bool destroy_driver_info_list(DeviceInfoSet& set, const DeviceInfoData& dev, DriverType) override
    {
        Element* e = elem(set, dev);
        if (!e) return false;
        e->drivers.clear();
        e->drivers_built = false;
        return true;
    }

private:
    SetImpl* own(DeviceInfoSet& set)
    {
        // dynamic_cast and the owner check together reject sets of another type or from another
        // Installer.
        auto* s = dynamic_cast<SetImpl*>(&set);
        return s && s->owner_ == this ? s : nullptr;
    }

    Element* elem(DeviceInfoSet& set, const DeviceInfoData& dev)
    {
        SetImpl* s = own(set);
        if (!s || dev.index >= s->elems.size()) return nullptr;
        return &s->elems[dev.index];
    }

    bool register_device(Element& e)
    {
        const std::string key = enum_key(e.instance_id);
        // Registration fails if the element is already registered or its enum key already exists,
        // so an existing device is never overwritten. ConfigFlags starts at 0, then the pending
        // properties are written, and after that all property calls go to the registry.
        if (e.registered || reg_.key_exists(key)) return false;
        if (reg_.create_key(key) != reg::Status::ok) return false;
        reg_.set_string(key, "ClassGUID", e.class_guid);
        if (auto n = class_name_of(reg_, e.class_guid)) reg_.set_string(key, "Class", *n);
        reg_.set_dword(key, "ConfigFlags", 0);
        for (const auto& [prop, items] : e.pending) {
            reg::Value v = is_list(prop) ? multi_sz_value(items) : reg::Value::sz(items.front());
            reg_.set(key, value_name(prop), v);
        }
        e.pending.clear();
        e.registered = true;
        return true;
    }

    bool remove_device(Element& e)
    {
        if (!e.registered) return false;
        // When class install params have been set, their function must be Remove.
        if (e.class_params && e.class_params->function != DiFunction::Remove) return false;
        const std::string key = enum_key(e.instance_id);
        if (!reg_.key_exists(key)) return false;
        std::string service, drv;
        reg_.get_string(key, "Service", service);
        reg_.get_string(key, "Driver", drv);
        // The service is only stopped, not deleted, and only when a DriverHost was given.
        if (!service.empty() && host_) host_->stop_service(service);
        // The class subkey is deleted only when Driver contains a '\', as in "{guid}\0000". An
        // empty or bare Driver value therefore never deletes a whole class key.
        if (!drv.empty() && drv.find('\\') != std::string::npos) reg_.delete_key(join(kClass, drv));
        return reg_.delete_key(key) == reg::Status::ok;
    }

    // The owning pointers are declared first. They are therefore constructed before, and destroyed
    // after, the reference and pointer that may refer into them.
    std::unique_ptr<reg::Registry> own_reg_;
    std::unique_ptr<DriverHost> own_host_;
    reg::Registry& reg_;
    DriverStore store_;
    Options options_;
    DriverHost* host_;
};

}  // namespace

Options options_from_environment()
{
    Options o;
    // VEXA_DEVICES_ABSENT holds a comma-separated list of names, compared without case. Unknown
    // names are ignored, so "update-driver,foo" turns off only the update entry point. Items are
    // not trimmed, so " update-driver" does not match.
    const char* v = std::getenv("VEXA_DEVICES_ABSENT");
    if (!v) return o;
    std::string_view s(v);
    while (!s.empty()) {
        std::size_t comma = s.find(',');
        std::string_view item = s.substr(0, comma);
        if (iequals(item, "uninstall-oem-inf")) o.has_uninstall_oem_inf = false;
        if (iequals(item, "update-driver")) o.has_update_driver = false;
        s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
    }
    return o;
}

std::unique_ptr<DeviceInstaller> make_device_installer(reg::Registry& registry, const std::string& store_dir,
                                                       Options options, DriverHost* host)
{
    // The registry and host stay owned by the caller and must outlive the installer.
    return std::make_unique<Installer>(registry, store_dir, options, host);
}

std::unique_ptr<DeviceInstaller> open_machine_devices()
{
    auto r = reg::open_machine_registry();
    auto host = make_program_driver_host();
    // The references are taken before the unique_ptrs are moved into the Installer, which then
    // owns the machine registry and the program driver host.
    reg::Registry& rr = *r;
    DriverHost* h = host.get();
    return std::make_unique<Installer>(rr, machine_root() / "inf", options_from_environment(), h, std::move(r),
                                       std::move(host));
}

}  // namespace vexa::devices
