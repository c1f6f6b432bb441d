// What the dump reads out of map bytes: entries, slots, SVB items, the names
// it forms and the head of a bin file part.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZOR_ZEVO_LDT_DUMP_PLAN.h"
#include "ZOR_ZEVO_LDT_PACKET.h"

using namespace zevo;

namespace {

// The vector is zero-filled and the text's terminator is not copied, so the zeros that follow end
// the text unless it reaches the end of the entry.
std::vector<uint8_t> entry(std::size_t size, std::size_t at, const char* text)
{
    std::vector<uint8_t> e(size);
    std::memcpy(e.data() + at, text, std::strlen(text));
    return e;
}

// SVB items: a 16-byte fixed part (type at 11), a length byte, that many bytes.
std::vector<uint8_t> items(const std::vector<std::pair<uint8_t, uint8_t>>& typeAndLength)
{
    // The items are laid end to end, each 17 + len bytes long, with every byte zero except the
    // type and the length.
    std::vector<uint8_t> out;
    for (auto [type, len] : typeAndLength) {
        std::vector<uint8_t> item(17 + len);
        item[11] = type;
        item[16] = len;
        out.insert(out.end(), item.begin(), item.end());
    }
    return out;
}

}  // namespace

TEST(DumpPlan, EntryTextStopsAtZeroAndWidth)
{
    const auto e = entry(96, 32, "UNDEFINED");
    EXPECT_EQ(EntryText(e, 32, 16), "UNDEFINED");
    // A width of 5 cuts the text before its zero.
    EXPECT_EQ(EntryText(e, 32, 5), "UNDEF");
    // Offset 90 plus a width of 8 passes the entry's 96 bytes, so the result is empty and nothing
    // is read out of bounds.
    EXPECT_EQ(EntryText(e, 90, 8), "");  // runs past the entry
    const auto full = entry(8, 0, "ABCDEFGH");
    EXPECT_EQ(EntryText(full, 0, 8), "ABCDEFGH");
}

TEST(DumpPlan, SlotsAndModules)
{
    EXPECT_TRUE(IsEmptySlot(entry(96, 32, "UNDEFINED")));
    EXPECT_TRUE(IsEmptySlot(entry(96, 32, "RESERVED")));
    // The name must match exactly: a longer name that begins with "UNDEFINED" is not an empty
    // slot.
    EXPECT_FALSE(IsEmptySlot(entry(96, 32, "UNDEFINED2")));
    EXPECT_FALSE(IsEmptySlot(entry(96, 32, "CPU-03")));
    EXPECT_TRUE(IsSvbModule(entry(96, 32, "SVB-01")));
    // The SVB check reads from the start of the name, so "SVB" appearing later in it does not
    // count.
    EXPECT_FALSE(IsSvbModule(entry(96, 32, "LIO-SVB")));
}

