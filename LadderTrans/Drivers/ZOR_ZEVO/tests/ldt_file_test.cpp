// Ladder data files: structure checks, record search, storage and memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZOR_ZEVO_LDT_FILE.h"
#include "ldt_file_builder.h"
#include "test_folder.h"
#include "test_services.h"

namespace fs = std::filesystem;
using vexa::Bytes;

namespace {

using Rec = LdtTestRecord;

// A file with the given records; `sizeDelta` falsifies the head's file size.
Bytes make_file(const std::vector<Rec>& recs, int sizeDelta = 0, std::size_t trailing = 0, int countDelta = 0)
{
    // Date and time are left at zero in the head.
    return MakeLdtTestFile(recs, {sizeDelta, trailing, countDelta});
}

// Reads a whole file as binary; if the file cannot be opened the result is empty.
Bytes read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<char> c{std::istreambuf_iterator<char>(in), {}};
    Bytes out(c.size());
    std::memcpy(out.data(), c.data(), c.size());
    return out;
}

// Each test gets its own folder as the storage root; TearDown expects every host allocation to be
// released before the folder is removed.
class LadderFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = ldthost::FreshTestFolder("ldtfile");
        host.cfRoot = root.string();
    }
    void TearDown() override
    {
        EXPECT_EQ(host.liveBlocks(), 0u);
        fs::remove_all(root);
    }
    std::string path(const std::string& rel) const { return (root / rel).string(); }
    ZIDE_ZEVO_LDT_FILE file_of(const Bytes& b)
    {
        return ZIDE_ZEVO_LDT_FILE(&host, root.c_str(), static_cast<uint32_t>(b.size()), b.data());
    }

    ldthost::TestServices host;
    fs::path root;
};

}  // namespace

// The head is 32 bytes and a record header 16, so a record of length 15 is too short and one of
// length 37 holding 20 payload bytes runs one byte past the end. Fifteen trailing bytes cannot
// hold the extra record the count claims.
TEST_F(LadderFile, FormatChecks)
{
    const Rec r1{0x1000, 0, Bytes(20)};
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"empty file of 32 bytes", make_file({}), true},
        {"one record", make_file({r1}), true},
        {"bytes after the last record", make_file({r1}, 0, 7), true},
        {"record of exactly its header", make_file({{0x1001}}), true},
        {"head size one more", make_file({r1}, +1), false},
        {"head size one less", make_file({r1}, -1), false},
        {"shorter than a head", Bytes(31), false},
        {"record length 15", make_file({{0x1000, 0, Bytes(20), 15}}), false},
        {"record running past the end", make_file({{0x1000, 0, Bytes(20), 37}}), false},
        {"count beyond the records", make_file({r1}, 0, 0, +1), false},
        {"count beyond, trailing bytes under a header", make_file({r1}, 0, 15, +1), false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(CheckLdtFormat(c.bytes, &why), c.ok) << c.what;
        // A reason is given exactly when the check fails.
        EXPECT_EQ(why.empty(), c.ok) << c.what << ": " << why;
        // The member check is run only on buffers at least as long as a head.
        if (c.bytes.size() >= LDT_FILE_HEAD_SIZE) {
            auto f = file_of(c.bytes);
            EXPECT_EQ(f.CheckFormat(), c.ok) << c.what;
        }
    }
    // A file object without a buffer never passes the check.
    ZIDE_ZEVO_LDT_FILE none(&host, root.c_str());
    EXPECT_FALSE(none.CheckFormat());
}

