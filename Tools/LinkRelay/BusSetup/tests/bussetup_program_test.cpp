// The bussetup program against a private machine root, with the real registry
// store and, when it is built, the vcpbus daemon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vexa/clock.hpp"
#include "vexa/devices.hpp"
#include "vexa/process.hpp"
#include "vexa/registry.hpp"

namespace {

namespace fs = std::filesystem;

// Registry paths relative to the machine root; the tests form device, service and driver keys by
// appending "\\" and a name.
const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum";
const std::string kServices = "SYSTEM\\CurrentControlSet\\Services";
const std::string kClass = "SYSTEM\\CurrentControlSet\\Control\\Class";
// The built bussetup and vcpbus programs and the INF files are all looked for in this build-time
// folder.
const fs::path kBin = VEXA_BIN_DIR;

class BusSetupProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so tmpl becomes the unique root; a null return
        // stops SetUp before VEXA_ROOT is set.
        char tmpl[] = "/tmp/vexa-bussetup-run-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // Set before any child starts, so the programs inherit it; the overwrite flag 1 replaces a
        // value from the caller's environment.
        setenv("VEXA_ROOT", root_.c_str(), 1);
        // Cleared so that a value from the caller's environment does not reach the programs
        // started here.
        unsetenv("VEXA_DEVICES_ABSENT");
        // Decides whether the port devices are waited for and checked, and whether TearDown stops
        // the daemon.
        has_vcpbus_ = fs::exists(kBin / "vcpbus");
    }
    void TearDown() override
    {
        // The daemon is stopped first, and only then is the root it ran against deleted.
        if (has_vcpbus_) run({(kBin / "vcpbus").string(), "stop"});
        fs::remove_all(root_);
        unsetenv("VEXA_ROOT");
    }
    // Returns the child's exit code, or -1 when it cannot be started or wait() gives no value, so
    // a start failure never passes a check for 0.
    static int run(const std::vector<std::string>& argv, const fs::path& folder = {})
    {
        vexa::Process p;
        if (!p.start(argv, folder)) return -1;
        return p.wait().value_or(-1);
    }
    std::string sz(vexa::reg::Registry& r, const std::string& key, const std::string& name)
    {
        std::string v;
        return r.get_string(key, name, v) == vexa::reg::Status::ok ? v : "<none>";
    }
    std::vector<std::string> subkeys(vexa::reg::Registry& r, const std::string& key)
    {
        std::vector<std::string> k;
        // The status is ignored; k starts empty, so a missing key gives an empty list, which the
        // removal checks read as gone.
        r.subkeys(key, k);
        return k;
    }
    std::vector<std::string> store()
    {
        std::vector<std::string> n;
        for (auto& e : fs::directory_iterator(root_ / "inf")) n.push_back(e.path().filename().string());
        // Sorted so that the comparisons do not depend on directory order.
        std::sort(n.begin(), n.end());
        return n;
    }

    fs::path root_;
    bool has_vcpbus_ = false;
};

