/*
 * Tests companion lookup and the settings redirect on a temporary tree laid out as an installed
 * prefix, a build tree and a plain folder, plus a lookup from the running test program itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "vexa/companions.hpp"

namespace fs = std::filesystem;

namespace {

struct TempTree {
    // The process id keeps this tree apart from other test processes running at the same time.
    fs::path root = fs::temp_directory_path() / ("vexa_companions_" + std::to_string(::getpid()));
    // Removes anything a previous run left behind before the test creates its files.
    TempTree() { fs::remove_all(root); }
    ~TempTree() { fs::remove_all(root); }
    void touch(const std::string& rel) const
    {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << "x";
    }
};

}  // namespace

TEST(Companions, FoundBesideFirstThenInTheInstalledLayout)
{
    TempTree t;
    // An installed prefix, a build tree and a folder of its own.
    for (const char* f : {"usr/bin/linkrelay", "usr/bin/vcpbus", "usr/lib/vexa/libportkit.so", "usr/lib/vexa/bussetup",
                          "usr/share/vexa/vcpdrv.inf", "build/bin/vcpbus", "build/bin/libportkit.so",
                          "own/libportkit.so", "bin/vcpbus"})
        t.touch(f);
    struct Case {
        const char* folder;
        const char* name;
        const char* found;  // relative to the temporary root; "" for none
    } cases[] = {
        {"usr/bin", "vcpbus", "usr/bin/vcpbus"},
        {"usr/bin", "libportkit.so", "usr/lib/vexa/libportkit.so"},
        {"usr/bin", "vcpdrv.inf", "usr/share/vexa/vcpdrv.inf"},
        {"usr/lib/vexa", "vcpbus", "usr/bin/vcpbus"},
        {"usr/lib/vexa", "bussetup", "usr/lib/vexa/bussetup"},
        {"usr/lib/vexa", "vcpdrv.inf", "usr/share/vexa/vcpdrv.inf"},
        {"usr/bin", "nothing.so", ""},
        {"build/bin", "libportkit.so", "build/bin/libportkit.so"},
        {"build/bin", "vcpdrv.inf", ""},
        // A folder neither bin nor lib/vexa looks only at itself, not at its parent's bin/.
        {"own", "libportkit.so", "own/libportkit.so"},
        {"own", "vcpbus", ""},
    };
    for (const Case& c : cases) {
        const fs::path found = vexa::find_companion(c.name, t.root / c.folder);
        // The paths are compared exactly. This works because a match is built as a candidate
        // folder plus the name, and every candidate folder is derived from the given one by
        // parent_path and appending.
        EXPECT_EQ(found, *c.found ? t.root / c.found : fs::path()) << c.folder << " " << c.name;
    }
}

TEST(Companions, SettingsMoveToTheMachineRootOnlyWhenInstalled)
{
    TempTree t;
    // Only lib/vexa needs to exist for usr/bin to count as installed; usr/bin itself is never
    // created here.
    t.touch("usr/lib/vexa/libusblink.so");
    t.touch("build/bin/linkrelay");
    const fs::path root = t.root / "machine";
    ::setenv("VEXA_ROOT", root.c_str(), 1);
    EXPECT_TRUE(vexa::installed_layout(t.root / "usr/bin"));
    // build/bin carries the bin name but has no build/lib/vexa, so it does not count as installed.
    EXPECT_FALSE(vexa::installed_layout(t.root / "build/bin"));
    EXPECT_EQ(vexa::writable_beside_program(t.root / "build/bin/linkrelay.dat"), t.root / "build/bin/linkrelay.dat");
    EXPECT_EQ(vexa::writable_beside_program(t.root / "usr/bin/cardstager.ini"), root / "settings/cardstager.ini");
    EXPECT_TRUE(fs::is_directory(root / "settings"));
    ::unsetenv("VEXA_ROOT");
}

TEST(Companions, TheRunningProgramIsKnown)
{
    const fs::path self = vexa::program_file();
    ASSERT_FALSE(self.empty());
    // The given folder is searched first, so the test program finds itself under its own name.
    EXPECT_EQ(vexa::find_companion(self.filename().string()), self);
}