TEST_F(LadderFile, SearchFindsOnlyWhatTheWalkReaches)
{
    auto empty = file_of(make_file({}));
    EXPECT_EQ(empty.GetPacket(0x1000, nullptr), nullptr);

    // Size one off: the record exists but cannot be found.
    auto off = file_of(make_file({{0x1000, 0, Bytes(4)}}, +1));
    EXPECT_EQ(off.GetPacket(0x1000, nullptr), nullptr);

    // A record of length 15 ends the walk: records before it are found, after it not.
    Bytes b = make_file({{0x1040, 0, Bytes(4)}, {0x1048, 0, Bytes(4)}, {0x104B, 0, Bytes(4)}});
    vexa::store_le32(b, 32 + 20 + 12, 15);
    auto cut = file_of(b);
    EXPECT_NE(cut.GetPacket(0x1040, nullptr), nullptr);
    EXPECT_EQ(cut.GetPacket(0x1048, nullptr), nullptr);
    EXPECT_EQ(cut.GetPacket(0x104B, nullptr), nullptr);
}

// LDT_ANY_SUB returns the first 0x1085 record, which is sub 1; asking for sub 3 returns its 2-byte
// payload with length 16 + 2 = 18. An absent sub or id gives null or an empty span.
TEST_F(LadderFile, SubIdSearch)
{
    auto f = file_of(make_file({{0x1084, 0, Bytes(96)},
                                {0x1085, 1, Bytes(1, std::byte{0x11})},
                                {0x1085, 3, Bytes(2, std::byte{0x33})},
                                {0x1085, 5, Bytes(3, std::byte{0x55})}}));
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    uint8_t* any = f.GetPacket(0x1085, &h, LDT_ANY_SUB);
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(h.sub, 1);
    EXPECT_EQ(*any, 0x11);

    auto slot3 = f.GetPacketPayload(0x1085, 3, &h);
    ASSERT_EQ(slot3.size(), 2u);
    EXPECT_EQ(slot3[0], 0x33);
    EXPECT_EQ(h.sub, 3);
    EXPECT_EQ(h.length, 18u);

    EXPECT_EQ(f.GetPacket(0x1085, &h, 4), nullptr);
    EXPECT_EQ(f.GetPacketPayload(0x1085, 4).data(), nullptr);
    EXPECT_EQ(f.GetPacket(0x1086, &h), nullptr);
}

// After a hit the file keeps a cursor to that record, and a repeat search for the same id returns
// it without walking; a search that finds nothing leaves the cursor in place, and Set with a new
// buffer drops it.
TEST_F(LadderFile, CursorAnswersWithoutWalking)
{
    auto f = file_of(make_file({{0x1040, 0, Bytes(8)}, {0x1048, 0, Bytes(8)}}));
    uint8_t* first = f.GetPacket(0x1048, nullptr);
    ASSERT_NE(first, nullptr);
    // Spoil the head: a walk would now find nothing, the cursor still answers.
    vexa::store_le32(std::as_writable_bytes(f.Data()), 12, 9999);
    EXPECT_EQ(f.GetPacket(0x1048, nullptr), first);
    EXPECT_EQ(f.GetPacket(0x1040, nullptr), nullptr);
    // A search that found nothing left the cursor as it was.
    EXPECT_EQ(f.GetPacket(0x1048, nullptr), first);
    // A new buffer forgets the cursor.
    auto raw = std::as_bytes(f.Data());
    Bytes copy(raw.begin(), raw.end());
    ASSERT_TRUE(f.Set(static_cast<uint32_t>(copy.size()), copy.data()));
    EXPECT_EQ(f.GetPacket(0x1048, nullptr), nullptr);
}

