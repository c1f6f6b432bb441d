/*
 * Turns an INF's Manufacturer and model sections into DriverNode records, picks one for a device
 * by hardware id, and writes that driver's installation into the registry. drivers_of reads the
 * model lines, and best_match checks the device's ids in order against them. install_driver then
 * reuses or allocates a driver key under Control\Class and fills it. It applies the decorated
 * install section's AddReg, .Services and .HW sections, and finally points the device's enum key
 * at the driver key. The helpers keep no state of their own; all effects go through the Registry
 * and the parsed InfFile they are given.
 */
#include "driver_install.hpp"

#include <cstdlib>

#include "layout.hpp"

namespace vexa::devices {
namespace {

using namespace layout;

// Bit in the flags field (second field) of an AddService line that marks the device's function
// service; install_driver takes the first line carrying it.
constexpr uint32_t kAssocService = 0x00000002;
// AddReg flags value that writes a 32-bit DWORD; any other flags value, including a missing one,
// writes a string.
constexpr uint32_t kAddRegDword = 0x00010001;

// strtoul with base 0 reads "0x00010001" as hex, "010" as octal and "16" as decimal. Text that is
// not a number gives 0, and trailing characters are ignored. The copy into a std::string gives
// strtoul the NUL-terminated text that a string_view does not guarantee. The result is cut to 32
// bits.
uint32_t number(std::string_view s)
{
    std::string t(s);
    char* end = nullptr;
    unsigned long v = std::strtoul(t.c_str(), &end, 0);
    return static_cast<uint32_t>(v);
}

// The decorated form of a section when the INF has it (".NT" for this system).
std::string decorated(const InfFile& inf, const std::string& section)
{
    // Only the ".NT" decoration is tried. With both [Inst] and [Inst.NT] present, "Inst" becomes
    // "Inst.NT", and install_driver builds its .Services and .HW lookups on that name.
    if (inf.section(section + ".NT")) return section + ".NT";
    return section;
}

// "HKR,subkey,name,flags,value" lines of the AddReg sections a section lists.
void apply_addreg(reg::Registry& r, const InfFile& inf, std::string_view from_section, const std::string& hkr)
{
    // One AddReg line may list several AddReg sections as fields. Names with no matching section
    // are skipped without error.
    const InfSection* s = inf.section(from_section);
    if (!s) return;
    for (const InfLine& l : s->lines) {
        if (!iequals(l.key, "AddReg")) continue;
        for (const std::string& name : l.fields) {
            const InfSection* add = inf.section(name);
            if (!add) continue;
            for (const InfLine& a : add->lines) {
                const auto& f = a.fields;
                // Only keyless lines with at least a root, a subkey and a value name count. For
                // example, "HKR,Parameters,Foo,0x00010001,5" writes DWORD Foo = 5 under join(hkr,
                // "Parameters").
                if (f.size() < 3 || !a.key.empty()) continue;
                std::string key;
                // HKR lines land under the key the caller passes as hkr. HKLM lines start from the
                // registry root, so f[1] alone is the whole path.
                if (iequals(f[0], "HKR")) key = hkr;
                else if (iequals(f[0], "HKLM") || iequals(f[0], "HKEY_LOCAL_MACHINE")) key.clear();
                else continue;  // other hives are not kept by this system
                key = join(key, f[1]);
                // A line whose joined path is empty is skipped rather than written at the root.
                if (key.empty()) continue;
                // A missing flags field counts as 0 and a missing value as an empty string, so a
                // three-field line writes an empty string value.
                uint32_t flags = f.size() > 3 ? number(f[3]) : 0;
                std::string value = f.size() > 4 ? f[4] : std::string();
                if (flags == kAddRegDword) r.set_dword(key, f[2], number(value));
                else r.set_string(key, f[2], value);
            }
        }
    }
}

// Only a leading %12% is rewritten, so "%12%\foo.sys" becomes
// "\SystemRoot\System32\drivers\foo.sys". Any other path, including one with %12% further in,
// comes back unchanged. The token reaches this point because INF parsing keeps unknown %tokens% as
// written.
std::string image_path(std::string binary)
{
    // %12% is the drivers folder of the system.
    constexpr std::string_view dirid = "%12%";
    if (binary.size() >= dirid.size() && binary.compare(0, dirid.size(), dirid) == 0)
        binary.replace(0, dirid.size(), "\\SystemRoot\\System32\\drivers");
    return binary;
}

// Creates Services\<name> and copies the service section's type, start type, error control, binary
// and display name. Values the section lacks are left as the registry already had them. The
// section's own AddReg lines are then applied with the service key as HKR.
void add_service(reg::Registry& r, const InfFile& inf, const std::string& name, const std::string& section)
{
    const std::string key = join(kServices, name);
    r.create_key(key);
    auto dword = [&](const char* inf_key, const char* reg_name) {
        if (auto v = inf.value(section, inf_key)) r.set_dword(key, reg_name, number(*v));
    };
    dword("ServiceType", "Type");
    dword("StartType", "Start");
    dword("ErrorControl", "ErrorControl");
    if (auto v = inf.value(section, "ServiceBinary")) r.set_string(key, "ImagePath", image_path(*v));
    if (auto v = inf.value(section, "DisplayName")) r.set_string(key, "DisplayName", *v);
    apply_addreg(r, inf, section, key);
}

// A free "{class}\NNNN" under Control\Class.
std::string new_driver_key(reg::Registry& r, const std::string& guid)
{
    const std::string cls = join(kClass, guid);
    // Probes 0000 through 9999 and returns the first free slot as "{guid}\NNNN", a path relative
    // to Control\Class. An empty string means all 10000 slots are taken.
    for (unsigned n = 0; n < 10000; ++n) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04u", n);
        if (!r.key_exists(join(cls, buf))) return join(guid, buf);
    }
    return {};
}

// "DriverVer = mm/dd/yyyy,version".
void split_driver_ver(const InfFile& inf, std::string& date, std::string& version)
{
    // Slashes in the date become dashes, so mm/dd/yyyy is stored as mm-dd-yyyy. A missing
    // DriverVer line leaves both outputs untouched.
    const InfLine* l = inf.line("Version", "DriverVer");
    if (!l) return;
    date = l->fields.empty() ? std::string() : l->fields[0];
    for (char& c : date)
        if (c == '/') c = '-';
    version = l->fields.size() > 1 ? l->fields[1] : std::string();
}

}  // namespace

