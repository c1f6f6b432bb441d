/*
 * Parses the command line, performs an install and reads the working folder. An install copies the
 * bus INF picked by the pair count and the port INF into the driver store, whatever the copies
 * return. It then creates a root-enumerated device with the bus hardware id, registers it through
 * the class installer and runs the update-driver operation. In device creation, each failing step
 * ends the chain quietly.
 */
#include "bussetup.hpp"

#include <filesystem>
#include <system_error>

#include "paths.hpp"
#include "vexa/text.hpp"

namespace vexa::bussetup {

using namespace devices;

namespace {

// The only hardware id the bus device is given and updated against.
constexpr char16_t kBusHardwareId[] = u"root\\vcpbus";
constexpr std::size_t kClassNameRoom = 32;

// Step 5 of an install: the bus driver through the update-driver operation.
void install_bus_driver(Machine& m, const std::u16string& bus_inf)
{
    // A relative INF name resolves against the working folder; a missing file ends the step.
    auto full = full_path(bus_inf, m.working_folder);
    if (!full || full->empty() || !file_exists(*full)) return;
    UpdateDriverFn update = m.devices.lookup_update_driver();
    if (!update) return;
    bool reboot = false;  // not passed on
    // The update result is not checked.
    update(kBusHardwareId, *full, INSTALLFLAG_FORCE, &reboot);
}

// Step 4: a root-enumerated bus device registered with the class installer.
void create_bus_device(Machine& m, const std::u16string& bus_inf)
{
    auto full = full_path(bus_inf, m.working_folder);
    if (!full) return;
    // The hardware-id property is a multi-string: the id, its terminator and an empty string
    // closing the list. The 11-character id gives (11 + 2) * 2 = 26 bytes.
    std::u16string ids(kBusHardwareId);
    ids.push_back(u'\0');
    ids.push_back(u'\0');
    const std::size_t bytes = (std::char_traits<char16_t>::length(kBusHardwareId) + 2) * 2;

    // The class name and GUID come from the INF; the name must fit 32 characters.
    auto cls = m.devices.inf_class(*full, kClassNameRoom);
    if (!cls) return;
    DeviceInfoSetPtr set = m.devices.create_device_info_list(&cls->guid);
    if (!set) return;
    auto dev = m.devices.create_device_info(*set, cls->name, cls->guid, DICD_GENERATE_ID);
    if (!dev) return;
    if (!m.devices.set_device_property(*set, *dev, Property::HardwareId, ids, bytes)) return;
    if (!m.devices.call_class_installer(DiFunction::RegisterDevice, *set, *dev)) return;
    install_bus_driver(m, bus_inf);
}  // the set is destroyed here in every case

}  // namespace

Command parse_command(std::span<const std::u16string> args)
{
    // Zero arguments or more than one give Mode::Nothing.
    if (args.size() != 1) return {};
    const std::u16string& a = args.front();
    if (a == u"u" || a == u"U") return {Mode::Remove, 0};
    // Only the first character is checked, so "2x" installs two pairs while "0" or "5" does
    // nothing.
    if (!a.empty() && a[0] >= u'1' && a[0] <= u'4') return {Mode::Install, a[0] - u'0'};
    return {};
}

void install(Machine& m, int pairs)
{
    if (pairs < 1 || pairs > 4 || !m.working_folder || m.working_folder->size() > kWorkingFolderRoom) return;
    std::u16string folder = *m.working_folder;
    // A trailing slash is added so file names can be appended directly.
    if (folder.empty() || folder.back() != u'/') folder.push_back(u'/');
    // For example, three pairs select "<folder>/vcpbus3.inf".
    const std::u16string bus_inf = folder + u"vcpbus" + static_cast<char16_t>(u'0' + pairs) + u".inf";
    const std::u16string port_inf = folder + u"vcpdrv.inf";

    m.devices.copy_oem_inf(bus_inf);
    m.devices.copy_oem_inf(port_inf);
    create_bus_device(m, bus_inf);
}

int run(std::span<const std::u16string> args, Machine& m)
{
    const Command c = parse_command(args);
    if (c.mode == Mode::Install) install(m, c.pairs);
    else if (c.mode == Mode::Remove) remove(m);
    // Any failure inside install or remove leaves the exit code at 0.
    return 0;
}

std::optional<std::u16string> read_working_folder()
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    std::u16string s = u16(p.string());
    // A folder longer than 255 characters is treated as if it could not be read.
    if (s.empty() || s.size() > kWorkingFolderRoom) return std::nullopt;
    return s;
}

}  // namespace vexa::bussetup
