// Device installation services: the driver store, the device tree, classes,
// device properties and driver keys, with the operations a device installer
// calls. The backend keeps everything in the registry stand-in and in inf/
// under the machine root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexa::reg {
class Registry;
}

namespace vexa::devices {

using Text = std::u16string;

// Well-known setup classes.
inline constexpr char16_t kPortsClassGuid[] = u"{4D36E978-E325-11CE-BFC1-08002BE10318}";
inline constexpr char16_t kSystemClassGuid[] = u"{4D36E97D-E325-11CE-BFC1-08002BE10318}";
inline constexpr char16_t kOtherClassGuid[] = u"{4D36E97E-E325-11CE-BFC1-08002BE10318}";

// Flags and codes, with the values the platform gives them.
inline constexpr uint32_t DICD_GENERATE_ID = 0x00000001;
inline constexpr uint32_t DIGCF_PRESENT = 0x00000002;
inline constexpr uint32_t DIGCF_ALLCLASSES = 0x00000004;
inline constexpr uint32_t DI_NEEDRESTART = 0x00000080;
inline constexpr uint32_t DI_NEEDREBOOT = 0x00000100;
inline constexpr uint32_t DI_ENUMSINGLEINF = 0x00010000;
inline constexpr uint32_t DI_FLAGSEX_ALLOWEXCLUDEDDRVS = 0x00000800;
inline constexpr uint32_t DI_REMOVEDEVICE_GLOBAL = 0x00000001;
inline constexpr uint32_t INSTALLFLAG_FORCE = 0x00000001;
inline constexpr uint32_t SUOI_FORCEDELETE = 0x00000001;

enum class DiFunction : uint32_t { SelectDevice = 1, InstallDevice = 2, Remove = 5, RegisterDevice = 25 };
enum class Property { DeviceDesc, HardwareId, CompatibleIds, Service, Class, ClassGuid, Driver, Mfg };
enum class DriverType { ClassDriver = 1, CompatDriver = 2 };

// The element of a device information set, as the set's walk returns it.
struct DeviceInfoData {
    Text class_guid;
    std::size_t index = 0;  // position in its set
};

struct InstallParams {
    uint32_t flags = 0;
    uint32_t flags_ex = 0;
    Text driver_path;  // with DI_ENUMSINGLEINF: the one INF a driver list is built from
};

struct DriverInfoData {
    Text description;
    Text manufacturer;
    Text provider;
};

struct DriverInfoDetail {
    Text section_name;  // install section
    Text inf_file_name; // full path of the INF in the store
    Text description;
    Text hardware_ids;  // as much as the caller's room held
};

// The detail call: Ok, or only the hardware-id list did not fit (the fixed
// part is filled), or failed.
enum class DetailStatus { Ok, HardwareIdsTruncated, Failed };

struct ClassInstallParams {
    DiFunction function = DiFunction::Remove;
    uint32_t scope = DI_REMOVEDEVICE_GLOBAL;
    uint32_t hw_profile = 0;
};

struct ClassOfInf {
    Text guid;
    Text name;
};

// Operations that older systems lack are looked up at run time and may be absent.
using UninstallOemInfFn = std::function<bool(const Text& inf_file_name, uint32_t flags)>;
using UpdateDriverFn = std::function<bool(const Text& hardware_id, const Text& full_inf_path, uint32_t flags,
                                          bool* reboot_required)>;

// A device information set: a snapshot of elements plus their driver lists.
// Opaque; destroyed with its owner.
class DeviceInfoSet {
public:
    virtual ~DeviceInfoSet() = default;
};
using DeviceInfoSetPtr = std::unique_ptr<DeviceInfoSet>;

class DeviceInstaller {
public:
    virtual ~DeviceInstaller() = default;

    // Driver store.
    // Copies an INF into the store as oem<N>.inf with its ".pnf" (an INF already
    // there with the same content keeps its name). Returns the stored file name.
    virtual std::optional<Text> copy_oem_inf(const Text& source_path) = 0;
    // Class GUID and name from the INF's [Version]; a name longer than
    // max_name_chars fails.
    virtual std::optional<ClassOfInf> inf_class(const Text& inf_path, std::size_t max_name_chars) = 0;
    virtual std::vector<Text> class_guids_from_name(const Text& class_name) = 0;
    virtual UninstallOemInfFn lookup_uninstall_oem_inf() = 0;
    virtual UpdateDriverFn lookup_update_driver() = 0;

