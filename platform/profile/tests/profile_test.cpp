/*
 * Checks the INI functions against a sample that mixes CRLF endings, padded names, quotes,
 * comments, a UTF-8 value and a repeated [Option] section. Read tests loop over case tables and
 * name the section and key in each failure message. Write tests compare the whole file against
 * expected bytes, so any change outside the edited line fails. Each test works in its own mkdtemp
 * folder, removed afterwards.
 */
#include "vexa/profile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using namespace vexa::profile;

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexa-profile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path put(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        // Binary mode, so CRLF endings reach the file exactly as given.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

// The second [Option] block is never read, because locate stops at the first header after the
// first match; Later=5 also serves as the anchor where a new section is appended.
const char* const kSample =
    "; relay settings\r\n"
    "[Option]\r\n"
    "PortNo = 8001\r\n"
    "SerchType=  -2\r\n"
    "Neg=-123abc\r\n"
    "Plus=+42\r\n"
    "Junk=abc\r\n"
    "Empty=\r\n"
    "Big=4294967295\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"abc\r\n"
    "Long=abcdefghij\r\n"
    "Wide=\xC3\xA4\xC3\xB6\xC3\xBC\r\n"
    ";Hidden=1\r\n"
    "\r\n"
    "  [ Config@0 ]  \r\n"
    "  DriverName  =  Link A  \r\n"
    "[Option]\r\n"
    "PortNo=9999\r\n"
    "Later=5\r\n";

TEST_F(ProfileTest, ReadsNumbersAsThePlatformDoes) {
    const fs::path f = put("a.dat", kSample);
    struct Case {
        const char* section;
        const char* key;
        int def;
        int want;
    } cases[] = {
        {"Option", "PortNo", 0, 8001},           // spaces around name and value
        {"OPTION", "portno", 0, 8001},           // case-blind
        {"Option", "SerchType", 7, -2},          // sign after blanks
        {"Option", "Neg", 7, -123},              // digits up to the junk
        {"Option", "Plus", 7, 42},
        {"Option", "Junk", 7, 0},                // present but no digits
        {"Option", "Empty", 7, 7},               // empty value reads as default
        {"Option", "Big", 7, -1},                // 32-bit wrap
        {"Option", "Hidden", 7, 7},              // a comment is no key
        {"Option", "Later", 7, 7},               // only the first section counts
        {"Option", "Missing", 8000, 8000},
        {"Nowhere", "PortNo", 8000, 8000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get_int(f, c.section, c.key, c.def), c.want) << c.section << "/" << c.key;
    // A missing file reads as the default, like a missing key.
    EXPECT_EQ(get_int(dir_ / "missing.dat", "Option", "PortNo", 8000), 8000);
}

TEST_F(ProfileTest, ReadsStringsWithDefaultsQuotesAndLimits) {
    const fs::path f = put("a.dat", kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        std::size_t size;
        std::string want;
    } cases[] = {
        {"config@0", "drivername", "", 260, "Link A"},  // spaced header and key
        {"Option", "Quoted", "", 260, "  spaced  "},    // one pair of quotes removed
        {"Option", "Single", "", 260, "x"},
        {"Option", "Half", "", 260, "\"abc"},           // unmatched quote stays
        {"Option", "Long", "", 5, "abcd"},              // size counts the terminator
        {"Option", "Long", "", 1, ""},
        {"Option", "Long", "", 0, ""},
        {"Option", "Wide", "", 3, "\xC3\xA4\xC3\xB6"},  // never half a character
        {"Option", "Empty", "dflt", 260, ""},          // present and empty is not missing
        {"Option", "Missing", "dflt  ", 260, "dflt"},  // default loses trailing blanks
        {"Option", "Missing", "abcdef", 4, "abc"},     // the default is cut too
        {"Nowhere", "x", "d", 260, "d"},
    };
    // Long with size 5 keeps 4 characters; Wide with size 3 keeps two 2-byte characters, 4 bytes.
    for (const auto& c : cases)
        EXPECT_EQ(get_string(f, c.section, c.key, c.def, c.size), c.want) << c.section << "/" << c.key;
    // The default is returned and cut the same way when the file itself is missing.
    EXPECT_EQ(get_string(dir_ / "missing.dat", "S", "K", "d", 10), "d");
}

TEST_F(ProfileTest, WritesCreateFileSectionAndKey) {
    const fs::path f = dir_ / "new.dat";
    ASSERT_TRUE(write_int(f, "Config", "Init", 1));
    ASSERT_TRUE(write_int(f, "Option", "PortNo", -5));
    ASSERT_TRUE(write_string(f, "config", "Count", "2"));  // into the existing section
    // Count lands after Init although [Option] was added later, since "config" matches [Config]
    // without regard to case; a new file gets LF endings.
    EXPECT_EQ(slurp(f), "[Config]\nInit=1\nCount=2\n[Option]\nPortNo=-5\n");
    EXPECT_EQ(get_int(f, "Option", "PortNo", 0), -5);
}

TEST_F(ProfileTest, WritesKeepEveryOtherByte) {
    const std::string before = kSample;
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        std::string from;  // text replaced in the sample
        std::string to;
    } cases[] = {
        // Replacing a value rewrites that line only, keeping its CRLF.
        {"option", "portno", "8000", "PortNo = 8001\r\n", "PortNo=8000\r\n"},
        // A new key goes after the section's last entry, before the blank line.
        {"Option", "NewKey", "v", "Wide=\xC3\xA4\xC3\xB6\xC3\xBC\r\n",
         "Wide=\xC3\xA4\xC3\xB6\xC3\xBC\r\nNewKey=v\r\n"},
        {"Config@0", "NodeName", "n", "  DriverName  =  Link A  \r\n",
         "  DriverName  =  Link A  \r\nNodeName=n\r\n"},
        // A new section is appended with the file's line ends.
        {"Config@1", "COM", "3", "Later=5\r\n", "Later=5\r\n[Config@1]\r\nCOM=3\r\n"},
    };
    // Each case starts from a fresh copy of the sample, so the cases do not build on each other.
    for (const auto& c : cases) {
        const fs::path f = put("w.dat", before);
        ASSERT_TRUE(write_string(f, c.section, c.key, c.value));
        std::string want = before;
        const auto at = want.find(c.from);
        ASSERT_NE(at, std::string::npos);
        // The expected bytes come from one replacement in the sample, so any other change to the
        // file fails the comparison.
        want.replace(at, c.from.size(), c.to);
        EXPECT_EQ(slurp(f), want) << c.section << "/" << c.key;
        // Reading back checks that the spliced line sits where locate finds it.
        EXPECT_EQ(get_string(f, c.section, c.key, "", 260), c.value);
    }
}

TEST_F(ProfileTest, WriteCompletesALastLineWithoutEnd) {
    const fs::path f = put("t.dat", "[A]\nx=1");
    // Permissions are narrowed first and checked at the end, since each write replaces the file
    // through a rename.
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_string(f, "A", "y", "2"));
    ASSERT_TRUE(write_string(f, "B", "z", "3"));
    // The first write adds the missing \n after x=1 before y=2; LF comes from the first line.
    EXPECT_EQ(slurp(f), "[A]\nx=1\ny=2\n[B]\nz=3\n");
    EXPECT_EQ(fs::status(f).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProfileTest, DeleteAndRefusedWrites) {
    const fs::path f = put("d.dat", "[A]\nx=1\ny=2\n");
    EXPECT_TRUE(delete_key(f, "a", "X"));
    EXPECT_EQ(slurp(f), "[A]\ny=2\n");
    // Deleting a key that is not there succeeds without changing the file.
    EXPECT_TRUE(delete_key(f, "A", "missing"));
    EXPECT_FALSE(write_string(f, "A", "", "v"));
    EXPECT_FALSE(write_string(f, "A", "k", "two\nlines"));
    // The folder does not exist, so both the temporary file and the in-place write fail.
    EXPECT_FALSE(write_string(dir_ / "no" / "such" / "dir.dat", "A", "k", "v"));
    // None of the refused writes changed a byte of the file.
    EXPECT_EQ(slurp(f), "[A]\ny=2\n");
}

}  // namespace