// The content is 32 + 16 + 10 = 58 bytes. Saving with a larger size writes those 58 only; saving
// with 40 writes the first 40 and the file's size becomes 40.
TEST_F(LadderFile, OpenSaveAdd)
{
    const Bytes content = make_file({{0x1038, 0, Bytes(10, std::byte{7})}});
    auto f = file_of(content);
    ASSERT_TRUE(f.Save(path("a.bin").c_str(), 1000));  // larger than the buffer: the buffer only
    EXPECT_EQ(read_all(root / "a.bin"), content);
    ASSERT_TRUE(f.Save(path("b.bin").c_str(), 40));  // smaller: shrinks
    EXPECT_EQ(read_all(root / "b.bin"), Bytes(content.begin(), content.begin() + 40));
    EXPECT_EQ(f.GetSize(), 40u);

    ZIDE_ZEVO_LDT_FILE g(&host, root.c_str(), path("a.bin").c_str());
    ASSERT_TRUE(g.Open());
    EXPECT_EQ(Bytes(std::as_bytes(g.Data()).begin(), std::as_bytes(g.Data()).end()), content);
    EXPECT_TRUE(g.CheckFormat());

    // Append creates, then extends.
    ASSERT_TRUE(g.Add(path("c.bin").c_str()));
    // Without a path, Add appends to the file named in the previous Add.
    ASSERT_TRUE(g.Add());
    Bytes twice = content;
    twice.insert(twice.end(), content.begin(), content.end());
    EXPECT_EQ(read_all(root / "c.bin"), twice);

    // An empty buffer makes an empty file; a missing file cannot be opened and leaves no buffer.
    ZIDE_ZEVO_LDT_FILE e(&host, root.c_str());
    ASSERT_TRUE(e.Save(path("empty.bin").c_str()));
    EXPECT_TRUE(fs::exists(root / "empty.bin"));
    EXPECT_EQ(fs::file_size(root / "empty.bin"), 0u);
    EXPECT_FALSE(g.Open(path("missing.bin").c_str()));
    EXPECT_EQ(g.GetBuffer(), nullptr);
    EXPECT_EQ(g.GetSize(), 0u);
    EXPECT_FALSE(g.Save(path("no/such/folder/x.bin").c_str()));
}

// The file is 32 + 16 + 100 = 148 bytes, more than the 60 the host allows, so the save fails and
// no partial file is left; Save without a path then reuses "full.bin".
TEST_F(LadderFile, ASaveCutShortLeavesNoFile)
{
    const Bytes content = make_file({{0x1038, 0, Bytes(100)}});
    auto f = file_of(content);
    host.spaceLeft = 60;  // the card fills up part way
    EXPECT_FALSE(f.Save(path("full.bin").c_str()));
    EXPECT_FALSE(fs::exists(root / "full.bin"));
    host.spaceLeft = -1;
    EXPECT_TRUE(f.Save());
    EXPECT_EQ(read_all(root / "full.bin"), content);
}

// 75 + 4 characters after the separator make 80 beyond the root and are accepted; one more is
// refused by Open, Save and Add alike, and the existing one-byte file is not changed.
TEST_F(LadderFile, PathBeyondRootIsLimitedTo80)
{
    const std::string rel80 = std::string(75, 'p') + ".bin";  // "/" + 79 characters = 80 beyond the root
    const std::string rel81 = std::string(76, 'p') + ".bin";
    ASSERT_EQ(path(rel80).size() - root.string().size(), 80u);
    auto f = file_of(make_file({}));
    EXPECT_TRUE(f.Save(path(rel80).c_str()));
    EXPECT_TRUE(f.Open(path(rel80).c_str()));

    std::ofstream(root / rel81) << "x";
    EXPECT_FALSE(f.Open(path(rel81).c_str()));
    auto g = file_of(make_file({}));
    EXPECT_FALSE(g.Save(path(rel81).c_str()));
    EXPECT_FALSE(g.Add(path(rel81).c_str()));
    EXPECT_EQ(fs::file_size(root / rel81), 1u);  // untouched

    // A path that does not fit the 260-character field at all.
    EXPECT_FALSE(g.Save((root.string() + "/" + std::string(300, 'q')).c_str()));
}

