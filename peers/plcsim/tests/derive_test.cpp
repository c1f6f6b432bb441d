// What the controller derives from the items it holds: the maps, "$MODDEF"
// and "$SFINDEX" come out as the synthetic image has them, from the items
// alone, in the order they were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "ZOR_ZEVO_LDT_BLOCK.h"
#include "ZOR_ZEVO_LDT_PACKET.h"
#include "controller.h"
#include "derive.h"
#include "image.h"
#include "ldt.h"

using vexa::Bytes;
using vexa::ByteSpan;

namespace {

// Files the controller builds itself. The load test never sends them and expects them back
// rebuilt.
const std::set<std::string> kDerived = {"$PROMAPA", "$PROMAPH", "$PROMAPI", "$PROMAPL", "$PROMAPT", "$FUNCMAP",
                                        "$HTBLMAP", "$CTSKMAP", "$CFNCMAP", "$CTBLMAP", "$MODDEF",   "$SFINDEX"};

// A controller holding only its definition and users.
plcsim::Image Fresh(const plcsim::Image& from)
{
    plcsim::Image img;
    // Only the type-5 definition and user files are copied, and RefreshFromPcdef then applies that
    // definition.
    for (const char* name : {"$PCDEF", "$USERMNG"}) img.sources[{5, name}] = from.sources.at({5, name});
    std::string error;
    EXPECT_TRUE(plcsim::RefreshFromPcdef(img, error)) << error;
    return img;
}

// Sends a source file as the load does, block by block.
uint8_t Write(plcsim::Controller& c, uint8_t type, const std::string& name, const Bytes& data)
{
    Bytes buf(zevo::kTransferBufferSize);
    // The block count and each block's offset and length come from the file size alone. Every
    // block carries the total size and its own slice of the data.
    const uint32_t blocks = zevo::SourceBlockCount(static_cast<uint32_t>(data.size()));
    for (uint32_t i = 0; i < blocks; ++i) {
        zevo::SourceBlock b;
        EXPECT_TRUE(zevo::SourceBlockAt(static_cast<uint32_t>(data.size()), i, b));
        EXPECT_TRUE(zevo::CreateSourceFileWritePacket(buf, b.blockNumber, type, name, static_cast<uint32_t>(data.size()),
                                                      ByteSpan(data).subspan(b.offset, b.length), true));
        const plcsim::Outcome out = c.Handle(zevo::RequestPayload(buf));
        // A reply whose first byte has its top bit set is an error. Its second byte is returned
        // and the rest of the file is not sent, so 0 means every block was accepted.
        if (out.reply.size() > 1 && (static_cast<uint8_t>(out.reply[0]) & 0x80)) return static_cast<uint8_t>(out.reply[1]);
    }
    return 0;
}

// The items of a map, in its order.
std::vector<std::string> Listed(const plcsim::Image& img, uint8_t type, const std::string& map, uint16_t record,
                                std::size_t head, std::size_t len, std::size_t nameAt)
{
    std::vector<std::string> out;
    plcsim::Found f;
    // No record of that kind gives an empty list.
    if (!plcsim::FindRecord(img.sources.at({type, map}).data, record, -1, f)) return out;
    // Entries of len bytes start at head, and a trailing entry that does not fit whole is ignored.
    for (std::size_t at = head; at + len <= f.payload.size(); at += len) {
        std::string n;
        // Names are read up to 8 bytes or the first zero byte, so longer names come back cut to 8.
        for (std::size_t i = 0; i < 8 && f.payload[at + nameAt + i] != std::byte{0}; ++i)
            n += static_cast<char>(f.payload[at + nameAt + i]);
        out.push_back(n);
    }
    return out;
}

}  // namespace

TEST(PlcDerive, ItemsWrittenInTheMapsOrderGiveTheSameMaps)
{
    const plcsim::Image made = plcsim::MakeImage("MP2300");
    plcsim::Image img = Fresh(made);
    plcsim::Controller c(img, {});
    // Items in the order of their maps, as a load walks them, then the rest.
    struct Map {
        uint8_t type;
        const char* name;
        uint16_t record;
        std::size_t head, len, nameAt;
    };
    std::vector<std::pair<uint8_t, std::string>> order;
    // head, len and nameAt match what make_image writes. That is 16-byte heads before 96- or
    // 112-byte program entries, 64-byte table entries with the name at 2, 96-byte C entries with
    // the name at 56, and 80-byte C table entries with the name at 0.
    for (const Map& m : {Map{1, "$PROMAPA", 0x1040, 16, 96, 0}, Map{1, "$PROMAPH", 0x1040, 16, 96, 0},
                         Map{1, "$PROMAPI", 0x1040, 16, 96, 0}, Map{1, "$PROMAPL", 0x1040, 16, 96, 0},
                         Map{9, "$PROMAPT", 0x1040, 16, 112, 0}, Map{2, "$FUNCMAP", 0x1040, 16, 96, 0},
                         Map{6, "$HTBLMAP", 0x1048, 0, 64, 2}, Map{15, "$CTSKMAP", 0x1113, 0, 96, 56},
                         Map{15, "$CFNCMAP", 0x1114, 0, 96, 56}, Map{7, "$CTBLMAP", 0x10D0, 0, 80, 0}})
        for (const std::string& n : Listed(made, m.type, m.name, m.record, m.head, m.len, m.nameAt))
            order.emplace_back(m.type, n);
    // Then every remaining source is added, skipping the derived files, the two that Fresh already
    // holds, and any already in the order.
    for (const auto& [key, file] : made.sources)
        if (!kDerived.count(key.second) && key.second != "$PCDEF" && key.second != "$USERMNG" &&
            std::find(order.begin(), order.end(), key) == order.end())
            order.push_back(key);
    for (const auto& key : order) ASSERT_EQ(Write(c, key.first, key.second, made.sources.at(key).data), 0) << key.second;
    // Settle is called before comparing, and the derived files are then expected to match byte for
    // byte.
    c.Settle();
    for (const auto& [key, file] : made.sources) {
        auto it = img.sources.find(key);
        ASSERT_NE(it, img.sources.end()) << key.second;
        EXPECT_EQ(it->second.data, file.data) << key.second;
        EXPECT_EQ(it->second.rel, file.rel) << key.second;
    }
    // Equal counts, with every made source found, mean nothing extra was created.
    EXPECT_EQ(img.sources.size(), made.sources.size());
    // Every table came with its definition.
    ASSERT_EQ(img.tables.size(), made.tables.size());
    for (const auto& [name, t] : made.tables) {
        // Tables are checked by size and column sizes only, because their data was never sent.
        EXPECT_EQ(img.tables.at(name).size, t.size) << name;
        EXPECT_EQ(img.tables.at(name).colSizes, t.colSizes) << name;
    }
}

