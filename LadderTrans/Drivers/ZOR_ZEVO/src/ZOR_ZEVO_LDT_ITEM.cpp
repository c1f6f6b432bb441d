// What the dump and the load do alike with the item in transfer: starting
// it, and cutting its registers and table windows into requests.
#include "ZOR_ZEVO_LDT_ITEM.h"

#include <cstdio>

// Keeps the state of the item in transfer and hands the cutting of register runs and table windows
// to zevo helpers, keeping progress in done, asked, columns and cut. Begin clears the file, data
// and counters. A kind's own Begin call must follow it, because Begin zeroes total, which
// BeginRegisters and BeginTable then set. Each request comes from NextRegisters or NextWindow, and
// WindowAnswered moves done and columns on once a table window's reply is in.
void LdtItem::Begin(Kind k, std::string_view itemName, const char* itemFolder, const char* itemExt,
                    uint16_t after)
{
    kind = k;
    next = after;
    zevo::CopyName(itemName, name);
    std::snprintf(folder, sizeof folder, "%s", itemFolder);
    std::snprintf(ext, sizeof ext, "%s", itemExt);
    file.reset();
    data = {};
    cursor = 0;
    total = 0;
    done = 0;
    asked = 0;
}

void LdtItem::BeginRegisters(uint8_t k, uint32_t count)
{
    regKind = k;
    total = count;
}

void LdtItem::BeginLocalRegs(bool ofFunction)
{
    regKind = zevo::kRegD;
    function = ofFunction;
    dwgCode = {};
}

void LdtItem::BeginTable(const zevo::TableInfo& info)
{
    total = info.rows;
    columns = 0;
    table = {info.rows, info.cols, info.size, info.columnFlag != 0};
    colSizes.clear();
}

bool LdtItem::TakeColumnSizes(ZIDE_ZEVO_LDT_FILE& tdf)
{
    // A table whose columns share one size needs no column list, so colSizes stays empty.
    if (!table.differing)
        return true;
    const std::span<uint8_t> list = tdf.GetPacketPayload(zevo::kRecColumns);
    return zevo::ReadColumnSizes(std::as_bytes(list), table.cols, colSizes);
}

void LdtItem::BeginBin()
{
    binId = zevo::GetBinFileId(ext);
    part = 0;
    parts = 0;
    block = 0;
    partStart = true;
    blocksLeft = 0;
    partsLeft = 0;
    partSize = 0;
}

bool LdtItem::NextRegisters(uint32_t boundary)
{
    // An asked of 0 means no registers are left to request.
    asked = zevo::NextRegCount(regKind, done, total, boundary);
    return asked > 0;
}

zevo::RegOwner LdtItem::Owner() const
{
    return zevo::LocalRegOwner(kind == Kind::LocalRegs, function, name, dwgCode);
}

bool LdtItem::NextWindow(uint32_t limit)
{
    return zevo::NextTableWindow(table, colSizes, done, columns, limit, cut);
}

void LdtItem::WindowAnswered()
{
    zevo::AdvanceTableWindow(cut.window, table.cols, done, columns);
}