TEST(DumpPlan, MapWalkHandsOutWholeEntriesOnly)
{
    // The payload is 16 + 192 + 95 = 303 bytes: two whole 96-byte entries after the 16-byte head,
    // and a 95-byte tail that is not handed out.
    const std::vector<uint8_t> payload(16 + 96 * 2 + 95);
    MapWalk walk(payload, 16, 96);
    std::vector<std::size_t> positions;
    for (; walk.HasEntry(); walk.Advance()) {
        EXPECT_EQ(walk.Entry().size(), 96u);
        positions.push_back(walk.Position());
    }
    // Position() counts entries, not bytes.
    EXPECT_EQ(positions, (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(walk.Entry().empty());
    // A payload shorter than its 16-byte head yields no entry, and neither does a default walk.
    EXPECT_FALSE(MapWalk(std::vector<uint8_t>(10), 16, 96).HasEntry());
    EXPECT_FALSE(MapWalk().HasEntry());
}

TEST(DumpPlan, SvbParameterItemsAreFoundOneAfterAnother)
{
    // Type 2 marks a parameter item, so items 1 and 3 are found while items of types 1 and 3 are
    // passed over.
    auto list = items({{1, 3}, {2, 0}, {3, 5}, {2, 7}});
    uint32_t at = 0;
    ASSERT_TRUE(NextSvbParamItem(list, 4, 0, at));
    EXPECT_EQ(at, 1u);
    ASSERT_TRUE(NextSvbParamItem(list, 4, at + 1, at));
    EXPECT_EQ(at, 3u);
    EXPECT_FALSE(NextSvbParamItem(list, 4, at + 1, at));
    // The header's count ends the list; so does an item cut short.
    EXPECT_FALSE(NextSvbParamItem(list, 1, 0, at));
    // Dropping one byte cuts item 3 to 23 of its 24 bytes, so a search from item 2 finds nothing.
    list.resize(list.size() - 1);
    ASSERT_TRUE(NextSvbParamItem(list, 4, 0, at));
    EXPECT_FALSE(NextSvbParamItem(list, 4, 2, at));
    auto none = items({{1, 0}, {3, 2}});
    EXPECT_FALSE(NextSvbParamItem(none, 2, 0, at));
}

TEST(DumpPlan, EntriesOfProgramsAndTables)
{
    auto program = entry(96, 0, "$GA01_01");
    program[16] = 0x90;
    // Bytes 0x90 and 0x01 at offset 16 read little-endian as 0x0190 = 400 local registers.
    program[17] = 0x01;
    ProgramEntry p;
    ASSERT_TRUE(ReadProgramEntry(program, p));
    EXPECT_EQ(p.name, "$GA01_01");
    EXPECT_EQ(p.localRegs, 400);

    auto table = entry(64, 2, "TBLWIDE");
    const uint8_t fields[] = {3, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0x80, 0x16, 0, 0};
    // From entry offset 10, the fields are: rows as a 32-bit value at 10 (3), columns at 14 (8),
    // the column flag at 18 (1), and the size at 20, where bytes 0x80 0x16 read as 0x1680 = 5760.
    std::memcpy(table.data() + 10, fields, sizeof fields);
    TableInfo t;
    ASSERT_TRUE(ReadTableInfo(table, t));
    EXPECT_EQ(t.name, "TBLWIDE");
    EXPECT_EQ(t.rows, 3u);
    EXPECT_EQ(t.cols, 8u);
    EXPECT_EQ(t.columnFlag, 1);
    EXPECT_EQ(t.size, 5760u);
    // The size field ends at byte 24, so a 23-byte entry is refused.
    EXPECT_FALSE(ReadTableInfo(std::vector<uint8_t>(23), t));
}

TEST(DumpPlan, NamesTheWalksForm)
{
    // Nine bytes hold eight characters and the terminator.
    char name[9];
    ASSERT_TRUE(EsltName(2, 1, name));
    EXPECT_STREQ(name, "$ESLT021");
    // The first number takes two digits and the second takes one, so 100 or 12 would not fit the
    // eight characters.
    EXPECT_FALSE(EsltName(100, 1, name));  // nine characters: no request carries it
    EXPECT_FALSE(EsltName(1, 12, name));
    ASSERT_TRUE(SvpName(1, 3, name));
    EXPECT_STREQ(name, "$SVP0103");
    EXPECT_FALSE(SvpName(1, 100, name));
    ASSERT_TRUE(TraceName(4, name));
    EXPECT_STREQ(name, "$TRACE04");
    ASSERT_TRUE(CopyName("FUNC0001", name));
    EXPECT_STREQ(name, "FUNC0001");
    // Nine characters do not fit, and the copy is refused.
    EXPECT_FALSE(CopyName("FUNC00012", name));

    const DrawingKind h = DrawingKindOf('H'), t = DrawingKindOf('T');
    EXPECT_STREQ(h.folder, "PRG/DWGH/");
    EXPECT_STREQ(h.map, "$PROMAPH");
    EXPECT_EQ(h.entryLength, 96u);
    EXPECT_TRUE(h.localRegs);
    EXPECT_STREQ(t.folder, "PRG/DWGH/MOTION/");
    EXPECT_STREQ(t.map, "$PROMAPT");
    EXPECT_EQ(t.entryLength, 112u);
    EXPECT_FALSE(t.localRegs);
}

TEST(DumpPlan, TheFirstReplyOfABinPart)
{
    vexa::Bytes buffer(kTransferBufferSize);
    vexa::Bytes reply(40);
    reply[0] = std::byte{0x58};
    reply[1] = std::byte{73};   // blocks to come
    reply[18] = std::byte{2};   // parts after this one
    vexa::store_le32(reply, 22, 131056);
    reply[39] = std::byte{0xAB};
    // The reply sits at kReplyOffset and its length at kReplyLengthOffset, as in a transfer
    // buffer.
    std::copy(reply.begin(), reply.end(), buffer.begin() + kReplyOffset);
    vexa::store_le16(buffer, kReplyLengthOffset, 40);
    BinPartHead head;
    ASSERT_TRUE(ReadBinPartHead(buffer, head));
    EXPECT_EQ(head.blocks, 73);
    EXPECT_EQ(head.parts, 2);
    EXPECT_EQ(head.size, 131056u);
    // The data is what follows a 32-byte file information block: bytes 32 to 39 of the 40-byte
    // reply, so data[7] is reply[39].
    ASSERT_EQ(head.data.size(), 8u);
    EXPECT_EQ(head.data[7], std::byte{0xAB});
    // A reply shorter than the file information block is no first reply.
    vexa::store_le16(buffer, kReplyLengthOffset, 31);
    EXPECT_FALSE(ReadBinPartHead(buffer, head));
}

TEST(DumpPlan, TheFolderTreeIsTheFixedList)
{
    const auto tree = DumpFolderTree();
    // Only the count and three fixed positions are checked.
    ASSERT_EQ(tree.size(), 33u);
    EXPECT_STREQ(tree.front(), "CMT/CCREG");
    EXPECT_STREQ(tree[23], "PRG/DWGH/MOTION");
    EXPECT_STREQ(tree.back(), "PRG/TDEF");
}