// Each Manufacturer line maps a manufacturer name (its key) to a models section (its first field);
// only that first field is used. Each models line maps a description to an install section and its
// ids, and a line with no install section is skipped. Provider, ClassGuid and Class from [Version]
// are copied into every node.
std::vector<DriverNode> drivers_of(const InfFile& inf, const std::string& inf_path)
{
    std::vector<DriverNode> out;
    const InfSection* mfgs = inf.section("Manufacturer");
    if (!mfgs) return out;
    const std::string provider = inf.value("Version", "Provider").value_or("");
    const std::string guid = inf.value("Version", "ClassGuid").value_or("");
    const std::string cls = inf.value("Version", "Class").value_or("");
    for (const InfLine& m : mfgs->lines) {
        if (m.fields.empty()) continue;
        const InfSection* models = inf.section(m.fields.front());
        if (!models) continue;
        for (const InfLine& l : models->lines) {
            if (l.fields.empty() || l.fields.front().empty()) continue;
            DriverNode d;
            d.inf_path = inf_path;
            d.description = l.key;
            d.manufacturer = m.key;
            d.provider = provider;
            d.section = l.fields.front();
            // The fields after the install section are the hardware and compatible ids, in line
            // order.
            d.hardware_ids.assign(l.fields.begin() + 1, l.fields.end());
            d.class_guid = guid;
            d.class_name = cls;
            out.push_back(std::move(d));
        }
    }
    return out;
}

