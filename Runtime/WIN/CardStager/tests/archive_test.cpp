/*
 * Checks the project archive reader against archives built by make_archive: normal reads, layouts
 * damaged byte by byte, and entry names that could point outside a folder. It also checks the
 * configuration-text helpers: integer and version parsing, key lookup that needs CR LF line ends,
 * and the indexing of numbered section headers.
 */
#include <gtest/gtest.h>

#include "cardstager/archive.hpp"
#include "cardstager/config_text.hpp"
#include "fixtures.hpp"

using namespace cardstager;
using cstest::make_archive;

namespace {

std::string content_of(ProjectArchive& a, const ArchiveEntry& e)
{
    // Sized from the entry, so a read that fails leaves NULs and the EXPECT reports it.
    std::string s(e.size, '\0');
    EXPECT_TRUE(a.read_content(e, 0, std::as_writable_bytes(std::span(s.data(), s.size()))));
    return s;
}

// Writes v little-endian at off, to damage one field of a built archive.
void patch32(vexa::Bytes& b, std::size_t off, uint32_t v) { vexa::store_le32(b, off, v); }

}  // namespace

TEST(Archive, ReadsHeaderDirectoryAndEntries)
{
    const auto bytes = make_archive({{"screen.dat", "abc"}, {"COMSYS.CFG", cstest::config("[ComSystem]\r\n")}, {"e", ""}},
                                    0x01);
    MemorySource src(bytes);
    ProjectArchive a(src);
    EXPECT_EQ(a.tag(), 3);
    EXPECT_EQ(a.status(), 1);
    ASSERT_EQ(a.count(), 3u);
    EXPECT_TRUE(a.directory_fits());
    ArchiveEntry e;
    ASSERT_EQ(a.entry(0, e), EntryRead::Ok);
    EXPECT_EQ(e.name, "screen.dat");
    EXPECT_EQ(content_of(a, e), "abc");
    // The name is found regardless of case, but the entry keeps the spelling stored in the
    // archive.
    ASSERT_TRUE(a.find("comsys.cfg", e));  // case ignored
    EXPECT_EQ(e.name, "COMSYS.CFG");
    EXPECT_FALSE(a.find("missing", e));
    EXPECT_TRUE(check_archive(a).ok());
    EXPECT_EQ(*read_config_entry(a, "COMSYS.CFG"), "[ComSystem]\r\n");
    EXPECT_EQ(read_config_entry(a, "missing"), std::nullopt);
}

TEST(Archive, HostileLayoutsAreRefusedBeforeAnyRead)
{
    struct Case {
        const char* what;
        std::function<void(vexa::Bytes&)> damage;
        ArchiveProblem expect;
    };
    // The offsets used follow make_archive's layout as these cases use it: the entry count at byte
    // 2048 and the directory from byte 2052.
    const std::vector<Case> cases = {
        {"too short for a count", [](vexa::Bytes& b) { b.resize(100); }, ArchiveProblem::Truncated},
        {"empty file", [](vexa::Bytes& b) { b.clear(); }, ArchiveProblem::Truncated},
        {"count larger than the directory", [](vexa::Bytes& b) { patch32(b, 2048, 0xFFFFFFFF); },
         ArchiveProblem::Truncated},
        {"directory cut off", [](vexa::Bytes& b) { b.resize(2052 + 12 + 4); }, ArchiveProblem::Truncated},
        {"offset past the end", [](vexa::Bytes& b) { patch32(b, 2052 + 12 + 8, 0xFFFFFF00); },
         ArchiveProblem::EntryOutOfRange},
        {"offset wraps 32 bits", [](vexa::Bytes& b) { patch32(b, 2052 + 12 + 8, 0xFFFFFFFF); },
         ArchiveProblem::EntryOutOfRange},
        {"entry larger than the file", [](vexa::Bytes& b) { patch32(b, 2052 + 12, 0x7FFFFFFF); },
         ArchiveProblem::EntryOutOfRange},
        {"content one byte short", [](vexa::Bytes& b) { b.pop_back(); }, ArchiveProblem::EntryOutOfRange},
        {"name without NUL",
         [](vexa::Bytes& b) {
             uint32_t o = 0;
             vexa::load_le32(b, 2052 + 8, o);
             // The name offset read from the first directory record counts from byte 2048; filling
             // 256 bytes there with 'A' overwrites the name's NUL.
             std::fill_n(b.begin() + 2048 + o, 256, std::byte{'A'});
         },
         ArchiveProblem::UnterminatedName},
        {"wrong tag", [](vexa::Bytes& b) { b[0] = std::byte{2}; }, ArchiveProblem::BadTag},
    };
    // Each case damages a fresh two-entry archive, so one case never sees another's damage.
    for (const auto& c : cases) {
        auto bytes = make_archive({{"one.dat", "1111"}, {"two.dat", "22"}});
        c.damage(bytes);
        MemorySource src(bytes);
        ProjectArchive a(src);
        EXPECT_EQ(check_archive(a).problem, c.expect) << c.what;
    }
}

