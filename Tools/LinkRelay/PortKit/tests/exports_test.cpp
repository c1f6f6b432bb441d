// The library as a setup program sees it: loaded at run time, the five
// exports found by their plain names and called through the C shape.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "portkit/exports.h"

namespace {

namespace fs = std::filesystem;

TEST(PortKitLibrary, TheFiveExportsByName)
{
    char tmpl[] = "/tmp/vexa-portkit-lib-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    setenv("VEXA_ROOT", root.c_str(), 1);
    setenv("VEXA_UI", "console", 1);
    // One user answers every box of the process in turn: the count dialog's
    // "4", then its Cancel, then No to the restart question.
    setenv("VEXA_ANSWERS", "4,cancel,no", 1);
    unsetenv("LANG");

    const std::string path = std::string(VEXA_BIN_DIR) + "/libportkit.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto get = [lib](const char* name) {
        auto fn = reinterpret_cast<PortKitExport>(dlsym(lib, name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    };
    const PortKitExport installed = get("IsVirtualComInstalled");
    const PortKitExport count = get("GetInstallVirtualComCount");
    const PortKitExport install = get("InstallVirtualCom");
    const PortKitExport uninstall = get("UninstallVirtualCom");
    const PortKitExport reboot = get("RebootMachine");
    ASSERT_TRUE(installed && count && install && uninstall && reboot);
    // Nothing of the inside leaves the library.
    EXPECT_EQ(dlsym(lib, "_ZN7portkit6PortKit7installEPviRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
              nullptr);

    int32_t value = 0;
    EXPECT_EQ(installed(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(count(nullptr, &value, ""), 4);
    EXPECT_EQ(count(nullptr, &value, ""), -1);
    value = 5;
    EXPECT_EQ(install(nullptr, &value, "/nowhere"), 1);
    EXPECT_EQ(install(nullptr, nullptr, nullptr), 1);  // no integer reads as 0 pairs
    setenv("VEXA_OS_VERSION", "4.0", 1);
    value = 1;
    EXPECT_EQ(install(nullptr, &value, VEXA_BIN_DIR), 2);
    unsetenv("VEXA_OS_VERSION");
    value = 1;
    EXPECT_EQ(reboot(nullptr, &value, nullptr), 0);
    value = 0;
    EXPECT_EQ(reboot(nullptr, &value, nullptr), 0);

    // A malformed store: no service manager.
    std::ofstream(root / "registry" / "HKLM.reg") << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\x\n";
    EXPECT_EQ(installed(nullptr, nullptr, nullptr), 65535);
    EXPECT_EQ(count(nullptr, nullptr, nullptr), -2);
    fs::remove(root / "registry" / "HKLM.reg");

    // Removal without check or question runs bussetup, which finds nothing to remove.
    value = 0;
    EXPECT_EQ(uninstall(nullptr, &value, nullptr), 0);

    // Kept loaded, as the setup program keeps it: unloading Qt's libraries with
    // it leaves their start-up allocations behind for the leak checker.
    fs::remove_all(root);
}

}  // namespace
