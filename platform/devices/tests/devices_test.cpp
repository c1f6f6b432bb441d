/*
 * Tests for the device installer, run against an in-memory registry and a driver store in a fresh
 * temporary directory. Each test writes two INFs into src: a bus INF with one root model and a
 * ports INF with two ACPI models. It builds an installer over the registry, the store and a host
 * that records service starts and stops. The tests drive the installer through its public calls,
 * then inspect registry values, store files and the recorded host calls. They cover store
 * numbering, class lookups, bus installation, drivers for bus-brought-up ports, caller room
 * limits, driver lists, INF removal, device removal and option flags.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexa/devices.hpp"
#include "vexa/registry.hpp"
#include "vexa/text.hpp"

namespace vexa::devices {
namespace {

namespace fs = std::filesystem;

// One model for root\vcpbus, a HW section writing PairCount 2 into the device key, and two
// AddService lines. The tests expect vcpbus to become the device's service, its ImagePath to come
// from %12%, and vcpudrv to get a service key too.
const char* kBusInf = R"([Version]
Signature = "$Windows NT$"
Class     = System
ClassGuid = {4D36E97D-E325-11CE-BFC1-08002BE10318}
Provider  = %Prov%
DriverVer = 04/01/2008,1.0.0.2
[Manufacturer]
%Prov% = Models
[Models]
%Desc% = Bus_Install, root\vcpbus
[Bus_Install]
[Bus_Install.HW]
AddReg = Bus_Hw
[Bus_Hw]
HKR,,PairCount,0x00010001,2
[Bus_Install.Services]
AddService = vcpbus, 0x00000002, Bus_Svc
AddService = vcpudrv, 0, User_Svc
[Bus_Svc]
ServiceType = 1
StartType = 3
ServiceBinary = %12%\vcpbus.sys
AddReg = Bus_Svc_Reg
[Bus_Svc_Reg]
HKR,Parameters,PairCount,0x00010001,2
[User_Svc]
ServiceType = 1
[Strings]
Prov = "Maker"
Desc = "Virtual COM Ports Bus Enumerator"
)";

// Two models, ACPI\PNP0503 and ACPI\PNP0504, each with its own service, and no DriverVer or
// Strings section.
const char* kPortInf = R"([Version]
Signature = "$Windows NT$"
Class     = Ports
ClassGuid = {4D36E978-E325-11CE-BFC1-08002BE10318}
Provider  = Maker
[Manufacturer]
Maker = Models
[Models]
"Pass-Through for User" = User_Install, ACPI\PNP0503
"Pass-Through for VXR"  = Vxr_Install, ACPI\PNP0504
[User_Install.Services]
AddService = vcpudrv, 2, User_Svc
[Vxr_Install.Services]
AddService = vcpgdrv, 2, Vxr_Svc
[User_Svc]
ServiceType = 1
[Vxr_Svc]
ServiceType = 1
)";

// Copies of the layout key paths as std::string so tests can build keys with +.
const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum";
const std::string kServices = "SYSTEM\\CurrentControlSet\\Services";
const std::string kClass = "SYSTEM\\CurrentControlSet\\Control\\Class";

// Records each host call as text, such as "start vcpbus 2" when a pair count is passed and "start
// vcpbus" when not.
struct RecordingHost : DriverHost {
    std::vector<std::string> calls;
    void start_service(const std::string& s, std::optional<uint32_t> pairs) override
    {
        calls.push_back("start " + s + (pairs ? " " + std::to_string(*pairs) : ""));
    }
    void stop_service(const std::string& s) override { calls.push_back("stop " + s); }
};

class Devices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's, so each test gets its own directory, which TearDown removes.
        char tmpl[] = "/tmp/vexa-devices-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        store_ = dir_ / "inf";
        // An in-memory registry, so every value a test reads was written by the installer or by
        // the test.
        reg_ = reg::make_memory_registry();
        write("src/bus.inf", kBusInf);
        write("src/port.inf", kPortInf);
        make();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Replaces the installer, for instance with other Options; host_ stays the same object, so
    // recorded calls survive.
    void make(Options o = {}) { dev_ = make_device_installer(*reg_, store_.string(), o, &host_); }
    fs::path write(const std::string& rel, const std::string& text)
    {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel) << text;
        return dir_ / rel;
    }
    // The path of a file written under src, as the UTF-16 text the installer takes.
    Text src(const char* name) { return u16((dir_ / "src" / name).string()); }
    std::string sz(const std::string& key, const std::string& name)
    {
        std::string v;
        return reg_->get_string(key, name, v) == reg::Status::ok ? v : "<none>";
    }

    // A registered root bus device, as an installer creates it.
    void register_bus()
    {
        auto set = dev_->create_device_info_list(nullptr);
        // With DICD_GENERATE_ID the first such device becomes ROOT\SYSTEM\0000, which later tests
        // rely on.
        auto d = dev_->create_device_info(*set, u"System", kSystemClassGuid, DICD_GENERATE_ID);
        ASSERT_TRUE(d);
        // A double-NUL list: the 11 characters of root\vcpbus, the written NUL and the literal's
        // own NUL make 13 code units, so sizeof is 26 bytes.
        const char16_t ids[] = u"root\\vcpbus\0";
        ASSERT_TRUE(dev_->set_device_property(*set, *d, Property::HardwareId, ids, sizeof ids));
        ASSERT_TRUE(dev_->call_class_installer(DiFunction::RegisterDevice, *set, *d));
    }
    // A port instance as the bus brings it up.
    void add_port(const std::string& enumerator, const std::string& inst, const std::string& service,
                  const std::string& guid = "{4D36E978-E325-11CE-BFC1-08002BE10318}")
    {
        // Writes the keys a bus would: ACPI\<enumerator>\<inst> with ClassGUID, Service and a
        // PortName of "COM" plus inst.
        const std::string key = kEnum + "\\ACPI\\" + enumerator + "\\" + inst;
        // An empty guid leaves ClassGUID unset, which the installer treats as a device that is not
        // present.
        if (!guid.empty()) reg_->set_string(key, "ClassGUID", guid);
        reg_->set_string(key, "Service", service);
        reg_->set_string(key + "\\Device Parameters", "PortName", "COM" + inst);
    }

    fs::path dir_, store_;
    std::unique_ptr<reg::Registry> reg_;
    RecordingHost host_;
    std::unique_ptr<DeviceInstaller> dev_;
};

TEST_F(Devices, StoreNumbersCopiesAndKeepsAnIdenticalInf)
{
    // Stored names are numbered in copy order, and copying identical content again returns the
    // existing name instead of adding oem2.
    EXPECT_EQ(dev_->copy_oem_inf(src("bus.inf")), u"oem0.inf");
    EXPECT_EQ(dev_->copy_oem_inf(src("port.inf")), u"oem1.inf");
    EXPECT_EQ(dev_->copy_oem_inf(src("bus.inf")), u"oem0.inf");
    // Each stored INF gets a .pnf beside it.
    EXPECT_TRUE(fs::exists(store_ / "oem0.pnf"));
    EXPECT_TRUE(fs::exists(store_ / "oem1.pnf"));

    write("src/bad.inf", "[Version]\nClass=Ports\n");
    // A file the installer rejects and a missing file both fail without taking a number.
    EXPECT_FALSE(dev_->copy_oem_inf(src("bad.inf")));
    EXPECT_FALSE(dev_->copy_oem_inf(src("missing.inf")));
    EXPECT_FALSE(fs::exists(store_ / "oem2.inf"));
}

TEST_F(Devices, InfClassHonoursTheNameRoom)
{
    // The room is the space for the class name: 32 fits "System" and 5 does not.
    auto c = dev_->inf_class(src("bus.inf"), 32);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->guid, kSystemClassGuid);
    EXPECT_EQ(c->name, u"System");
    EXPECT_FALSE(dev_->inf_class(src("bus.inf"), 5));
    EXPECT_FALSE(dev_->inf_class(src("missing.inf"), 32));
    // Name lookup ignores case, so "ports" finds the Ports GUID, and "Other" resolves though no
    // INF names it.
    EXPECT_EQ(dev_->class_guids_from_name(u"ports"), std::vector<Text>{kPortsClassGuid});
    EXPECT_EQ(dev_->class_guids_from_name(u"Other"), std::vector<Text>{kOtherClassGuid});
    EXPECT_TRUE(dev_->class_guids_from_name(u"Nonesuch").empty());
}

TEST_F(Devices, BusInstallMakesDeviceDriverKeyServicesAndStartsTheBus)
{
    register_bus();
    // register_bus leaves the device with the System class GUID before any driver exists.
    const std::string inst = kEnum + "\\ROOT\\SYSTEM\\0000";
    EXPECT_EQ(sz(inst, "ClassGUID"), "{4D36E97D-E325-11CE-BFC1-08002BE10318}");

    auto update = dev_->lookup_update_driver();
    ASSERT_TRUE(update);
    // Starts true so the check below shows that update clears it.
    bool reboot = true;
    ASSERT_TRUE(update(u"root\\vcpbus", src("bus.inf"), INSTALLFLAG_FORCE, &reboot));
    EXPECT_FALSE(reboot);

    EXPECT_EQ(sz(inst, "DeviceDesc"), "Virtual COM Ports Bus Enumerator");
    EXPECT_EQ(sz(inst, "Mfg"), "Maker");
    EXPECT_EQ(sz(inst, "Service"), "vcpbus");
    const std::string drv = kClass + "\\" + sz(inst, "Driver");
    // InfPath holds the stored name, not the source path.
    EXPECT_EQ(sz(drv, "InfPath"), "oem0.inf");
    EXPECT_EQ(sz(drv, "InfSection"), "Bus_Install");
    EXPECT_EQ(sz(drv, "ProviderName"), "Maker");
    EXPECT_EQ(sz(drv, "DriverDesc"), "Virtual COM Ports Bus Enumerator");
    EXPECT_EQ(sz(drv, "DriverVersion"), "1.0.0.2");
    uint32_t pairs = 0;
    // PairCount came from the INF's HW AddReg into the instance's Device Parameters; update_driver
    // reads it from there for the host.
    EXPECT_EQ(reg_->get_dword(inst + "\\Device Parameters", "PairCount", pairs), reg::Status::ok);
    EXPECT_EQ(pairs, 2u);
    EXPECT_EQ(reg_->get_dword(kServices + "\\vcpbus\\Parameters", "PairCount", pairs), reg::Status::ok);
    EXPECT_EQ(sz(kServices + "\\vcpbus", "ImagePath"), "\\SystemRoot\\System32\\drivers\\vcpbus.sys");
    // Every service the INF lists gets a key, even one that is not the device's service.
    EXPECT_TRUE(reg_->key_exists(kServices + "\\vcpudrv"));
    // One start, carrying the pair count read from Device Parameters.
    EXPECT_EQ(host_.calls, std::vector<std::string>{"start vcpbus 2"});

    // A second root device of the same name gets the next instance number.
    register_bus();
    // Instance numbers count up per enumerator and device name.
    EXPECT_TRUE(reg_->key_exists(kEnum + "\\ROOT\\SYSTEM\\0001"));
}

TEST_F(Devices, UpdateDriverFailsWithoutAMatchingDevice)
{
    auto update = dev_->lookup_update_driver();
    // Fails before any device exists, for an id the INF lacks and for a missing INF; the host is
    // never called in any of these cases.
    EXPECT_FALSE(update(u"root\\vcpbus", src("bus.inf"), INSTALLFLAG_FORCE, nullptr));  // no device
    register_bus();
    EXPECT_FALSE(update(u"root\\other", src("bus.inf"), INSTALLFLAG_FORCE, nullptr));   // not in the INF
    EXPECT_FALSE(update(u"root\\vcpbus", src("missing.inf"), INSTALLFLAG_FORCE, nullptr));
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(Devices, PortsTheBusBringsUpGetTheirDriversFromTheStore)
{
    dev_->copy_oem_inf(src("port.inf"));
    add_port("PNP0503", "3", "vcpudrv");
    add_port("PNP0504", "4", "vcpgdrv");
    // Without a ClassGUID this port stays out of the present set, so only two descriptions appear.
    add_port("PNP0504", "9", "vcpgdrv", "");  // no class yet: not present

    // By the time the set is enumerated, each present port has a description from the stored
    // port.inf. With no HardwareID value, ACPI\PNP0503\3 falls back to ACPI\PNP0503, which matches
    // a model.
    auto set = dev_->get_class_devs(nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    ASSERT_TRUE(set);
    std::vector<Text> descs;
    for (std::size_t i = 0;; ++i) {
        auto d = dev_->enum_device_info(*set, i);
        if (!d) break;
        EXPECT_EQ(d->class_guid, kPortsClassGuid);
        descs.push_back(dev_->get_device_property(*set, *d, Property::DeviceDesc, 127).value_or(u"?"));
    }
    EXPECT_EQ(descs, (std::vector<Text>{u"Pass-Through for User", u"Pass-Through for VXR"}));

    const std::string inst = kEnum + "\\ACPI\\PNP0503\\3";
    const std::string drv = kClass + "\\" + sz(inst, "Driver");
    EXPECT_EQ(sz(drv, "InfPath"), "oem0.inf");
    EXPECT_EQ(sz(drv, "InfSection"), "User_Install");
    EXPECT_EQ(sz(inst, "Service"), "vcpudrv");
    EXPECT_EQ(sz(inst + "\\Device Parameters", "PortName"), "COM3");  // the bus's values stay
}

TEST_F(Devices, PropertiesRespectTheCallersRoom)
{
    add_port("PNP0503", "3", "vcpudrv");
    const std::string inst = kEnum + "\\ACPI\\PNP0503\\3";
    // 128 characters need a room of 128; 127 fails.
    reg_->set_string(inst, "DeviceDesc", std::string(128, 'x'));
    auto set = dev_->get_class_devs(nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    auto d = dev_->enum_device_info(*set, 0);
    ASSERT_TRUE(d);
    EXPECT_FALSE(dev_->get_device_property(*set, *d, Property::DeviceDesc, 127));
    EXPECT_TRUE(dev_->get_device_property(*set, *d, Property::DeviceDesc, 128));
    // The 14-character instance id does not fit a room of 5.
    EXPECT_FALSE(dev_->device_instance_id(*set, *d, 5));
    EXPECT_EQ(dev_->device_instance_id(*set, *d, 199), u"ACPI\\PNP0503\\3");

    // A list must end inside the given size.
    const char16_t unterminated[] = {u'a', u'b', u'\0'};
    // Six bytes hold a, b and one NUL, so the list's closing NUL is missing.
    EXPECT_FALSE(dev_->set_device_property(*set, *d, Property::HardwareId, unterminated, 6));
    EXPECT_FALSE(dev_->set_device_property(*set, *d, Property::HardwareId, unterminated, 8));  // beyond the data
    const char16_t list[] = {u'a', u'b', u'\0', u'\0'};
    // Eight bytes reach the second NUL; reading back with room 10 yields "ab" and one NUL, 3 code
    // units.
    EXPECT_TRUE(dev_->set_device_property(*set, *d, Property::HardwareId, list, 8));
    EXPECT_EQ(dev_->get_device_property(*set, *d, Property::HardwareId, 10), Text(u"ab\0", 3));

    // The key goes away while the set holds the element.
    reg_->delete_key(inst);
    // The set still holds the element, but every call that needs its key now fails.
    EXPECT_FALSE(dev_->get_device_property(*set, *d, Property::DeviceDesc, 200));
    EXPECT_FALSE(dev_->device_instance_id(*set, *d, 199));
    EXPECT_FALSE(dev_->call_class_installer(DiFunction::Remove, *set, *d));
}

TEST_F(Devices, DriverListOfOneInfWithDetails)
{
    dev_->copy_oem_inf(src("port.inf"));
    add_port("PNP0503", "3", "vcpudrv");
    auto set = dev_->get_class_devs(nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    auto d = dev_->enum_device_info(*set, 0);
    auto p = dev_->get_install_params(*set, *d);
    ASSERT_TRUE(p);
    // DI_ENUMSINGLEINF with driver_path limits the list to that stored INF. Both of its models are
    // listed, including PNP0504, which this PNP0503 device does not carry.
    p->flags |= DI_ENUMSINGLEINF;
    p->driver_path = u"oem0.inf";
    ASSERT_TRUE(dev_->set_install_params(*set, *d, *p));
    ASSERT_TRUE(dev_->build_driver_info_list(*set, *d, DriverType::ClassDriver));
    auto i0 = dev_->enum_driver_info(*set, *d, DriverType::ClassDriver, 0);
    auto i1 = dev_->enum_driver_info(*set, *d, DriverType::ClassDriver, 1);
    ASSERT_TRUE(i0 && i1);
    EXPECT_FALSE(dev_->enum_driver_info(*set, *d, DriverType::ClassDriver, 2));
    EXPECT_EQ(i1->description, u"Pass-Through for VXR");
    EXPECT_EQ(i1->manufacturer, u"Maker");
    EXPECT_EQ(i1->provider, u"Maker");

    DriverInfoDetail det;
    // Room 1 cannot hold the hardware ids, yet the section and INF file name are still filled.
    EXPECT_EQ(dev_->driver_info_detail(*set, *d, 0, 1, det), DetailStatus::HardwareIdsTruncated);
    EXPECT_EQ(det.section_name, u"User_Install");
    EXPECT_EQ(det.inf_file_name, u16((store_ / "oem0.inf").string()));
    EXPECT_EQ(dev_->driver_info_detail(*set, *d, 0, 100, det), DetailStatus::Ok);
    // ACPI\PNP0503 is 12 code units plus two NULs, 14 in all.
    EXPECT_EQ(det.hardware_ids, Text(u"ACPI\\PNP0503\0\0", 14));
    // Index 2 is past the two drivers.
    EXPECT_EQ(dev_->driver_info_detail(*set, *d, 2, 100, det), DetailStatus::Failed);

    // oem7.inf is not in the store, so building the list fails.
    p->driver_path = u"oem7.inf";
    dev_->set_install_params(*set, *d, *p);
    EXPECT_FALSE(dev_->build_driver_info_list(*set, *d, DriverType::ClassDriver));
}

TEST_F(Devices, UninstallOemInfRefusesInUseUnlessForced)
{
    register_bus();
    dev_->lookup_update_driver()(u"root\\vcpbus", src("bus.inf"), INSTALLFLAG_FORCE, nullptr);
    auto uninstall = dev_->lookup_uninstall_oem_inf();
    ASSERT_TRUE(uninstall);
    // The bus's driver still uses oem0.inf, so removal without force is refused. With force, a
    // path, a non-oem name and an absent oem5 are still refused, while upper-case OEM0.INF matches
    // and removes both the INF and its .pnf.
    EXPECT_FALSE(uninstall(u"oem0.inf", 0));
    EXPECT_FALSE(uninstall(u"../inf/oem0.inf", SUOI_FORCEDELETE));
    EXPECT_FALSE(uninstall(u"bus.inf", SUOI_FORCEDELETE));
    EXPECT_FALSE(uninstall(u"oem5.inf", SUOI_FORCEDELETE));
    EXPECT_TRUE(uninstall(u"OEM0.INF", SUOI_FORCEDELETE));
    EXPECT_FALSE(fs::exists(store_ / "oem0.inf"));
    EXPECT_FALSE(fs::exists(store_ / "oem0.pnf"));
}

TEST_F(Devices, RemovingTheBusStopsItAndDropsItsKeys)
{
    register_bus();
    dev_->lookup_update_driver()(u"root\\vcpbus", src("bus.inf"), INSTALLFLAG_FORCE, nullptr);
    const std::string drv = kClass + "\\" + sz(kEnum + "\\ROOT\\SYSTEM\\0000", "Driver");
    auto set = dev_->get_class_devs(nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    auto d = dev_->enum_device_info(*set, 0);
    ASSERT_TRUE(d);
    // A DI_REMOVEDEVICE_GLOBAL removal deletes the instance and driver keys and stops the bus
    // through the host.
    ASSERT_TRUE(dev_->set_class_install_params(*set, *d, {DiFunction::Remove, DI_REMOVEDEVICE_GLOBAL, 0}));
    ASSERT_TRUE(dev_->call_class_installer(DiFunction::Remove, *set, *d));
    EXPECT_FALSE(reg_->key_exists(kEnum + "\\ROOT\\SYSTEM\\0000"));
    EXPECT_FALSE(reg_->key_exists(drv));
    EXPECT_TRUE(reg_->key_exists(kServices + "\\vcpbus"));  // services are the installer's to delete
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"start vcpbus 2", "stop vcpbus"}));
}

TEST_F(Devices, AbsentOperationsAreTestable)
{
    // Options{false, false} removes both lookups.
    make(Options{false, false});
    EXPECT_FALSE(dev_->lookup_uninstall_oem_inf());
    EXPECT_FALSE(dev_->lookup_update_driver());

    // VEXA_DEVICES_ABSENT lists the operations to leave out, comma-separated; when it is unset,
    // both stay available.
    setenv("VEXA_DEVICES_ABSENT", "update-driver", 1);
    Options o = options_from_environment();
    EXPECT_TRUE(o.has_uninstall_oem_inf);
    EXPECT_FALSE(o.has_update_driver);
    setenv("VEXA_DEVICES_ABSENT", "uninstall-oem-inf,update-driver", 1);
    o = options_from_environment();
    EXPECT_FALSE(o.has_uninstall_oem_inf);
    unsetenv("VEXA_DEVICES_ABSENT");
    o = options_from_environment();
    EXPECT_TRUE(o.has_uninstall_oem_inf && o.has_update_driver);
}

}  // namespace
}  // namespace vexa::devices