    // Device information sets.
    virtual DeviceInfoSetPtr create_device_info_list(const Text* class_guid) = 0;
    virtual DeviceInfoSetPtr get_class_devs(const Text* class_guid, uint32_t flags) = 0;
    virtual bool device_info_list_detail(DeviceInfoSet& set) = 0;
    virtual std::optional<DeviceInfoData> create_device_info(DeviceInfoSet& set, const Text& device_name,
                                                             const Text& class_guid, uint32_t flags) = 0;
    virtual std::optional<DeviceInfoData> enum_device_info(DeviceInfoSet& set, std::size_t index) = 0;

    // Properties. A text longer than max_chars fails (the caller's room).
    // Lists (hardware ids) read as their entries joined by NULs.
    virtual std::optional<Text> get_device_property(DeviceInfoSet& set, const DeviceInfoData& dev, Property prop,
                                                    std::size_t max_chars) = 0;
    // Lists are given in their double-terminated form within exactly `bytes`.
    virtual bool set_device_property(DeviceInfoSet& set, const DeviceInfoData& dev, Property prop,
                                     std::span<const char16_t> data, std::size_t bytes) = 0;
    virtual std::optional<Text> device_instance_id(DeviceInfoSet& set, const DeviceInfoData& dev,
                                                   std::size_t max_chars) = 0;

    virtual std::optional<InstallParams> get_install_params(DeviceInfoSet& set, const DeviceInfoData& dev) = 0;
    virtual bool set_install_params(DeviceInfoSet& set, const DeviceInfoData& dev, const InstallParams& p) = 0;
    virtual bool set_class_install_params(DeviceInfoSet& set, const DeviceInfoData& dev,
                                          const ClassInstallParams& p) = 0;
    virtual bool call_class_installer(DiFunction fn, DeviceInfoSet& set, const DeviceInfoData& dev) = 0;

    // The registry key path (under HKEY_LOCAL_MACHINE) of the device's driver
    // key, when the device has one and it exists.
    virtual std::optional<std::string> driver_key(DeviceInfoSet& set, const DeviceInfoData& dev) = 0;

    // Driver lists of one element.
    virtual bool build_driver_info_list(DeviceInfoSet& set, const DeviceInfoData& dev, DriverType type) = 0;
    virtual std::optional<DriverInfoData> enum_driver_info(DeviceInfoSet& set, const DeviceInfoData& dev,
                                                           DriverType type, std::size_t index) = 0;
    virtual DetailStatus driver_info_detail(DeviceInfoSet& set, const DeviceInfoData& dev, std::size_t driver_index,
                                            std::size_t hardware_id_chars, DriverInfoDetail& out) = 0;
    virtual bool destroy_driver_info_list(DeviceInfoSet& set, const DeviceInfoData& dev, DriverType type) = 0;
};

// What starts and stops the drivers behind services; the stand-in drivers are
// programs (the bus driver "vcpbus" is the vcpbus daemon).
class DriverHost {
public:
    virtual ~DriverHost() = default;
    // The bus driver was installed on a device; `pairs` from its hardware key.
    virtual void start_service(const std::string& service, std::optional<uint32_t> pairs) = 0;
    virtual void stop_service(const std::string& service) = 0;
};

// Runs the stand-in programs: `vcpbus start [--pairs N]` and `vcpbus stop`,
// found in $VEXA_VCPBUS, next to the running program, or on PATH.
std::unique_ptr<DriverHost> make_program_driver_host();

struct Options {
    bool has_uninstall_oem_inf = true;  // false: as on systems that lack the operation
    bool has_update_driver = true;
};

// VEXA_DEVICES_ABSENT: comma list of "uninstall-oem-inf", "update-driver".
Options options_from_environment();

// The backend over a registry and a driver store folder. `host` may be null
// (drivers are then installed but never started).
std::unique_ptr<DeviceInstaller> make_device_installer(reg::Registry& registry, const std::string& store_dir,
                                                       Options options, DriverHost* host);

// The machine's own: the registry stand-in, <root>/inf, options from the
// environment and the program driver host.
std::unique_ptr<DeviceInstaller> open_machine_devices();

}  // namespace vexa::devices
