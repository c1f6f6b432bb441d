// The load's steps: single files, and the walks over the tree's maps
// (modules, C tasks and functions, tables, functions, drawings, C tables),
// traces and register areas. The maps themselves are only read from the tree;
// each sub-step either sends one request or moves the walk on.
#include <cstdio>

#include "ZOR_ZEVO_LDT_LOAD.h"

using zevo::EntryText;

bool ZIDE_ZEVO_LDT_LOAD::TakeName(std::string_view name, char (&out)[9], const char* ext)
{
    // Names come from the tree's maps and become part of a path: one that is
    // no plain file name would lead out of the item's folder.
    zevo::CopyName(name, out);
    const bool plain = !name.empty() && zevo::IsPlainName(name);
    if (!plain)
        AddFileFormatError(out, ext);
    return plain;
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepSource(const char* folder, const char* name, uint8_t flags)
{
    return WriteSource(folder, name, "", flags, kStepDone);
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepModules()
{
    switch (m_subStep) {
    case 0:
        m_subStep = 1;  // "$MODDEF" is the controller's own
        return Poll::Next;
    case 1:
        // Sent with neither flag: it stays as the slot list to walk.
        return WriteSource("PRG/IOMAP/", "$SLOTCFG", "", 0, 2);
    case 2:
        m_file.second = std::move(m_file.file);
        if (!StartWalk(zevo::kRecSlots, 0, zevo::kSlotEntry))
            return Poll::Done;
        m_subStep = 3;
        return Poll::Next;
    default: {
        char name[9];
        switch (StepModuleWalk(m_walk, m_kept, m_items, name)) {
        case ModuleMove::Over:
            EndWalk();
            return Poll::Done;
        case ModuleMove::Module:
            // Sent with neither flag: an SVB module's file stays for its items.
            return WriteSource("PRG/IOMAP/", name, "", 0, 5);
        case ModuleMove::Param:
            return WriteSource("PRG/IOMAP/", name, "", kRelease, 6);
        case ModuleMove::Next:
            break;
        }
        return Poll::Next;
    }
    }
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::OpenWalk(const char* folder, const char* map, bool reportFormat,
                                                       uint16_t record, std::size_t skip, std::size_t length,
                                                       uint16_t next)
{
    if (!OpenMap(folder, map, reportFormat) || !StartWalk(record, skip, length))
        return Poll::Done;
    m_subStep = next;
    return Poll::Next;
}

bool ZIDE_ZEVO_LDT_LOAD::WalkOver()
{
    if (m_walk.HasEntry())
        return false;
    EndWalk();
    return true;
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::WalkPrograms(const char* folder, uint16_t at, bool locals,
                                                           bool function)
{
    zevo::ProgramEntry program;
    if (WalkOver() || !zevo::ReadProgramEntry(m_walk.Entry(), program)) {
        EndWalk();
        return Poll::Done;
    }
    char name[9];
    if (m_subStep == at) {
        if (!TakeName(program.name, name, "")) {
            m_walk.Advance();
            return Poll::Next;
        }
        return WriteSource(folder, name, "", kRelease | kReport, static_cast<uint16_t>(at + 1));
    }
    m_walk.Advance();
    if (!locals || program.localRegs == 0) {
        m_subStep = at;
        return Poll::Next;
    }
    return StartLocalRegs(program.name, function, at);
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepCPrograms(bool tasks)
{
    const char* folder = tasks ? "PRG/CTASK/" : "PRG/CFUNC/";
    const char* source = tasks ? ".CTG" : ".CFG";
    if (m_subStep == 0) {
        // A malformed C task or C function map is passed over unlisted.
        return OpenWalk(folder, tasks ? "$CTSKMAP" : "$CFNCMAP", false, tasks ? zevo::kRecCTaskMap : zevo::kRecCFuncMap,
                        0, zevo::kCProgramEntry, 2);
    }
    if (WalkOver())
        return Poll::Done;
    char name[9], itemFolder[LDT_MAX_PATH];
    const std::string_view entryName = EntryText(m_walk.Entry(), 56, 8);
    if (!TakeName(entryName, name, source)) {
        m_walk.Advance();
        return Poll::Next;
    }
    std::snprintf(itemFolder, sizeof itemFolder, "%s%s/", folder, name);
    if (m_subStep == 2)
        return WriteSource(itemFolder, name, source, kRelease | kReport, 3);
    m_walk.Advance();
    return StartBin(name, itemFolder, tasks ? ".CTD" : ".CFD", 2);
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepTables()
{
    if (m_subStep == 0)
        return OpenWalk("PRG/TBLDATA/", "$HTBLMAP", true, zevo::kRecTableMap, 0, zevo::kTableEntry, 2);
    zevo::TableInfo table;
    if (WalkOver() || !zevo::ReadTableInfo(m_walk.Entry(), table)) {
        EndWalk();
        return Poll::Done;
    }
    char name[9];
    if (!TakeName(table.name, name, ".TDF")) {
        m_walk.Advance();
        return Poll::Next;
    }
    if (m_subStep == 2)
        return WriteSource("PRG/TBLDATA/", name, ".TDF", kReport, 3);  // kept for its column list
    m_walk.Advance();
    if (!m_file.file) {
        m_subStep = 2;
        return Poll::Next;
    }
    m_kept = std::move(m_file.file);
    return StartTable(table, 2);
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepFunctions()
{
    switch (m_subStep) {
    case 0:
        m_subStep = 1;  // "$SFINDEX" is the controller's own
        return Poll::Next;
    case 1:
        return WriteSource("PRG/FUNCTION/", "$FINDEX_", "", kRelease, 2);
    case 2:
        return OpenWalk("PRG/FUNCTION/", "$FUNCMAP", true, zevo::kRecProgramMap, zevo::kProgramMapHead,
                        zevo::kProgramEntry, 4);
    default:
        return WalkPrograms("PRG/FUNCTION/", 4, true, true);
    }
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepDrawings(char letter)
{
    const zevo::DrawingKind kind = zevo::DrawingKindOf(letter);
    if (m_subStep == 0)
        return OpenWalk(kind.folder, kind.map, true, zevo::kRecProgramMap, zevo::kProgramMapHead, kind.entryLength, 2);
    // Motion programs have no local registers, whatever their entries hold.
    return WalkPrograms(kind.folder, 2, kind.localRegs, false);
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepCTables()
{
    if (m_subStep == 0)
        return OpenWalk("PRG/CTBDATA/", "$CTBLMAP", true, zevo::kRecCTableMap, 0, zevo::kCTableEntry, 2);
    if (WalkOver())
        return Poll::Done;
    char name[9];
    const std::string_view entryName = EntryText(m_walk.Entry(), 0, 8);
    m_walk.Advance();
    if (!TakeName(entryName, name, ".CTF"))
        return Poll::Next;
    return WriteSource("PRG/CTBDATA/", name, ".CTF", kRelease | kReport, 2);
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepTraces()
{
    // A trace the tree does not hold is passed over in the same poll.
    if (m_subStep >= 4)
        return Poll::Done;
    char name[9];
    zevo::TraceName(m_subStep + 1u, name);
    return WriteSource("PRG/DEFTBL/", name, "", kRelease, static_cast<uint16_t>(m_subStep + 1));
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepRegisters(uint8_t kind)
{
    // A kind the controller holds none of is not written, and not looked for.
    const uint32_t total = GetRegDataCount(kind);
    char name[9];
    if (total == 0 || !GetRegFileName(kind, name, sizeof name))
        return Poll::Done;
    return StartRegisters(kind, total, name);
}