TEST(Archive, EntryNamesThatCouldLeaveTheFolderAreRefused)
{
    // Covers empty and dot names, parent steps with either slash, any slash, roots and
    // drive-letter colons.
    for (const char* bad : {"", ".", "..", "../x", "..\\x", "a/b", "/etc/passwd", "\\root", "C:x", "C:\\x", "a:b"}) {
        EXPECT_FALSE(safe_entry_name(bad)) << bad;
        const auto bytes = make_archive({{"ok.dat", "1"}, {bad, "evil"}});
        MemorySource src(bytes);
        ProjectArchive a(src);
        const auto c = check_archive(a);
        EXPECT_EQ(c.problem, ArchiveProblem::UnsafeName) << bad;
        // The bad name is the second entry, after ok.dat, so the problem is reported at index 1.
        EXPECT_EQ(c.index, 1u);
        EXPECT_EQ(c.name, bad);
    }
    // Dots are refused only as a whole name, so "a..b" and ".hidden" pass.
    for (const char* good : {"screen.dat", "L0001.bin", "a..b", ".hidden", "PHEADER.BIN"})
        EXPECT_TRUE(safe_entry_name(good)) << good;
}

TEST(ConfigText, NumbersValuesAndVersions)
{
    // Leading blanks and trailing junk are ignored, overflow clamps to INT32_MAX, and a sign with
    // a space after it gives 0.
    const std::pair<const char*, int> ints[] = {{"12", 12},   {"  -7x", -7}, {"+3", 3},         {"abc", 0},
                                                {"", 0},      {"\t42\r", 42}, {"99999999999", INT32_MAX},
                                                {"- 1", 0}};
    for (const auto& [s, v] : ints) EXPECT_EQ(parse_int(s), v) << s;

    // Three numbers go into the top three bytes: "2.10.05" gives 0x02, 0x0A, 0x05, so 0x020A0500.
    // A fourth part with text gives 0, while an empty fourth part is accepted.
    const std::pair<const char*, uint32_t> versions[] = {
        {"2.10.05", 0x020A0500},   {"2.10.05.beta", 0}, {"2.10.05.", 0x020A0500}, {"1.2.3", 0x01020300},
        {"2.100.05", 0x020A0000},  {"258.1.1", 0x02010100}, {"x", 0},            {"3", 0x03000000},
    };
    for (const auto& [s, v] : versions) EXPECT_EQ(parse_version(s), v) << s;

    // A value counts only if its line ends in CR LF, and the key is matched with case.
    EXPECT_EQ(config_value("A=1\r\nB=2\r\n", "B="), "2");
    EXPECT_EQ(config_value("A=1\r\nB=2", "B="), std::nullopt);  // no CR LF: missing
    EXPECT_EQ(config_value("A=1\nB=2\n", "A="), std::nullopt);
    EXPECT_EQ(config_value("A=1\r\n", "a="), std::nullopt);    // case counts

    // Only the first offset of each number is kept: "[Driver2]x[Driver02]" is 20 characters long,
    // so "[Driver0]" starts at 20. "[Driver02]", the second "[Driver2]" and "[Driver]" add no
    // keys.
    const auto keys = index_numbered_keys("[Driver2]x[Driver02][Driver0][Driver2][Driver]", "[Driver", "]");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys.at(2), 0u);  // the first occurrence
    EXPECT_EQ(keys.at(0), 20u);
}