// On 48 bytes of 0xFF, SetFileHead writes count 1 and size 48 into the 32-byte head and zeroes its
// other bytes, while the record area from byte 32 on is left alone. An 8-byte buffer cannot hold a
// head, so the call fails.
TEST_F(LadderFile, FreshHead)
{
    auto f = file_of(Bytes(48, std::byte{0xFF}));
    ASSERT_TRUE(f.SetFileHead(1));
    LdtFileHead head;
    ASSERT_TRUE(ReadLdtFileHead(std::as_bytes(f.Data()), head));
    EXPECT_EQ(head.date, 0x3A62);
    EXPECT_EQ(head.time, 0x68A3);
    EXPECT_EQ(head.count, 1);
    EXPECT_EQ(head.size, 48u);
    for (std::size_t i : {0, 7, 8, 9, 20, 31}) EXPECT_EQ(f.Data()[i], 0) << i;
    EXPECT_EQ(f.Data()[32], 0xFF);

    // Odd seconds are halved, the remainder dropped.
    EXPECT_EQ(PackLdtTime(13, 5, 6), PackLdtTime(13, 5, 7));
    ZIDE_ZEVO_LDT_FILE tiny(&host, root.c_str(), 8, "12345678");
    EXPECT_FALSE(tiny.SetFileHead(0));
}

// With no allocations left the constructor keeps no buffer and MemAlloc fails, each logging one
// error that names the source file, a line number and the message.
TEST_F(LadderFile, MemoryFailureIsReportedAndLeavesNoBuffer)
{
    host.allocationsLeft = 0;
    ZIDE_ZEVO_LDT_FILE f(&host, root.c_str(), 4, "abcd");
    EXPECT_EQ(f.GetBuffer(), nullptr);
    EXPECT_FALSE(f.MemAlloc(64));
    EXPECT_EQ(f.GetSize(), 0u);
    ASSERT_EQ(host.errors.size(), 2u);
    EXPECT_THAT(host.errors[0],
                ::testing::MatchesRegex("LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT_FILE:[1-9][0-9]*:Memory allocate error!"));

    // A file that exists but cannot be held in memory.
    std::ofstream(root / "x.bin") << "content";
    EXPECT_FALSE(f.Open(path("x.bin").c_str()));
    EXPECT_EQ(host.errors.size(), 3u);

    // A copy of its own bytes survives the swap.
    host.allocationsLeft = -1;
    ASSERT_TRUE(f.Set(8, "abcdefgh"));
    ASSERT_TRUE(f.Set(4, f.GetBuffer() + 2));
    EXPECT_EQ(std::memcmp(f.GetBuffer(), "cdef", 4), 0);
}

// The payload has a 16-byte prefix, two whole 96-byte entries and a 50-byte stub. Entry 2 would
// end at 16 + 288 = 304, past the 258 bytes, so it is empty, and a huge index must not wrap round
// into a valid entry.
TEST(LdtEntries, WholeEntriesAndItemsOnly)
{
    std::vector<uint8_t> payload(16 + 2 * 96 + 50);
    std::span<uint8_t> p(payload);
    EXPECT_EQ(LdtEntryAt(p, 16, 96, 0).data(), payload.data() + 16);
    EXPECT_EQ(LdtEntryAt(p, 16, 96, 1).size(), 96u);
    EXPECT_TRUE(LdtEntryAt(p, 16, 96, 2).empty());  // the 50-byte stub
    EXPECT_TRUE(LdtEntryAt(p, 300, 96, 0).empty());
    EXPECT_TRUE(LdtEntryAt(p, 0, 96, std::size_t{1} << 62).empty());

    // SVB items: 16 fixed bytes, length byte at 16.
    std::vector<uint8_t> items(17 + 3 + 17 + 200);
    // The first item's length byte 3 gives 16 + 1 + 3 = 20 bytes; the second starts at 20 and with
    // 200 ends at 20 + 217 = 237, exactly the buffer's size.
    items[16] = 3;
    items[20 + 16] = 200;
    std::span<uint8_t> it(items);
    auto first = LdtItemAt(it, 0, 16);
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(LdtItemAt(it, 20, 16).size(), 217u);
    items[20 + 16] = 201;  // one byte past the end
    EXPECT_TRUE(LdtItemAt(it, 20, 16).empty());
    EXPECT_TRUE(LdtItemAt(it, items.size(), 16).empty());
    EXPECT_TRUE(LdtItemAt(it, items.size() - 16, 16).empty());  // no room for the length byte
}