TEST(PlcDerive, AMapKeepsItsOrderAndListsNewItemsAsWritten)
{
    plcsim::Image img = plcsim::MakeImage("MP2300");
    const auto before = Listed(img, 1, "$PROMAPH", 0x1040, 16, 96, 0);
    plcsim::Controller c(img, {});
    // Two new drawings, the later-named first; a known one written again.
    Bytes gh = img.sources.at({1, "$GH01"}).data;
    for (const char* name : {"$GH09", "$GH05", "$GH01"}) {
        Bytes d = gh;
        plcsim::Found own;
        ASSERT_TRUE(plcsim::FindRecord(d, 0x1040, -1, own));
        std::memset(const_cast<std::byte*>(own.payload.data()), 0, 8);
        std::memcpy(const_cast<std::byte*>(own.payload.data()), name, std::strlen(name));
        ASSERT_EQ(Write(c, 1, name, d), 0);
    }
    // A map sent whole stays as sent.
    const Bytes sentMap = img.sources.at({6, "$HTBLMAP"}).data;
    ASSERT_EQ(Write(c, 6, "$HTBLMAP", sentMap), 0);
    // Reading anything brings the maps up to date.
    Bytes buf(zevo::kTransferBufferSize);
    ASSERT_TRUE(zevo::CreateSourceFileReadPacket(buf, 0, 1, "$PROMAPH"));
    c.Handle(zevo::RequestPayload(buf));
    // The expected map is the old one with the new drawings appended in write order, $GH09 before
    // $GH05, and $GH01 not listed twice.
    std::vector<std::string> want = before;
    want.push_back("$GH09");
    want.push_back("$GH05");
    EXPECT_EQ(Listed(img, 1, "$PROMAPH", 0x1040, 16, 96, 0), want);
    // $HTBLMAP was sent whole, so it is not rebuilt from the tables.
    EXPECT_EQ(img.sources.at({6, "$HTBLMAP"}).data, sentMap);
    // The new drawing's path is built from its type's folder and its name.
    EXPECT_EQ(img.sources.at({1, "$GH09"}).rel, "PRG/DWGH/$GH09");
}

TEST(PlcDerive, ATableDefinitionMakesItsTableWritable)
{
    const plcsim::Image made = plcsim::MakeImage("MP2300");
    plcsim::Image img = Fresh(made);
    plcsim::Controller c(img, {});
    Bytes buf(zevo::kTransferBufferSize);
    // One row of TBLEQ is size over rows, 320 / 20 = 16 bytes, all set to 7.
    const Bytes row(made.tables.at("TBLEQ").size / made.tables.at("TBLEQ").rows, std::byte{7});
    ASSERT_TRUE(zevo::CreateTableDataFileWritePacket(buf, "TBLEQ", {1, 1, 1, 4}, row));
    // Before its definition arrives the table is unknown, and the write is refused with
    // kErrNotFound.
    EXPECT_EQ(static_cast<uint8_t>(c.Handle(zevo::RequestPayload(buf)).reply[1]), plcsim::kErrNotFound);
    // Sending the table's type-6 definition file makes the table known.
    ASSERT_EQ(Write(c, 6, "TBLEQ", made.sources.at({6, "TBLEQ"}).data), 0);
    ASSERT_TRUE(zevo::CreateTableDataFileWritePacket(buf, "TBLEQ", {1, 1, 1, 4}, row));
    EXPECT_EQ(static_cast<uint8_t>(c.Handle(zevo::RequestPayload(buf)).reply[0]), 0x1F);
    // The write lands in the table's data, starting at its first byte.
    EXPECT_EQ(img.tables.at("TBLEQ").data[0], std::byte{7});
    // A C task's program is filed as a task by the entry it carries.
    ASSERT_EQ(Write(c, 15, "CTASK2", made.sources.at({15, "CTASK2"}).data), 0);
    EXPECT_EQ(img.sources.at({15, "CTASK2"}).rel, "PRG/CTASK/CTASK2/CTASK2.CTG");
}
