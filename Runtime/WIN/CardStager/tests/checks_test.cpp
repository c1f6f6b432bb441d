/*
 * Tests check_drivers and check_fonts against a real temporary runtime tree under "NAND/PRJ001".
 * Helpers install driver files and wrap configuration text in a one-off archive for each call. The
 * cases cover which driver sections are read, the version comparison with the installed .ofl file,
 * the configuration pieces whose absence makes the drivers differ, and the font id table with its
 * required files.
 */
#include <gtest/gtest.h>

#include "cardstager/checks.hpp"
#include "fixtures.hpp"

using namespace cardstager;
using namespace cstest;

namespace {

class ChecksTest : public ::testing::Test {
protected:
    TempRoot root;
    LinuxFileOps files;
    vexa::LinuxDirectoryView dirs;
    vexa::CasePaths paths{dirs};
    Path m = root / "NAND";
    Path protocols = m / "PRJ001/SYSTEM/PROTOCOL";
    Path font_dir = m / "PRJ001/USER/FONT";

    // A driver is a .DLM file plus, when a version is given, a 32-byte .ofl with that version
    // little-endian at offset 28.
    void driver(const std::string& name, std::optional<uint32_t> version = std::nullopt)
    {
        write_file(protocols / (name + ".DLM"), "dlm");
        if (!version) return;
        vexa::Bytes ofl(32, std::byte{0});
        vexa::store_le32(ofl, 28, *version);
        write_file(protocols / (name + ".ofl"), vexa::as_chars(ofl));
    }

    DriverCheck drivers(const std::string& comsys, std::string* last = nullptr)
    {
        // The lower-case entry name tests that the check finds COMSYS.CFG ignoring case.
        const auto bytes = make_archive({{"x.dat", "1"}, {"comsys.cfg", config(comsys)}});
        MemorySource src(bytes);
        ProjectArchive a(src);
        std::string name;
        // name receives the DllName of the last driver checked.
        const auto r = check_drivers(a, files, paths, m, name);
        if (last) *last = name;
        return r;
    }

    bool fonts(const std::string& system)
    {
        const auto bytes = make_archive({{"SYSTEM.CFG", config(system)}});
        MemorySource src(bytes);
        ProjectArchive a(src);
        return check_fonts(a, files, paths, m);
    }
};

}  // namespace

TEST_F(ChecksTest, DriverSectionsUpToMaxDriverId)
{
    driver("D0");
    driver("D2");
    std::string last;
    EXPECT_EQ(drivers("[ComSystem]\r\nMaxDriverID=0\r\n[Driver0]\r\nDllName=D0\r\nVersion=V1.0.0.x\r\n", &last),
              DriverCheck::Passed);
    EXPECT_EQ(last, "D0");
    // Section 1 is missing and passed over; driver 2 is checked.
    const std::string two = "[ComSystem]\r\nMaxDriverID=2\r\n[Driver0]\r\nDllName=D0\r\nVersion=V0.0.0.a\r\n"
                            "[Driver2]\r\nDllName=D2\r\nVersion=V0.0.0.a\r\n";
    EXPECT_EQ(drivers(two, &last), DriverCheck::Passed);
    EXPECT_EQ(last, "D2");
    // With D2's .DLM gone, the same text now fails.
    std::filesystem::remove(protocols / "D2.DLM");
    EXPECT_EQ(drivers(two), DriverCheck::Differ);
    // MaxDriverID 0 never looks at driver 2.
    EXPECT_EQ(drivers("[ComSystem]\r\nMaxDriverID=0\r\n[Driver2]\r\nDllName=D2\r\n"), DriverCheck::Passed);
}

TEST_F(ChecksTest, DriverVersionAgainstInstalledOfl)
{
    const std::string section = "[ComSystem]\r\nMaxDriverID=0\r\n[Driver0]\r\nDllName=MP\r\nVersion=V";
    driver("MP", 0x020A04FF);  // 2.10.04, low byte set: cleared before comparing
    EXPECT_EQ(drivers(section + "2.10.05\r\n"), DriverCheck::TooOld);
    EXPECT_EQ(drivers(section + "2.10.05.beta\r\n"), DriverCheck::Passed);  // not compared at all
    driver("MP", 0x020A0500);
    EXPECT_EQ(drivers(section + "2.10.05\r\n"), DriverCheck::Passed);
    // 0x030000 is rewritten and then cut to 30 bytes, so the four bytes at offset 28 are no longer
    // all there.
    driver("MP", 0x030000);
    std::filesystem::resize_file(protocols / "MP.ofl", 30);  // cannot hold the value
    EXPECT_EQ(drivers(section + "2.10.05\r\n"), DriverCheck::Differ);
}