TEST_F(BusSetupProgram, InstallTwoPairsThenRemove)
{
    // Run from kBin so that bussetup finds the INF files in its working folder; "2" asks for two
    // pairs.
    ASSERT_EQ(run({(kBin / "bussetup").string(), "2"}, kBin), 0);
    auto reg = vexa::reg::open_machine_registry();
    const std::string bus = kEnum + "\\ROOT\\SYSTEM\\0000";
    EXPECT_EQ(sz(*reg, bus, "DeviceDesc"), "Virtual COM Ports Bus Enumerator");
    // The bus's Driver value names its key under Control\Class, whose InfPath ties it to the first
    // INF copied.
    EXPECT_EQ(sz(*reg, kClass + "\\" + sz(*reg, bus, "Driver"), "InfPath"), "oem0.inf");
    for (const char* s : {"vcpbus", "vcpudrv", "vcpgdrv"}) EXPECT_TRUE(reg->key_exists(kServices + "\\" + s)) << s;
    // Each copied INF gets an oemN name with a .pnf beside it: the bus INF as oem0, the port INF
    // as oem1.
    EXPECT_EQ(store(), (std::vector<std::string>{"oem0.inf", "oem0.pnf", "oem1.inf", "oem1.pnf"}));

    if (has_vcpbus_) {
        // The bus brings its ports up; the platform gives them their drivers. The wait
        // is generous for a loaded machine and ends as soon as both sides are there.
        const uint32_t start = vexa::tick_ms();
        // Polls every 50 ms until both ACPI parents hold two instances or 30000 ms have passed,
        // whichever comes first.
        while (!vexa::ticks_elapsed(start, vexa::tick_ms(), 30000) &&
               (subkeys(*reg, kEnum + "\\ACPI\\PNP0503").size() < 2 || subkeys(*reg, kEnum + "\\ACPI\\PNP0504").size() < 2))
            vexa::sleep_ms(50);
        vexa::devices::open_machine_devices()->get_class_devs(nullptr, vexa::devices::DIGCF_PRESENT |
                                                                           vexa::devices::DIGCF_ALLCLASSES);
        // Each side pairs its ACPI parent with the service and description its instances must
        // carry.
        for (const auto& [side, service, desc] :
             {std::tuple{"PNP0503", "vcpudrv", "Pass-Through for User"}, {"PNP0504", "vcpgdrv", "Pass-Through for VXR"}}) {
            const std::string parent = kEnum + "\\ACPI\\" + side;
            auto insts = subkeys(*reg, parent);
            // Two instances per side, one for each of the two pairs asked for.
            EXPECT_EQ(insts.size(), 2u) << side;
            for (const std::string& i : insts) {
                const std::string key = parent + "\\" + i;
                EXPECT_EQ(sz(*reg, key, "ClassGUID"), "{4D36E978-E325-11CE-BFC1-08002BE10318}");
                EXPECT_EQ(sz(*reg, key, "Service"), service);
                EXPECT_EQ(sz(*reg, key, "DeviceDesc"), desc);
                EXPECT_EQ(sz(*reg, kClass + "\\" + sz(*reg, key, "Driver"), "InfPath"), "oem1.inf");
                // rfind with position 0 is a prefix test: PortName must begin with "COM", whatever
                // number follows.
                EXPECT_EQ(sz(*reg, key + "\\Device Parameters", "PortName").rfind("COM", 0), 0u);
            }
        }
    }

    // Run from root_, which holds no INF files, so the removal does not need the package folder.
    ASSERT_EQ(run({(kBin / "bussetup").string(), "U"}, root_), 0);
    EXPECT_TRUE(subkeys(*reg, kEnum + "\\ROOT\\SYSTEM").empty());
    EXPECT_TRUE(subkeys(*reg, kEnum + "\\ACPI\\PNP0503").empty());
    EXPECT_TRUE(subkeys(*reg, kEnum + "\\ACPI\\PNP0504").empty());
    for (const char* s : {"vcpbus", "vcpudrv", "vcpgdrv"}) EXPECT_FALSE(reg->key_exists(kServices + "\\" + s)) << s;
    // With the bus running the store empties completely; otherwise the port INF stays, as the
    // comment below explains.
    if (has_vcpbus_) {
        EXPECT_TRUE(store().empty());
    } else {
        // The port INF goes with the first port device; without the bus there is none.
        EXPECT_EQ(store(), (std::vector<std::string>{"oem1.inf", "oem1.pnf"}));
    }
    // The skip comes last, so the install and removal checks above have already run and reported.
    if (!has_vcpbus_) GTEST_SKIP() << "vcpbus is not built: the port devices were not checked";
}

TEST_F(BusSetupProgram, ExitCodeIsZeroWhateverHappens)
{
    for (std::vector<std::string> extra : {std::vector<std::string>{}, {"9"}, {"u", "u"}, {"1"}, {"U"}})
    {
        std::vector<std::string> argv{(kBin / "bussetup").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        EXPECT_EQ(run(argv, root_), 0);  // the root holds no INF files
    }
}

TEST_F(BusSetupProgram, AWorkingFolderBeyondItsRoomInstallsNothing)
{
    fs::path deep = root_;
    while (deep.string().size() <= 255) deep /= std::string(40, 'd');
    fs::create_directories(deep);
    for (const char* f : {"vcpbus2.inf", "vcpdrv.inf"}) fs::copy_file(kBin / f, deep / f);
    EXPECT_EQ(run({(kBin / "bussetup").string(), "2"}, deep), 0);
    EXPECT_TRUE(store().empty());
    EXPECT_FALSE(vexa::reg::open_machine_registry()->key_exists(kEnum));
}

}  // namespace
