// The dump's and the load's steps as one table. The two sequences share
// their middle, the items the dump reads out of the controller and the load
// writes back, so each row says what its step does, which folder, file or
// map it works on, and how each side treats the files: a step's number is
// its row's place among the rows of its side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZOR_ZEVO_LDT_DUMP_PLAN.h"
#include "ZOR_ZEVO_LDT_PACKET.h"

namespace zevo {

enum class StepWhat : uint8_t {
    PlcInfo,
    PlcCheck,       // the tree's "$PCDEF" against the controller's
    Logon,
    CpuStopCheck,   // asks to stop a running CPU
    PrepareFolder,  // the chosen folder emptied, its tree made, "$PCDEF" read
    CpuStop,        // opens the progress window, then STOP
    LoadOpen,
    Source,     // one file: folder, name
    Modules,    // "$MODDEF", then the slot map and each module's files
    CPrograms,  // map; each entry's program (ext) and image (dataExt)
    Tables,     // map; each table's ".TDF" (ext) and its data (dataExt)
    Functions,  // "$SFINDEX", "$FINDEX_", then the map as Drawings
    Drawings,   // map; each program and its local registers
    CTables,    // map; each C table (ext)
    Traces,     // "$TRACE01" to "$TRACE04"
    LoadClose,
    Registers,  // one register area (regKind)
    FlashQuestion,
    FlashSave,
    CpuRunCheck,  // asks to start a stopped CPU
    CpuRun,
};

// How a side treats a row's files: release after, save to file (the dump
// only), report errors. A walk's maps and kept files go without "release".
enum : uint8_t { kRelease = 1, kSave = 2, kReport = 4 };
// The row is no step of that side.
inline constexpr uint8_t kNoStep = 0x80;

// What a step does to the D-register store as it begins.
enum class DregMark : uint8_t {
    None,
    Open,  // functions first: the load opens "$DREG", the dump starts an empty store
    Save,  // motion programs (no local registers): the dump saves "$DREG"; both empty the store
};

enum class Side : uint8_t { Dump, Load };

struct TransferStep {
    StepWhat what;
    uint8_t dump = kNoStep;  // flags of the dump's files
    uint8_t load = kNoStep;  // flags of the load's files
    const char* folder = "";
    const char* name = "";  // the file of a one-file step, or the map walked
    uint16_t record = 0;    // the map's record of entries
    uint8_t skip = 0;       // bytes of the record before its first entry
    uint8_t entry = 0;      // bytes an entry
    const char* ext = "";   // the entries' files
    const char* dataExt = "";  // the entries' data: C program images, table data
    uint8_t regKind = 0;
    bool localRegs = false;  // the entries' programs have local D registers
    DregMark dreg = DregMark::None;