TEST_F(ChecksTest, MissingPiecesMeanTheDriversDiffer)
{
    driver("MP");
    // Each text lacks one piece, except the last two: a negative MaxDriverID checks no driver, and
    // the keys of Driver0 are found past the next header.
    const std::pair<const char*, DriverCheck> cases[] = {
        {"MaxDriverID=0\r\n[Driver0]\r\nDllName=MP\r\nVersion=V1.0.0.a\r\n", DriverCheck::Differ},  // no [ComSystem]
        {"[ComSystem]\r\nMaxDriverID=0", DriverCheck::Differ},                                      // no CR LF
        {"[ComSystem]\r\n[Driver0]\r\nDllName=MP\r\n", DriverCheck::Differ},                        // no MaxDriverID
        {"[ComSystem]\r\nMaxDriverID=0\r\n[Driver0]\r\nVersion=V1.0.0.a\r\n", DriverCheck::Differ},  // no DllName
        {"[ComSystem]\r\nMaxDriverID=0\r\n[Driver0]\r\nDllName=MP\r\n", DriverCheck::Differ},       // no Version
        {"[ComSystem]\r\nMaxDriverID=0\r\n[Driver0]\r\nDllName=MP\r\nVersion=V1.0.0\r\n", DriverCheck::Differ},  // no .ofl
        {"[ComSystem]\r\nMaxDriverID=0\r\n[Driver0]\r\nDllName=../../x\r\nVersion=V0.0.0.a\r\n", DriverCheck::Differ},
        {"[ComSystem]\r\nMaxDriverID=-1\r\n", DriverCheck::Passed},
        // DllName and Version may be found in a later section.
        {"[ComSystem]\r\nMaxDriverID=0\r\n[Driver0]\r\n[Other]\r\nDllName=MP\r\nVersion=V0.0.0.a\r\n", DriverCheck::Passed},
    };
    for (const auto& [text, expect] : cases) EXPECT_EQ(drivers(text), expect) << text;

    // An archive with no COMSYS.CFG at all also counts as differing.
    const auto no_entry = make_archive({{"x.dat", "1"}});
    MemorySource src(no_entry);
    ProjectArchive a(src);
    std::string last;
    EXPECT_EQ(check_drivers(a, files, paths, m, last), DriverCheck::Differ);
}

TEST_F(ChecksTest, FontTable)
{
    EXPECT_TRUE(fonts("[Font]\r\nSelectedFontCount=0\r\n"));  // whatever the folder holds
    const std::string one = "[Font]\r\nSelectedFontCount=1\r\nSelectedFontID1=";
    EXPECT_FALSE(fonts(one + "14\r\n"));
    write_file(font_dir / "chinese16.FNT", "f");
    EXPECT_FALSE(fonts(one + "14\r\n"));  // both files are needed
    write_file(font_dir / "chinese32.FNT", "f");
    EXPECT_TRUE(fonts(one + "14\r\n"));
    // The files for id 14 are there, but the table has no row for id 2.
    EXPECT_FALSE(fonts(one + "2\r\n"));  // no row for id 2
    write_file(font_dir / "DEFAULT.FNT", "f");
    // Ids 1 and 14 need DEFAULT.FNT and the two chinese files, all now present.
    EXPECT_TRUE(fonts("[Font]\r\nSelectedFontCount=2\r\nSelectedFontID1=1\r\nSelectedFontID2=14\r\n"));
    // A count of 3 with only two id keys fails on the missing SelectedFontID3.
    EXPECT_FALSE(fonts("[Font]\r\nSelectedFontCount=3\r\nSelectedFontID1=1\r\nSelectedFontID2=14\r\n"));
    EXPECT_FALSE(fonts("SelectedFontCount=0\r\n"));     // no [Font]
    EXPECT_FALSE(fonts("[Font]\r\nSelectedFontCount=0"));  // no CR LF
    // Without a CR LF the id value is not found, so the check fails.
    EXPECT_FALSE(fonts(one + "1"));
    // A huge count stops at the first missing id without walking every number.
    EXPECT_FALSE(fonts("[Font]\r\nSelectedFontCount=2147483647\r\nSelectedFontID1=1\r\n"));
}
