// How items are cut into requests.
#include <gtest/gtest.h>

#include <vector>

#include "ZOR_ZEVO_LDT_BLOCK.h"

using namespace zevo;

namespace {

struct Block {
    uint32_t length;
    uint8_t number;
    bool operator==(const Block&) const = default;
};

std::vector<Block> source_blocks(uint32_t size)
{
    std::vector<Block> out;
    SourceBlock b;
    uint32_t offset = 0;
    for (uint32_t i = 0; SourceBlockAt(size, i, b); ++i) {
        EXPECT_EQ(b.offset, offset);
        offset += b.length;
        out.push_back({b.length, b.blockNumber});
    }
    EXPECT_EQ(offset, size);
    return out;
}

struct Req {
    uint32_t start;
    uint32_t count;
    bool operator==(const Req&) const = default;
};

std::vector<Req> reg_requests(uint8_t kind, uint32_t total, uint32_t boundary)
{
    std::vector<Req> out;
    for (uint32_t at = 0, n; (n = NextRegCount(kind, at, total, boundary)) != 0; at += n) out.push_back({at, n});
    return out;
}

// Every window of a table, walking it the way both directions do.
std::vector<TableCut> table_windows(const TableShape& t, const std::vector<uint32_t>& cols, uint32_t limit)
{
    std::vector<TableCut> out;
    uint32_t rows = 0, done = 0;
    TableCut cut;
    while (rows < t.rows && NextTableWindow(t, cols, rows, done, limit, cut)) {
        out.push_back(cut);
        AdvanceTableWindow(cut.window, t.cols, rows, done);
        if (out.size() > 10000) break;
    }
    return out;
}

}  // namespace