    constexpr uint8_t Flags(Side side) const { return side == Side::Dump ? dump : load; }
};

namespace sequence_rows {
using enum StepWhat;
inline constexpr uint8_t R = kRelease, S = kSave, E = kReport, X = kNoStep;
inline constexpr uint8_t kHead = static_cast<uint8_t>(kProgramMapHead);
inline constexpr uint8_t kProg = static_cast<uint8_t>(kProgramEntry);
inline constexpr uint8_t kMotion = static_cast<uint8_t>(kMotionEntry);
inline constexpr uint8_t kCProg = static_cast<uint8_t>(kCProgramEntry);

// clang-format off
inline constexpr TransferStep kRows[] = {
    // what         dump   load   folder               name        record          skip   entry   ext     dataExt regKind localRegs dreg
    {PlcInfo,       0,     0},
    {PlcCheck,      X,     0,     "PRG/TDEF/",         "$PCDEF"},
    {Logon,         0,     0},
    {CpuStopCheck,  X,     0},
    {PrepareFolder, R|S|E, X,     "PRG/TDEF/",         "$PCDEF"},
    {CpuStop,       X,     0},
    {LoadOpen,      X,     0},
    {Source,        R|S|E, R|E,   "PRG/TDEF/",         "$USERMNG"},
    {Source,        R|S|E, R,     "PRG/DEFTBL/",       "$SYSDEF"},
    {Modules,       R|S,   R,     "PRG/IOMAP/",        "$SLOTCFG", kRecSlots,      0,     static_cast<uint8_t>(kSlotEntry)},
    {Source,        R|S,   R,     "PRG/DWGH/MOTION/",  "$GRPDEF"},
    {CPrograms,     R|S|E, R|E,   "PRG/CTASK/",        "$CTSKMAP", kRecCTaskMap,   0,     kCProg, ".CTG", ".CTD"},
    {CPrograms,     R|S|E, R|E,   "PRG/CFUNC/",        "$CFNCMAP", kRecCFuncMap,   0,     kCProg, ".CFG", ".CFD"},
    {Tables,        S|E,   E,     "PRG/TBLDATA/",      "$HTBLMAP", kRecTableMap,   0,     static_cast<uint8_t>(kTableEntry), ".TDF", ".TDT"},
    {Functions,     R|S|E, R|E,   "PRG/FUNCTION/",     "$FUNCMAP", kRecProgramMap, kHead, kProg,  "",     "",     0,      true,  DregMark::Open},
    {Drawings,      R|S|E, R|E,   "PRG/DWGA/",         "$PROMAPA", kRecProgramMap, kHead, kProg,  "",     "",     0,      true},
    {Drawings,      R|S|E, R|E,   "PRG/DWGH/",         "$PROMAPH", kRecProgramMap, kHead, kProg,  "",     "",     0,      true},
    {Drawings,      R|S|E, R|E,   "PRG/DWGI/",         "$PROMAPI", kRecProgramMap, kHead, kProg,  "",     "",     0,      true},
    {Drawings,      R|S|E, R|E,   "PRG/DWGL/",         "$PROMAPL", kRecProgramMap, kHead, kProg,  "",     "",     0,      true},
    {Drawings,      R|S|E, R|E,   "PRG/DWGH/MOTION/",  "$PROMAPT", kRecProgramMap, kHead, kMotion, "",    "",     0,      false, DregMark::Save},
    {CTables,       R|S|E, R|E,   "PRG/CTBDATA/",      "$CTBLMAP", kRecCTableMap,  0,     static_cast<uint8_t>(kCTableEntry), ".CTF"},
    {Source,        R|S|E, R,     "PRG/DEFTBL/",       "$SCAN_TB"},
    {Source,        R|S,   R,     "PRG/DEFTBL/",       "$APINFO"},
    {Traces,        R|S,   R,     "PRG/DEFTBL/"},
    {LoadClose,     X,     0},
    {Registers,     0,     0,     "PRG/RXDATA/",       "",         0,              0,     0,      "",     "",     kRegM},
    {Registers,     0,     0,     "PRG/RXDATA/",       "",         0,              0,     0,      "",     "",     kRegS},
    {Registers,     0,     X,     "PRG/RXDATA/",       "",         0,              0,     0,      "",     "",     kRegI},
    {Registers,     0,     X,     "PRG/RXDATA/",       "",         0,              0,     0,      "",     "",     kRegO},
    {Registers,     0,     0,     "PRG/RXDATA/",       "",         0,              0,     0,      "",     "",     kRegC},
    {FlashQuestion, X,     0},
    {FlashSave,     X,     0},
    {CpuRunCheck,   X,     0},
    {CpuRun,        X,     0},
};
// clang-format on
}  // namespace sequence_rows

inline constexpr auto& kTransferSteps = sequence_rows::kRows;

// The row of a side's step `step` (counted from 1); null for step 0 and
// past the side's last step.
constexpr const TransferStep* StepRow(Side side, uint16_t step)
{
    uint16_t n = 0;
    for (const TransferStep& row : kTransferSteps) {
        if (row.Flags(side) != kNoStep && ++n == step)
            return &row;
    }
    return nullptr;
}

// The step of a side's first row doing `what`; 0 when it has none.
constexpr uint16_t StepOf(Side side, StepWhat what)
{
    uint16_t n = 0;
    for (const TransferStep& row : kTransferSteps) {
        if (row.Flags(side) == kNoStep)
            continue;
        ++n;
        if (row.what == what)
            return n;
    }
    return 0;
}

constexpr uint16_t StepCount(Side side)
{
    uint16_t n = 0;
    for (const TransferStep& row : kTransferSteps) {
        if (row.Flags(side) != kNoStep)
            ++n;
    }
    return n;
}

}  // namespace zevo
