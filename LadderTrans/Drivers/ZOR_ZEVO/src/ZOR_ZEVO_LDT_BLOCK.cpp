/*
 * Turns sizes into request plans: how many blocks a source file or a bin file part takes and which
 * bytes each block carries, how many registers the next register request may take, and which
 * rectangle of a table the next window covers. Block numbers count down, so the last request of a
 * file or part carries 0. Table transfers alternate the two table functions: NextTableWindow gives
 * a window, and once it is answered AdvanceTableWindow moves the counters on, until
 * NextTableWindow returns false.
 */
#include "ZOR_ZEVO_LDT_BLOCK.h"

#include <algorithm>

namespace zevo {

uint32_t SourceBlockCount(uint32_t size)
{
    // Ceiling division: 1792 bytes give 1 block, 1793 give 2, and 0 still gives 1.
    return size == 0 ? 1 : (size - 1) / kSourceBlockSize + 1;
}

bool SourceBlockAt(uint32_t size, uint32_t index, SourceBlock& out)
{
    const uint32_t count = SourceBlockCount(size);
    // The block number counts the blocks still to come in 8 bits, so at most 256 blocks can be
    // numbered.
    if (index >= count || count > 256) return false;
    out.offset = index * kSourceBlockSize;
    // Only the last block is short: a 2000-byte file gives block 1 at offset 1792 with 208 bytes;
    // an empty file gives one block of length 0.
    out.length = std::min(kSourceBlockSize, size - out.offset);
    // With 3 blocks the numbers run 2, 1, 0.
    out.blockNumber = static_cast<uint8_t>(count - 1 - index);
    return true;
}

uint32_t NextRegCount(uint8_t kind, uint32_t start, uint32_t total, uint32_t boundary)
{
    if (start >= total) return 0;
    uint32_t n = std::min(kRegPerRequest, total - start);
    if (kind == kRegI || kind == kRegO) {
        // Example past the boundary: start 2040 allows only 2048 - 2040 = 8 registers, so the next
        // request starts on the segment edge.
        if (start < boundary)
            n = std::min(n, boundary - start);
        else
            n = std::min(n, kRegSegment - start % kRegSegment);
    }
    return n;
}

bool ReadColumnSizes(vexa::ByteSpan payload, uint32_t cols, std::vector<uint32_t>& sizes)
{
    sizes.clear();
    std::size_t at = 0;
    for (uint32_t c = 0; c < cols; ++c) {
        // An item needs at least its 25 fixed bytes plus the length byte at offset 25 before L can
        // be read.
        if (payload.size() < at + 26) return false;
        const auto len = static_cast<uint8_t>(payload[at + 25]);
        if (payload.size() < at + 26 + len) return false;
        // Only the single byte at offset 14 is taken as the column size.
        sizes.push_back(static_cast<uint8_t>(payload[at + 14]));
        at += 26 + std::size_t{len};
    }
    return true;
}

bool NextTableWindow(const TableShape& t, std::span<const uint32_t> colSizes, uint32_t doneRows, uint32_t doneCols,
                     uint32_t limit, TableCut& out)
{
    if (t.rows == 0 || t.cols == 0 || doneRows >= t.rows || doneCols >= t.cols) return false;
    // Integer division, so all rows count as the same size.
    const uint32_t rowSize = t.size / t.rows;
    if (rowSize == 0) return false;

    // Whole rows are sent only from the start of a row. Example: row size 100, limit 1792, 6 rows
    // left after 4 done: n = min(17, 6) = 6, window rows 5 to 10.
    if (doneCols == 0 && rowSize <= limit) {
        const uint32_t n = std::min(limit / rowSize, t.rows - doneRows);
        out.window = {doneRows + 1, 1, doneRows + n, t.cols};
        out.bytes = n * rowSize;
        return true;
    }

    // One row, cut by columns.
    uint32_t last = doneCols;
    uint32_t bytes = 0;
    if (!t.differing) {
        // Example: row 4000 bytes in 10 columns gives 400 per column, so a 1792 limit takes 4
        // columns per window.
        const uint32_t colSize = rowSize / t.cols;
        if (colSize == 0 || colSize > limit) return false;
        last = std::min(t.cols, doneCols + limit / colSize);
        bytes = (last - doneCols) * colSize;
    } else {
        if (colSizes.size() < t.cols) return false;
        uint64_t sum = 0;
        for (uint32_t c = 0; c < t.cols; ++c) sum += colSizes[c];
        if (sum != rowSize) return false;
        while (last < t.cols && colSizes[last] != 0 && bytes + colSizes[last] <= limit) bytes += colSizes[last++];
        if (last == doneCols) return false;  // the next column alone does not fit
    }
    // Rows and columns in the window are 1-based and inclusive.
    out.window = {doneRows + 1, doneCols + 1, doneRows + 1, last};
    out.bytes = bytes;
    return true;
}

void AdvanceTableWindow(const TableWindow& w, uint32_t cols, uint32_t& doneRows, uint32_t& doneCols)
{
    // Reaching the last column ends the row, so the next window starts a fresh row.
    if (w.lastCol >= cols) {
        doneRows = w.lastRow;
        doneCols = 0;
    } else {
        doneCols = w.lastCol;
    }
}

uint32_t BinPartCount(uint64_t fileSize)
{
    // Ceiling division by the part size: a file one byte longer than a part takes 2 parts.
    return fileSize == 0 ? 1 : static_cast<uint32_t>((fileSize - 1) / kBinPartSize + 1);
}

uint32_t BinPartSize(uint64_t fileSize, uint32_t part)
{
    const uint64_t start = uint64_t{part} * kBinPartSize;
    if (start >= fileSize) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(kBinPartSize, fileSize - start));
}

uint32_t BinBlockCount(uint32_t partSize)
{
    // The stream is the file information block followed by the part data, so its length is
    // partSize + kBinInfoSize, rounded up to whole 1792-byte blocks.
    return (partSize + static_cast<uint32_t>(kBinInfoSize) - 1) / kBinStreamBlock + 1;
}

bool BinBlockAt(uint32_t partSize, uint32_t index, BinBlock& out)
{
    const uint32_t count = BinBlockCount(partSize);
    if (index >= count || count > 256) return false;
    const uint32_t stream = partSize + static_cast<uint32_t>(kBinInfoSize);
    const uint32_t streamAt = index * kBinStreamBlock;
    out.first = index == 0;
    out.streamRemaining = stream - streamAt;
    // Later blocks are shifted back by the information block in front, so block 1 starts at data
    // offset 1792 - kBinInfoSize.
    out.dataOffset = out.first ? 0 : streamAt - static_cast<uint32_t>(kBinInfoSize);
    const uint32_t blockBytes = std::min(kBinStreamBlock, out.streamRemaining);
    // The first block gives room to the information block, so it carries that many fewer data
    // bytes.
    out.dataLength = out.first ? blockBytes - static_cast<uint32_t>(kBinInfoSize) : blockBytes;
    out.blockNumber = static_cast<uint8_t>(count - 1 - index);
    return true;
}

}  // namespace zevo