std::optional<DriverNode> best_match(const std::vector<DriverNode>& drivers, const std::vector<std::string>& ids,
                                     std::string* matched_id)
{
    // The device's ids form the outer loop. A later driver matching the device's first id
    // therefore beats an earlier driver that matches only its second id. The matched id is
    // returned in lower case.
    for (const std::string& id : ids)
        for (const DriverNode& d : drivers)
            for (const std::string& h : d.hardware_ids)
                if (!h.empty() && iequals(h, id)) {
                    if (matched_id) *matched_id = lower(h);
                    return d;
                }
    return std::nullopt;
}

std::optional<Installed> install_driver(reg::Registry& r, const InfFile& inf, const DriverNode& node,
                                        std::string_view stored_name, std::string_view instance_id,
                                        std::string_view matched_id)
{
    const std::string inst = enum_key(instance_id);
    // The instance's enum key must already exist, and the driver must name a class.
    if (!r.key_exists(inst) || node.class_guid.empty()) return std::nullopt;

    // Keep the device's driver key when it has one in this class.
    std::string drv;
    // The existing driver key is reused only when four things hold. Driver must read back, be
    // longer than the class GUID and start with it (ignoring case), and still exist under
    // Control\Class. Otherwise a fresh NNNN slot is taken.
    if (r.get_string(inst, "Driver", drv) != reg::Status::ok || drv.size() <= node.class_guid.size() ||
        !iequals(drv.substr(0, node.class_guid.size()), node.class_guid) || !r.key_exists(join(kClass, drv)))
        drv = new_driver_key(r, node.class_guid);
    if (drv.empty()) return std::nullopt;

    const std::string cls_key = join(kClass, node.class_guid);
    if (!node.class_name.empty()) r.set_string(cls_key, "Class", node.class_name);
    const std::string drv_key = join(kClass, drv);
    std::string date, version;
    split_driver_ver(inf, date, version);
    // The decorated name drives the AddReg, .Services and .HW lookups, while InfSection stores the
    // undecorated name from the model line.
    const std::string sec = decorated(inf, node.section);
    // Only this first write is checked. If it fails, nothing more is written, though the class key
    // may already hold Class.
    if (r.set_string(drv_key, "InfPath", stored_name) != reg::Status::ok) return std::nullopt;
    r.set_string(drv_key, "InfSection", node.section);
    r.set_string(drv_key, "ProviderName", node.provider);
    r.set_string(drv_key, "DriverDesc", node.description);
    r.set_string(drv_key, "DriverDate", date);
    r.set_string(drv_key, "DriverVersion", version);
    r.set_string(drv_key, "MatchingDeviceId", matched_id);
    apply_addreg(r, inf, sec, drv_key);

    Installed result;
    // AddService lines read "name, flags, section". Each creates a service, and the first one with
    // the function-service bit becomes the device's Service.
    if (const InfSection* svc = inf.section(sec + ".Services")) {
        for (const InfLine& l : svc->lines) {
            if (!iequals(l.key, "AddService") || l.fields.empty() || l.fields[0].empty()) continue;
            // Without a third field the section name is empty, and the service key is still
            // created.
            add_service(r, inf, l.fields[0], l.fields.size() > 2 ? l.fields[2] : std::string());
            if (l.fields.size() > 1 && (number(l.fields[1]) & kAssocService) && result.service.empty())
                result.service = l.fields[0];
        }
    }
    // For the .HW section, the instance's Device Parameters subkey serves as HKR.
    apply_addreg(r, inf, sec + ".HW", join(inst, "Device Parameters"));

    r.set_string(inst, "ClassGUID", node.class_guid);
    if (!node.class_name.empty()) r.set_string(inst, "Class", node.class_name);
    r.set_string(inst, "DeviceDesc", node.description);
    r.set_string(inst, "Mfg", node.manufacturer);
    if (!result.service.empty()) r.set_string(inst, "Service", result.service);
    // Driver is written last, after the driver key and services are in place.
    r.set_string(inst, "Driver", drv);
    return result;
}

}  // namespace vexa::devices