TEST(Cut, SourceFileBlocks)
{
    struct Case {
        uint32_t size;
        std::vector<Block> blocks;
    };
    const std::vector<Case> cases = {
        {1, {{1, 0}}},
        {1792, {{1792, 0}}},
        {1793, {{1792, 1}, {1, 0}}},
        {3584, {{1792, 1}, {1792, 0}}},
        {5000, {{1792, 2}, {1792, 1}, {1416, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(source_blocks(c.size), c.blocks) << c.size;

    // 256 blocks is the most an 8-bit block number can count.
    SourceBlock b;
    EXPECT_TRUE(SourceBlockAt(256 * 1792, 0, b));
    EXPECT_EQ(b.blockNumber, 255);
    EXPECT_FALSE(SourceBlockAt(256 * 1792 + 1, 0, b));
    EXPECT_EQ(SourceReadCapacity(1), 3584u);
}

TEST(Cut, RegisterRequests)
{
    // I registers, boundary 1000, total 3000.
    EXPECT_EQ(reg_requests(kRegI, 3000, 1000),
              (std::vector<Req>{{0, 369}, {369, 369}, {738, 262}, {1000, 369}, {1369, 369}, {1738, 310},
                                {2048, 369}, {2417, 369}, {2786, 214}}));
    // Other kinds know no boundary and no 2048 limit.
    EXPECT_EQ(reg_requests(kRegM, 2100, 1000),
              (std::vector<Req>{{0, 369}, {369, 369}, {738, 369}, {1107, 369}, {1476, 369}, {1845, 255}}));
    // Output registers whose boundary is itself past a multiple of 2048.
    EXPECT_EQ(reg_requests(kRegO, 2400, 2100),
              (std::vector<Req>{{0, 369}, {369, 369}, {738, 369}, {1107, 369}, {1476, 369}, {1845, 255},
                                {2100, 300}}));
    EXPECT_TRUE(reg_requests(kRegS, 0, 0).empty());
    EXPECT_EQ(reg_requests(kRegI, 5, 0), (std::vector<Req>{{0, 5}}));
}

TEST(Cut, TableWindowsByRows)
{
    // 100 rows of 100 bytes: 17 rows per read window, 17 per write window too.
    TableShape t{100, 4, 10000, false};
    auto reads = table_windows(t, {}, kTableReadMax);
    ASSERT_EQ(reads.size(), 6u);
    EXPECT_EQ(reads[0].window.firstRow, 1u);
    EXPECT_EQ(reads[0].window.lastRow, 17u);
    EXPECT_EQ(reads[0].window.lastCol, 4u);
    EXPECT_EQ(reads[0].bytes, 1700u);
    EXPECT_EQ(reads[5].window.firstRow, 86u);
    EXPECT_EQ(reads[5].window.lastRow, 100u);

    // A row of exactly 1768 bytes goes whole in a write and in a read.
    TableShape exact{3, 2, 3 * 1768, false};
    EXPECT_EQ(table_windows(exact, {}, kTableWriteMax).size(), 3u);
    EXPECT_EQ(table_windows(exact, {}, kTableReadMax).size(), 3u);
}

TEST(Cut, WideRowsAreCutByColumns)
{
    // Rows of 4000 bytes in 10 columns of 400: 4 columns per window.
    TableShape t{2, 10, 8000, false};
    auto w = table_windows(t, {}, kTableReadMax);
    ASSERT_EQ(w.size(), 6u);
    const uint32_t expect[6][4] = {{1, 1, 1, 4}, {1, 5, 1, 8}, {1, 9, 1, 10}, {2, 1, 2, 4}, {2, 5, 2, 8}, {2, 9, 2, 10}};
    uint32_t total = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].window.firstRow, expect[i][0]) << i;
        EXPECT_EQ(w[i].window.firstCol, expect[i][1]) << i;
        EXPECT_EQ(w[i].window.lastRow, expect[i][2]) << i;
        EXPECT_EQ(w[i].window.lastCol, expect[i][3]) << i;
        total += w[i].bytes;
    }
    EXPECT_EQ(total, 8000u);

    // Differing columns are added while the running total fits.
    TableShape d{1, 4, 2900, true};
    auto dw = table_windows(d, {1000, 700, 1100, 100}, kTableWriteMax);
    ASSERT_EQ(dw.size(), 2u);
    EXPECT_EQ(dw[0].window.lastCol, 2u);
    EXPECT_EQ(dw[0].bytes, 1700u);
    EXPECT_EQ(dw[1].window.firstCol, 3u);
    EXPECT_EQ(dw[1].window.lastCol, 4u);
    EXPECT_EQ(dw[1].bytes, 1200u);
}

TEST(Cut, TablesThatCannotBeCut)
{
    TableCut cut;
    // A single column larger than the limit.
    EXPECT_FALSE(NextTableWindow({1, 1, 2000, false}, {}, 0, 0, kTableReadMax, cut));
    EXPECT_FALSE(NextTableWindow({1, 2, 3800, true}, std::vector<uint32_t>{1900, 1900}, 0, 0, kTableReadMax, cut));
    // A column list that does not add up to the row, or is too short.
    EXPECT_FALSE(NextTableWindow({1, 2, 3000, true}, std::vector<uint32_t>{1000, 1000}, 0, 0, kTableReadMax, cut));
    EXPECT_FALSE(NextTableWindow({1, 2, 3000, true}, std::vector<uint32_t>{1000}, 0, 0, kTableReadMax, cut));
    // Empty tables and a table smaller than its row count.
    EXPECT_FALSE(NextTableWindow({0, 2, 0, false}, {}, 0, 0, kTableReadMax, cut));
    EXPECT_FALSE(NextTableWindow({10, 2, 5, false}, {}, 0, 0, kTableReadMax, cut));
    // Rows narrower in bytes than their column count.
    EXPECT_FALSE(NextTableWindow({1, 3000, 2000, false}, {}, 0, 0, kTableReadMax, cut));
}

TEST(Cut, ColumnListItems)
{
    // Two items: sizes 4 and 300 (low byte 44 — one byte only), names of 2 and 0 bytes.
    vexa::Bytes payload(26 + 2 + 26);
    payload[14] = std::byte{4};
    payload[25] = std::byte{2};
    payload[28 + 14] = std::byte{44};
    payload[28 + 25] = std::byte{0};
    std::vector<uint32_t> sizes;
    ASSERT_TRUE(ReadColumnSizes(payload, 2, sizes));
    EXPECT_EQ(sizes, (std::vector<uint32_t>{4, 44}));
    EXPECT_FALSE(ReadColumnSizes(payload, 3, sizes));
    // A length byte that runs past the payload.
    payload[28 + 25] = std::byte{1};
    EXPECT_FALSE(ReadColumnSizes(payload, 2, sizes));
}

TEST(Cut, BinFileParts)
{
    struct Case {
        uint64_t size;
        std::vector<uint32_t> parts;
    };
    const std::vector<Case> cases = {
        {0, {0}},
        {1, {1}},
        {131056, {131056}},
        {131057, {131056, 1}},
        {262112, {131056, 131056}},
        {300000, {131056, 131056, 37888}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> parts;
        for (uint32_t i = 0; i < BinPartCount(c.size); ++i) parts.push_back(BinPartSize(c.size, i));
        EXPECT_EQ(parts, c.parts) << c.size;
    }
}

TEST(Cut, BinStreamBlocks)
{
    // A full part: 131072 stream bytes in 74 blocks; the first carries 1776 data bytes.
    EXPECT_EQ(BinBlockCount(131056), 74u);
    BinBlock b;
    ASSERT_TRUE(BinBlockAt(131056, 0, b));
    EXPECT_TRUE(b.first);
    EXPECT_EQ(b.blockNumber, 73);
    EXPECT_EQ(b.dataLength, 1776u);
    EXPECT_EQ(b.streamRemaining, 131072u);
    ASSERT_TRUE(BinBlockAt(131056, 1, b));
    EXPECT_FALSE(b.first);
    EXPECT_EQ(b.dataOffset, 1776u);
    EXPECT_EQ(b.dataLength, 1792u);
    EXPECT_EQ(b.streamRemaining, 131072u - 1792u);
    ASSERT_TRUE(BinBlockAt(131056, 73, b));
    EXPECT_EQ(b.blockNumber, 0);
    EXPECT_EQ(b.dataLength, 131072u - 73u * 1792u);
    EXPECT_EQ(b.dataOffset + b.dataLength, 131056u);
    EXPECT_FALSE(BinBlockAt(131056, 74, b));

    // Every part's blocks cover it exactly once.
    for (uint32_t part : {0u, 1u, 1776u, 1777u, 3568u, 3569u, 131056u}) {
        uint32_t covered = 0;
        for (uint32_t i = 0; BinBlockAt(part, i, b); ++i) {
            EXPECT_EQ(b.dataOffset, covered) << part;
            covered += b.dataLength;
        }
        EXPECT_EQ(covered, part);
    }
    // A one-byte part: one block of 17 stream bytes.
    ASSERT_TRUE(BinBlockAt(1, 0, b));
    EXPECT_EQ(b.streamRemaining, 17u);
    EXPECT_EQ(b.blockNumber, 0);
}
