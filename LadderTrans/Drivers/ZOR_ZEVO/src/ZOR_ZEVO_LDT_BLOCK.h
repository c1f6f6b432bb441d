// How large items are cut into controller requests: source file blocks,
// register requests, table windows, bin file parts and their stream blocks.
// Pure arithmetic, so both transfer directions and the tests share it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ZOR_ZEVO_LDT_PACKET.h"
#include "vexa/bytes.hpp"

namespace zevo {

inline constexpr uint32_t kSourceBlockSize = 1792;
inline constexpr uint32_t kRegPerRequest = 369;
inline constexpr uint32_t kRegSegment = 2048;
inline constexpr uint32_t kTableReadMax = 1792;
inline constexpr uint32_t kTableWriteMax = 1768;  // the 24-byte window shares the 1792
inline constexpr uint32_t kBinPartSize = 131056;
inline constexpr uint32_t kBinStreamBlock = 1792;

// --- source files ---------------------------------------------------------

struct SourceBlock {
    uint32_t offset = 0;      // into the file
    uint32_t length = 0;
    uint8_t blockNumber = 0;  // blocks after this one
};

// Number of requests for a file of `size` bytes (an empty file still takes one).
uint32_t SourceBlockCount(uint32_t size);
// Block `index` (0 = first). False past the last block, or when the file
// needs more blocks than the 8-bit block number can count.
bool SourceBlockAt(uint32_t size, uint32_t index, SourceBlock& out);
// Bytes a reader sets aside after the first reply: (r[1] + 1) x 1792.
inline uint32_t SourceReadCapacity(uint8_t blocksRemaining) { return (uint32_t{blocksRemaining} + 1) * kSourceBlockSize; }

// --- registers -------------------------------------------------------------

// Count of the request starting at `start` of `total` registers of `kind`:
// at most 369; I and O requests never cross `boundary`, and beyond it never
// cross a multiple of 2048. 0 when nothing is left.
uint32_t NextRegCount(uint8_t kind, uint32_t start, uint32_t total, uint32_t boundary);

// --- tables ----------------------------------------------------------------

struct TableShape {
    uint32_t rows = 0;
    uint32_t cols = 0;
    uint32_t size = 0;       // bytes of the whole table
    bool differing = false;  // column sizes come from the column list
};

struct TableCut {
    TableWindow window;
    uint32_t bytes = 0;  // data bytes the window covers
};

// Column sizes from the payload of a column list record (104AH): one item per
// column, each a 25-byte fixed part (size at byte 14), a length byte L, then L
// bytes. False when the payload holds fewer than `cols` whole items.
bool ReadColumnSizes(vexa::ByteSpan payload, uint32_t cols, std::vector<uint32_t>& sizes);

// The next window after `doneRows` whole rows and `doneCols` columns of the
// row being cut, carrying at most `limit` data bytes. False when the table
// cannot be cut (no rows, a row or column size of 0, a column larger than the
// limit, a column list that does not add up to the row).
bool NextTableWindow(const TableShape& t, std::span<const uint32_t> colSizes, uint32_t doneRows, uint32_t doneCols,
                     uint32_t limit, TableCut& out);
// After a window was answered: a finished row moves the row counter on and
// resets the column counter, else the column counter moves.
void AdvanceTableWindow(const TableWindow& w, uint32_t cols, uint32_t& doneRows, uint32_t& doneCols);

// --- bin files -------------------------------------------------------------

struct BinBlock {
    uint32_t dataOffset = 0;       // into the part
    uint32_t dataLength = 0;
    uint32_t streamRemaining = 0;  // stream bytes from this block to the end of the part
    uint8_t blockNumber = 0;       // blocks after this one
    bool first = false;            // carries the file information block
};

// Parts of a file (an empty file is one empty part).
uint32_t BinPartCount(uint64_t fileSize);
uint32_t BinPartSize(uint64_t fileSize, uint32_t part);
// Requests for one part's stream: ceil((part size + 16) / 1792).
uint32_t BinBlockCount(uint32_t partSize);
bool BinBlockAt(uint32_t partSize, uint32_t index, BinBlock& out);

}  // namespace zevo
