/*
 * Unit tests of bussetup's argument parsing and of its runs against an in-memory registry, a store
 * directory under a temporary folder, and FakeBus in place of the driver host. Each fixture test
 * copies the five INF files into a package folder. make() builds the device installer over the
 * memory registry and wraps it in a ForwardingInstaller, so tests can count removals, record
 * uninstalled INF names and inject callbacks between calls. run_with builds a Machine over that
 * wrapper and registry, and results are read back as registry strings, subkey lists and the sorted
 * store contents. A test that changes Options must call make() again before running.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bussetup.hpp"
#include "forwarding_installer.hpp"
#include "vexa/registry.hpp"
#include "vexa/text.hpp"

namespace vexa::bussetup {
namespace {

namespace fs = std::filesystem;
using namespace devices;

const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum";
const std::string kServices = "SYSTEM\\CurrentControlSet\\Services";
const std::string kClass = "SYSTEM\\CurrentControlSet\\Control\\Class";
const std::string kPortsGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
const std::string kOtherGuid = "{4D36E97E-E325-11CE-BFC1-08002BE10318}";
const std::string kSystemGuid = "{4D36E97D-E325-11CE-BFC1-08002BE10318}";

// The bus as the driver package brings it up: N pairs of port instances.
struct FakeBus : DriverHost {
    // Instances are written straight into the registry it is given; calls records each start and
    // each vcpbus stop in order.
    explicit FakeBus(reg::Registry& r) : reg(r) {}
    reg::Registry& reg;
    std::vector<std::string> calls;
    void start_service(const std::string& s, std::optional<uint32_t> pairs) override
    {
        // A missing pair count is recorded as 0 and creates no instances.
        calls.push_back("start " + s + " " + std::to_string(pairs.value_or(0)));
        for (uint32_t i = 0; i < pairs.value_or(0); ++i) {
            // Pair i gets COM(10+i) on the PNP0503 side and COM(20+i) on the PNP0504 side, so two
            // pairs give VCP0 and VCP1 with COM10, COM11 and COM20, COM21.
            add("PNP0503", i, "vcpudrv", 10 + i);
            add("PNP0504", i, "vcpgdrv", 20 + i);
        }
    }
    void stop_service(const std::string& s) override
    {
        // Only vcpbus stops are recorded, so calls holds at most one stop per removal run.
        if (s == "vcpbus") calls.push_back("stop " + s);  // the port drivers have nothing to stop
    }
    void add(const std::string& side, uint32_t i, const std::string& service, uint32_t com)
    {
        // Only ClassGUID, Service and the port names are written; DeviceDesc and Driver are left
        // for the run to fill in, which the install test checks.
        const std::string key = kEnum + "\\ACPI\\" + side + "\\VCP" + std::to_string(i);
        reg.set_string(key, "ClassGUID", kPortsGuid);
        reg.set_string(key, "Service", service);
        reg.set_string(key + "\\Device Parameters", "PortName", "COM" + std::to_string(com));
        reg.set_string(key + "\\Device Parameters", "TargetPortName", "");
    }
};

class BusSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vexa-bussetup-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place; a null return ends SetUp before anything is
        // copied.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        folder_ = dir_ / "package";
        fs::create_directories(folder_);
        // The INF files come from the source tree's inf folder, not from the build directory.
        for (const char* f : {"vcpbus1.inf", "vcpbus2.inf", "vcpbus3.inf", "vcpbus4.inf", "vcpdrv.inf"})
            fs::copy_file(fs::path(VEXA_TEST_SOURCE_DIR) / "../inf" / f, folder_ / f);
        reg_ = reg::make_memory_registry();
        bus_ = std::make_unique<FakeBus>(*reg_);
        // Default Options; tests needing other Options call make() again.
        make({});
    }
    void TearDown() override { fs::remove_all(dir_); }

    void make(Options o)
    {
        // The store directory dir_/inf is not created here, so store() must cope with it being
        // absent.
        inner_ = make_device_installer(*reg_, (dir_ / "inf").string(), o, bus_.get());
        // dev_ keeps a reference to *inner_; inner_ is declared before dev_, so dev_ is destroyed
        // first.
        dev_ = std::make_unique<testing::ForwardingInstaller>(*inner_);
    }
    int run_with(std::vector<std::u16string> args, std::optional<std::u16string> folder = std::nullopt)
    {
        // Without a folder the package folder is the working folder, converted to UTF-16.
        Machine m{*dev_, *reg_, folder ? folder : std::optional(u16(folder_.string()))};
        return run(args, m);
    }
    std::string sz(const std::string& key, const std::string& name)
    {
        std::string v;
        return reg_->get_string(key, name, v) == reg::Status::ok ? v : "<none>";
    }
    std::vector<std::string> subkeys(const std::string& key)
    {
        std::vector<std::string> k;
        reg_->subkeys(key, k);
        return k;
    }
    std::vector<std::string> store()
    {
        std::vector<std::string> names;
        // When nothing was copied the store directory may not exist, and the list stays empty.
        if (fs::exists(dir_ / "inf"))
            for (auto& e : fs::directory_iterator(dir_ / "inf")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A present device with the given class and description, and no driver.
    void add_device(const std::string& id, const std::string& guid, const std::optional<std::string>& desc)
    {
        // No Service or Driver value is written, so such a device has no driver.
        reg_->set_string(kEnum + "\\" + id, "ClassGUID", guid);
        if (desc) reg_->set_string(kEnum + "\\" + id, "DeviceDesc", *desc);
    }
    // Port instances of one side that belong to the Ports class and the service.
    int port_count(const std::string& side, const std::string& service)
    {
        int n = 0;
        for (const std::string& i : subkeys(kEnum + "\\ACPI\\" + side)) {
            const std::string key = kEnum + "\\ACPI\\" + side + "\\" + i;
            if (sz(key, "ClassGUID") == kPortsGuid && sz(key, "Service") == service) ++n;
        }
        return n;
    }

    fs::path dir_, folder_;
    std::unique_ptr<reg::Registry> reg_;
    std::unique_ptr<FakeBus> bus_;
    std::unique_ptr<DeviceInstaller> inner_;
    std::unique_ptr<testing::ForwardingInstaller> dev_;
};

// The cases require a lone argument: "u" or "U" removes, and a first character from 1 to 4
// installs that many pairs with the rest ignored ("10" gives 1, "3x" gives 3), while "0", "5", a
// leading space or two arguments do nothing.
TEST(BusSetupArguments, OnlyALoneArgumentCounts)
{
    struct Case {
        std::vector<std::u16string> args;
        Mode mode;
        int pairs;
    };
    const Case cases[] = {
        {{}, Mode::Nothing, 0},
        {{u""}, Mode::Nothing, 0},
        {{u"0"}, Mode::Nothing, 0},
        {{u"5"}, Mode::Nothing, 0},
        {{u"uninstall"}, Mode::Nothing, 0},
        {{u"x1"}, Mode::Nothing, 0},
        {{u" 1"}, Mode::Nothing, 0},
        {{u"1"}, Mode::Install, 1},
        {{u"10"}, Mode::Install, 1},
        {{u"3x"}, Mode::Install, 3},
        {{u"4"}, Mode::Install, 4},
        {{u"u"}, Mode::Remove, 0},
        {{u"U"}, Mode::Remove, 0},
        {{u"u", u"2"}, Mode::Nothing, 0},
        {{u"2", u"2"}, Mode::Nothing, 0},
    };
    for (const Case& c : cases) {
        Command cmd = parse_command(c.args);
        // The pair count is compared only for Install, since it is not checked for the other
        // modes.
        EXPECT_EQ(cmd.mode, c.mode) << u8(c.args.empty() ? u"<none>" : c.args[0]);
        if (c.mode == Mode::Install) {
            EXPECT_EQ(cmd.pairs, c.pairs);
        }
    }
}

TEST_F(BusSetup, ArgumentsThatDoNothingLeaveTheMachineAlone)
{
    // This service key would be deleted by a removal, so its survival shows that no removal ran.
    reg_->create_key(kServices + "\\vcpbus");
    for (std::vector<std::u16string> args : {std::vector<std::u16string>{}, {u""}, {u"0"}, {u"5"}, {u"uninstall"},
                                             {u"u", u"2"}, {u"U", u"U"}})
        EXPECT_EQ(run_with(args), 0);
    EXPECT_TRUE(store().empty());
    EXPECT_TRUE(reg_->key_exists(kServices + "\\vcpbus"));
    // Without an Enum key, no device was created by any of the runs.
    EXPECT_FALSE(reg_->key_exists(kEnum));
}

TEST_F(BusSetup, InstallTwoPairsBringsUpTheBusAndItsPorts)
{
    // "2x" reads as two pairs, since everything after the first character is ignored.
    EXPECT_EQ(run_with({u"2x"}), 0);

    const std::string bus = kEnum + "\\ROOT\\SYSTEM\\0000";
    EXPECT_EQ(sz(bus, "ClassGUID"), kSystemGuid);
    EXPECT_EQ(sz(bus, "DeviceDesc"), "Virtual COM Ports Bus Enumerator");
    EXPECT_EQ(sz(bus, "Service"), "vcpbus");
    // The bus's Driver value names its key under Control\Class, where InfPath and ProviderName are
    // stored.
    const std::string drv = kClass + "\\" + sz(bus, "Driver");
    EXPECT_EQ(sz(drv, "InfPath"), "oem0.inf");
    EXPECT_EQ(sz(drv, "ProviderName"), "Corvane Systems & Services");
    // The bus INF is copied first as oem0, then the port INF as oem1, each with a .pnf beside it.
    EXPECT_EQ(store(), (std::vector<std::string>{"oem0.inf", "oem0.pnf", "oem1.inf", "oem1.pnf"}));
    for (const char* s : {"vcpbus", "vcpudrv", "vcpgdrv"}) EXPECT_TRUE(reg_->key_exists(kServices + "\\" + s)) << s;
    EXPECT_EQ(bus_->calls, std::vector<std::string>{"start vcpbus 2"});

    EXPECT_EQ(port_count("PNP0503", "vcpudrv"), 2);
    EXPECT_EQ(port_count("PNP0504", "vcpgdrv"), 2);
    // VCP1 is the second user-side instance, so FakeBus gave it COM10+1 = COM11.
    const std::string user = kEnum + "\\ACPI\\PNP0503\\VCP1";
    EXPECT_EQ(sz(user, "DeviceDesc"), "Pass-Through for User");
    EXPECT_EQ(sz(kClass + "\\" + sz(user, "Driver"), "InfPath"), "oem1.inf");
    EXPECT_EQ(sz(kEnum + "\\ACPI\\PNP0504\\VCP0", "DeviceDesc"), "Pass-Through for VXR");
    EXPECT_EQ(sz(user + "\\Device Parameters", "PortName"), "COM11");
}

TEST_F(BusSetup, RemoveUndoesAnInstall)
{
    // Three pairs give three instances per side, plus the bus device.
    run_with({u"3"});
    ASSERT_EQ(port_count("PNP0503", "vcpudrv"), 3);
    EXPECT_EQ(run_with({u"U"}), 0);

    EXPECT_TRUE(subkeys(kEnum + "\\ROOT\\SYSTEM").empty());
    EXPECT_TRUE(subkeys(kEnum + "\\ACPI\\PNP0503").empty());
    EXPECT_TRUE(subkeys(kEnum + "\\ACPI\\PNP0504").empty());
    EXPECT_TRUE(store().empty());
    EXPECT_TRUE(subkeys(kServices).empty());
    EXPECT_EQ(bus_->calls, (std::vector<std::string>{"start vcpbus 3", "stop vcpbus"}));
    // Only the first port's INF is handed over, and the bus's.
    EXPECT_EQ(dev_->uninstalled, (std::vector<std::u16string>{u"oem0.inf", u"oem1.inf"}));
    // Seven removals: one bus device plus three instances on each of the two sides.
    EXPECT_EQ(dev_->removals, 7);
}

TEST_F(BusSetup, RemoveWithoutPackageDevicesTouchesOnlyTheServiceKeys)
{
    // The serial key and the PNP0501 device are not part of the package and must survive.
    reg_->create_key(kServices + "\\vcpbus");
    reg_->create_key(kServices + "\\vcpudrv");
    reg_->create_key(kServices + "\\vcpgdrv");
    reg_->create_key(kServices + "\\serial");
    add_device("ACPI\\PNP0501\\1", kPortsGuid, "Communications Port");
    EXPECT_EQ(run_with({u"u"}), 0);
    // No package device exists, so the class installer is never called for removal and no INF is
    // handed over.
    EXPECT_EQ(dev_->removals, 0);
    EXPECT_TRUE(dev_->uninstalled.empty());
    EXPECT_EQ(subkeys(kServices), std::vector<std::string>{"serial"});
    EXPECT_TRUE(reg_->key_exists(kEnum + "\\ACPI\\PNP0501\\1"));
}

// The cases require a chain: vcpudrv goes only when vcpbus was deleted, and vcpgdrv only when
// vcpudrv was; with vcpudrv missing, vcpgdrv stays.
TEST_F(BusSetup, ServiceKeysGoOnlyWhileTheOneBeforeWent)
{
    struct Case {
        std::vector<std::string> present;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {{"vcpbus", "vcpudrv", "vcpgdrv"}, {}},
        {{"vcpudrv", "vcpgdrv"}, {"vcpudrv", "vcpgdrv"}},
        {{"vcpbus", "vcpgdrv"}, {"vcpgdrv"}},
        {{"vcpbus"}, {}},
    };
    for (const Case& c : cases) {
        // Services is rebuilt for each case so that keys left by one case do not leak into the
        // next.
        reg_->delete_key(kServices);
        for (const std::string& s : c.present) reg_->create_key(kServices + "\\" + s);
        reg_->create_key(kServices);
        run_with({u"U"});
        // The number of present keys identifies the failing case in the message.
        EXPECT_EQ(subkeys(kServices), c.left) << c.present.size();
    }
}

TEST_F(BusSetup, WithoutTheUninstallOperationInfsAreDeletedByHand)
{
    // Options{false, true}, as this test's name reads it, leaves the uninstall operation out, so
    // the INF files must be deleted from the store directly.
    make(Options{false, true});
    run_with({u"1"});
    ASSERT_EQ(store(), (std::vector<std::string>{"oem0.inf", "oem0.pnf", "oem1.inf", "oem1.pnf"}));
    // What the store holds at each removal: the bus INF goes as soon as the bus
    // is found, the port INF only after the walk.
    std::vector<std::string> seen;
    // The hook records, at each Remove call, the instance id and what the store holds at that
    // moment.
    dev_->before_class_installer = [&](DiFunction f, DeviceInfoSet& s, const DeviceInfoData& d) {
        if (f != DiFunction::Remove) return;
        auto id = dev_->device_instance_id(s, d, 199);
        std::string line = id ? u8(*id) : "?";
        for (const std::string& n : store()) line += " " + n;
        seen.push_back(line);
    };
    run_with({u"U"});
    // One pair gives one instance per side; oem0 is already gone when the bus is removed, while
    // oem1 lasts through both port removals.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "ROOT\\SYSTEM\\0000 oem1.inf oem1.pnf",
                        "ACPI\\PNP0503\\VCP0 oem1.inf oem1.pnf",
                        "ACPI\\PNP0504\\VCP0 oem1.inf oem1.pnf",
                    }));
    EXPECT_TRUE(store().empty());
    EXPECT_TRUE(subkeys(kServices).empty());
}

// The cases require port descriptions to match exactly, or with a " (COMn)" suffix or a
// provider-name prefix, under the Ports or the other class, with the GUID compared
// case-insensitively; a lower-case description, the System class, 128 characters or no description
// keep a device, and the bus description counts only under the System class.
TEST_F(BusSetup, WhichDevicesCountAsThePackage)
{
    struct Case {
        const char* id;
        std::string guid;
        std::optional<std::string> desc;
        bool removed;
    };
    const Case cases[] = {
        {"ACPI\\PNP0503\\A", kPortsGuid, "Pass-Through for User", true},
        {"ACPI\\PNP0504\\B", kOtherGuid, "Pass-Through for VXR (COM9)", true},
        {"ACPI\\PNP0503\\C", kOtherGuid, "Corvane Systems & Services Pass-Through for User", true},
        {"ACPI\\PNP0504\\D", kPortsGuid, "Corvane Systems & Services Pass-Through for VXR", true},
        {"ROOT\\SYSTEM\\0005", kSystemGuid, "Virtual COM Ports Bus Enumerator", true},
        {"ACPI\\PNP0503\\E", "{4d36e978-e325-11ce-bfc1-08002be10318}", "Pass-Through for User", true},
        {"ACPI\\PNP0503\\F", kPortsGuid, "Pass-Through for Use", false},
        {"ACPI\\PNP0503\\G", kPortsGuid, "pass-through for user", false},
        {"ACPI\\PNP0503\\H", kSystemGuid, "Pass-Through for User", false},
        {"ACPI\\PNP0503\\I", kPortsGuid, "Pass-Through for User" + std::string(107, 'x'), false},  // 128 characters
        {"ACPI\\PNP0503\\J", kPortsGuid, "Pass-Through for User" + std::string(106, 'x'), true},   // 127
        {"ACPI\\PNP0503\\K", kPortsGuid, std::nullopt, false},
        {"ROOT\\SYSTEM\\0006", kPortsGuid, "Virtual COM Ports Bus Enumerator", false},
    };
    // All cases share one registry and a single removal run.
    for (const Case& c : cases) add_device(c.id, c.guid, c.desc);
    run_with({u"U"});
    for (const Case& c : cases) EXPECT_EQ(!reg_->key_exists(kEnum + "\\" + c.id), c.removed) << c.id;
}

TEST_F(BusSetup, BadInputNeverFailsTheRun)
{
    // A working folder beyond its room: nothing is installed.
    EXPECT_EQ(run_with({u"2"}, u"/" + std::u16string(255, u'd')), 0);
    EXPECT_TRUE(store().empty());
    // No INF files at all.
    EXPECT_EQ(run_with({u"2"}, u16((dir_ / "empty").string())), 0);
    EXPECT_TRUE(store().empty());
    EXPECT_FALSE(reg_->key_exists(kEnum));
    // A malformed bus INF: the port INF is still copied, no device is made.
    std::ofstream(folder_ / "vcpbus2.inf") << "[Version\nClass=System\n";
    EXPECT_EQ(run_with({u"2"}), 0);
    // The port INF still gets copied, and because it is the only one copied it is named oem0.
    EXPECT_EQ(store(), (std::vector<std::string>{"oem0.inf", "oem0.pnf"}));
    EXPECT_FALSE(reg_->key_exists(kEnum));
    // No service was started, since no bus device exists.
    EXPECT_TRUE(bus_->calls.empty());
}

TEST_F(BusSetup, WithoutTheUpdateOperationTheBusStaysWithoutDriver)
{
    // The reverse of the earlier Options: the uninstall operation is kept and the update operation
    // left out.
    make(Options{true, false});
    run_with({u"1"});
    const std::string bus = kEnum + "\\ROOT\\SYSTEM\\0000";
    EXPECT_TRUE(reg_->key_exists(bus));
    EXPECT_EQ(sz(bus, "Driver"), "<none>");
    EXPECT_TRUE(bus_->calls.empty());
    // The bus service key is only made through the driver install, which did not happen.
    EXPECT_FALSE(reg_->key_exists(kServices + "\\vcpbus"));
}

TEST_F(BusSetup, KeysThatVanishMidwayAreSurvived)
{
    run_with({u"2"});
    // Each device loses its driver key, and the next device its instance key,
    // just before the driver search reads them.
    dev_->before_install_params = [&](DeviceInfoSet& s, const DeviceInfoData& d) {
        // Deleting the driver key drops the driver search for this device, and the lookahead at
        // index + 1 removes the next device's instance key before that device is reached.
        if (auto drv = dev_->driver_key(s, d)) reg_->delete_key(*drv);
        if (auto next = dev_->enum_device_info(s, d.index + 1))
            if (auto id = dev_->device_instance_id(s, *next, 199)) reg_->delete_key(kEnum + "\\" + u8(*id));
    };
    EXPECT_EQ(run_with({u"U"}), 0);
    EXPECT_TRUE(subkeys(kServices).empty());
    // Every driver key had gone before it was read, so no INF name reached the uninstall
    // operation.
    EXPECT_TRUE(dev_->uninstalled.empty());  // no driver was ever found
}

}  // namespace
}  // namespace vexa::bussetup
