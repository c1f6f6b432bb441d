// The item a dump step reads or a load step writes: one source file through
// the shared steps, or an item the screen moves as data itself (a register
// area, a program's local D registers, a table's data, a C program image).
// It carries its own counters, so nothing of it lives in the source file
// state the shared steps use.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ZOR_ZEVO_LDT_BLOCK.h"
#include "ZOR_ZEVO_LDT_SCREEN.h"

struct LdtItem {
    enum class Kind : uint8_t { None, Source, Registers, LocalRegs, Table, Bin };
    static constexpr uint16_t kStepDone = 0xFFFF;  // `next` of an item the step ends with

    Kind kind = Kind::None;
    uint16_t next = 0;  // sub-step once the item ends
    char folder[LDT_MAX_PATH] = {};
    char name[9] = {};
    char ext[5] = {};  // with its dot, or empty
    LdtFilePtr file;   // the dump's buffer, or the load's file of the tree
    std::span<const uint8_t> data;  // the load: what the requests carry
    uint32_t cursor = 0;            // bytes filled (dump) or sent (load)

    // Registers: a register area, or a program's local D registers.
    uint8_t regKind = 0;
    uint32_t total = 0;  // registers, or table rows
    uint32_t done = 0;
    uint32_t asked = 0;     // registers of the request in flight
    bool function = false;  // local registers of a function, not a drawing
    zevo::DwgCode dwgCode{};

    // Table data, row by row or one row in column windows.
    zevo::TableShape table;
    uint32_t columns = 0;  // columns of the current row moved so far
    std::vector<uint32_t> colSizes;
    zevo::TableCut cut;

    // C program images: parts, each a stream of blocks.
    uint16_t binId = 0;
    uint32_t part = 0;        // parts stored (dump) or sent (load)
    uint32_t parts = 0;       // the load: parts the image is cut into
    uint32_t block = 0;       // the load: the block of the part in flight
    bool partStart = false;   // the dump: the next reply opens a part
    uint8_t blocksLeft = 0;   // the dump: blocks of the part still to come
    uint8_t partsLeft = 0;    // the dump: parts after this one
    uint32_t partSize = 0;    // the dump: bytes of the part being read

    // A fresh item of `kind`, named for paths and messages; the step goes on
    // at sub-step `next` once it ends.
    void Begin(Kind kind, std::string_view name, const char* folder, const char* ext, uint16_t next);
    void BeginRegisters(uint8_t kind, uint32_t count);
    void BeginLocalRegs(bool function);
    void BeginTable(const zevo::TableInfo& info);
    // The column list of the table's ".TDF" file `tdf`, when its columns
    // differ in size; false when that list does not fit the table.
    bool TakeColumnSizes(ZIDE_ZEVO_LDT_FILE& tdf);
    void BeginBin();

    bool IsData() const { return kind != Kind::None && kind != Kind::Source; }
    // The registers the next request moves (`boundary` as the register
    // rules say); false when none are left.
    bool NextRegisters(uint32_t boundary);
    zevo::RegOwner Owner() const;
    // The next table window of at most `limit` data bytes; false when it
    // cannot be cut.
    bool NextWindow(uint32_t limit);
    void WindowAnswered();
};
