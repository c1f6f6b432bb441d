/*
 * Tests how the main and card folders are derived from the runtime INI values. Backslashes become
 * slashes, relative values resolve under the root, and drive-like or absolute values pass
 * unchanged. A ".." that climbs out of the root is refused. read_runtime_tree finds the INI and
 * the default folders in whatever letter case exists on disk.
 */
#include <gtest/gtest.h>

#include "cardstager/runtime_tree.hpp"
#include "fixtures.hpp"

using namespace cardstager;
using namespace cstest;

TEST(RuntimeTree, FolderRules)
{
    vexa::LinuxDirectoryView dirs;
    vexa::CasePaths paths(dirs);
    // With a root that does not exist, no spelling found on disk can alter the expected paths.
    const Path r = "/nonexistent-rt";
    struct Case {
        const char* primary;
        const char* cf0;
        const char* main;  // nullptr: refused
        const char* card;
    };
    // Empty values give NAND and CFA00 under the root. "sub\\..\\data2" normalises to data2, while
    // values that climb above the root set main_outside and leave main empty. The card folder and
    // the primary text are unaffected either way.
    const Case cases[] = {
        {"", "", "/nonexistent-rt/NAND", "/nonexistent-rt/CFA00"},
        {"D:\\store", "", "D:/store", "/nonexistent-rt/CFA00"},  // drive-like: used unchanged
        {"data2", "", "/nonexistent-rt/data2", "/nonexistent-rt/CFA00"},
        {"sub\\dir", "E:\\cf", "/nonexistent-rt/sub/dir", "E:/cf"},
        {"/abs/m", "/abs/cf", "/abs/m", "/abs/cf"},
        {"sub\\..\\data2", "", "/nonexistent-rt/data2", "/nonexistent-rt/CFA00"},
        {"..\\..\\home", "", nullptr, "/nonexistent-rt/CFA00"},
        {"sub\\..\\..\\x", "", nullptr, "/nonexistent-rt/CFA00"},
    };
    for (const auto& c : cases) {
        const RuntimeTree t = runtime_tree(paths, r, c.primary, c.cf0);
        EXPECT_EQ(t.main_outside, c.main == nullptr) << c.primary;
        EXPECT_EQ(t.main, c.main ? Path(c.main) : Path()) << c.primary;
        EXPECT_EQ(t.card, Path(c.card)) << c.cf0;
        EXPECT_EQ(t.primary, c.primary);
    }
}

TEST(RuntimeTree, ReadFromTheIniWhateverItsSpelling)
{
    TempRoot root;
    vexa::LinuxDirectoryView dirs;
    vexa::CasePaths paths(dirs);

    RuntimeTree t = read_runtime_tree(paths, root.path());  // no INI at all
    EXPECT_FALSE(t.ini.exists);
    // Without an INI, the expected path uses the default spelling of each folder.
    EXPECT_EQ(t.ini.path, root / "nand/PRJ001/USER/SCREEN/PanelRun.ini");
    EXPECT_EQ(t.main, root / "NAND");
    EXPECT_EQ(t.card, root / "CFA00");

    // The INI is found under folders spelled differently on disk. An unrelated section leaves the
    // defaults in place.
    write_file(root / "Nand/prj001/User/SCREEN/panelrun.ini", "[Other]\nPrimary=zzz\n");
    std::filesystem::create_directories(root / "cfa00");
    t = read_runtime_tree(paths, root.path());  // no "Runtime" section: defaults, as spelled on disk
    EXPECT_TRUE(t.ini.exists);
    EXPECT_EQ(t.ini.path, root / "Nand/prj001/User/SCREEN/panelrun.ini");
    EXPECT_EQ(t.main, root / "Nand");
    EXPECT_EQ(t.card, root / "cfa00");

    // Section and key names match in any case. DATA2 and CARDS/A resolve to the lower-case folders
    // created just below.
    write_file(t.ini.path, "[runtime]\nprimary=DATA2\nDeviceCF0=" + (root / "CARDS/A").string() + "\n");
    std::filesystem::create_directories(root / "data2");
    std::filesystem::create_directories(root / "cards/a");
    t = read_runtime_tree(paths, root.path());
    EXPECT_EQ(t.main, root / "data2");
    EXPECT_EQ(t.card, root / "cards/a");
}
