// The dump's steps: single files, and the walks over the controller's maps
// (modules, C tasks and functions, tables, functions, drawings, C tables),
// traces and register areas. Each sub-step either sends one request or moves
// the walk on.
#include <cstdio>

#include "ZOR_ZEVO_LDT_DUMP.h"

using zevo::EntryText;

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepSource(const char* folder, const char* name, uint8_t flags)
{
    return ReadSource(folder, name, "", flags, kStepDone);
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepPrepareFolder()
{
    OpenProgressKeepingErrors();
    // Nothing is read before the chosen folder is emptied and its tree made:
    // a folder that cannot be prepared ends the dump with the error listed.
    char folder[LDT_MAX_PATH];
    if (!GetChosenFolder(folder, LDT_MAX_PATH) ||
        (!Host()->DeleteTree(folder) && Host()->FileExists(folder))) {
        AddFileSaveError(SelectedName(), "");
        m_failed = 1;
        return Poll::Wait;
    }
    for (const char* sub : zevo::DumpFolderTree()) {
        char path[LDT_MAX_PATH];
        if (!ItemPath(sub, "", "", path) || !MakeNewDirectory(path)) {
            AddFileSaveError(sub, "");
            m_failed = 1;
            return Poll::Wait;
        }
    }
    return ReadSource("PRG/TDEF/", "$PCDEF", "", kRelease | kSave | kReport, kStepDone);
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepModules()
{
    switch (m_subStep) {
    case 0:
        return ReadSource("PRG/TDEF/", "$MODDEF", "", kRelease | kSave | kReport, 1);
    case 1:
        return ReadSource("PRG/IOMAP/", "$SLOTCFG", "", kSave, 2);
    case 2:
        return WalkMap(zevo::kRecSlots, 0, zevo::kSlotEntry, 3);
    default: {
        char name[9];
        switch (StepModuleWalk(m_walk, m_kept, m_items, name)) {
        case ModuleMove::Over:
            return EndWalk();
        case ModuleMove::Module:
            return ReadSource("PRG/IOMAP/", name, "", kSave, 5);
        case ModuleMove::Param:
            return ReadSource("PRG/IOMAP/", name, "", kRelease | kSave, 6);
        case ModuleMove::Next:
            break;
        }
        return Poll::Next;
    }
    }
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepCPrograms(bool tasks)
{
    const char* folder = tasks ? "PRG/CTASK/" : "PRG/CFUNC/";
    switch (m_subStep) {
    case 0:
        return ReadSource(folder, tasks ? "$CTSKMAP" : "$CFNCMAP", "", kSave, 1);
    case 1:
        return WalkMap(tasks ? zevo::kRecCTaskMap : zevo::kRecCFuncMap, 0, zevo::kCProgramEntry, 2);
    default: {
        if (!m_walk.HasEntry())
            return EndWalk();
        char name[9], itemFolder[LDT_MAX_PATH];
        zevo::CopyName(EntryText(m_walk.Entry(), 56, 8), name);
        std::snprintf(itemFolder, sizeof itemFolder, "%s%s/", folder, name);
        if (m_subStep == 2)
            return ReadSource(itemFolder, name, tasks ? ".CTG" : ".CFG", kRelease | kSave | kReport, 3);
        m_walk.Advance();
        return StartBin(name, itemFolder, tasks ? ".CTD" : ".CFD", 2);
    }
    }
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepTables()
{
    switch (m_subStep) {
    case 0:
        return ReadSource("PRG/TBLDATA/", "$HTBLMAP", "", kSave, 1);
    case 1:
        return WalkMap(zevo::kRecTableMap, 0, zevo::kTableEntry, 2);
    default: {
        zevo::TableInfo table;
        if (!m_walk.HasEntry() || !zevo::ReadTableInfo(m_walk.Entry(), table))
            return EndWalk();
        char name[9];
        zevo::CopyName(table.name, name);
        if (m_subStep == 2)
            return ReadSource("PRG/TBLDATA/", name, ".TDF", kSave | kReport, 3);
        m_walk.Advance();
        if (!m_file.file) {
            m_subStep = 2;
            return Poll::Next;
        }
        m_kept = std::move(m_file.file);
        return StartTable(table, 2);
    }
    }
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::WalkPrograms(const char* folder, uint16_t at, bool locals,
                                                           bool function)
{
    zevo::ProgramEntry program;
    if (!m_walk.HasEntry() || !zevo::ReadProgramEntry(m_walk.Entry(), program))
        return EndWalk();
    char name[9];
    zevo::CopyName(program.name, name);
    if (m_subStep == at)
        return ReadSource(folder, name, "", kRelease | kSave | kReport, static_cast<uint16_t>(at + 1));
    m_walk.Advance();
    if (!locals || program.localRegs == 0) {
        m_subStep = at;
        return Poll::Next;
    }
    return StartLocalRegs(program.name, program.localRegs, function, at);
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepFunctions()
{
    switch (m_subStep) {
    case 0:
        return ReadSource("PRG/FUNCTION/", "$SFINDEX", "", kRelease | kSave, 1);
    case 1:
        return ReadSource("PRG/FUNCTION/", "$FINDEX_", "", kRelease | kSave, 2);
    case 2:
        return ReadSource("PRG/FUNCTION/", "$FUNCMAP", "", kSave, 3);
    case 3:
        return WalkMap(zevo::kRecProgramMap, zevo::kProgramMapHead, zevo::kProgramEntry, 4);
    default:
        return WalkPrograms("PRG/FUNCTION/", 4, true, true);
    }
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepDrawings(char letter)
{
    const zevo::DrawingKind kind = zevo::DrawingKindOf(letter);
    switch (m_subStep) {
    case 0:
        return ReadSource(kind.folder, kind.map, "", kSave, 1);
    case 1:
        return WalkMap(zevo::kRecProgramMap, zevo::kProgramMapHead, kind.entryLength, 2);
    default:
        // Motion programs have no local registers, whatever their entries hold.
        return WalkPrograms(kind.folder, 2, kind.localRegs, false);
    }
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepCTables()
{
    switch (m_subStep) {
    case 0:
        return ReadSource("PRG/CTBDATA/", "$CTBLMAP", "", kSave, 1);
    case 1:
        return WalkMap(zevo::kRecCTableMap, 0, zevo::kCTableEntry, 2);
    default: {
        if (!m_walk.HasEntry())
            return EndWalk();
        char name[9];
        zevo::CopyName(EntryText(m_walk.Entry(), 0, 8), name);
        m_walk.Advance();
        return ReadSource("PRG/CTBDATA/", name, ".CTF", kRelease | kSave | kReport, 2);
    }
    }
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepTraces()
{
    if (m_subStep >= 4)
        return Poll::Done;
    char name[9];
    zevo::TraceName(m_subStep + 1u, name);
    return ReadSource("PRG/DEFTBL/", name, "", kRelease | kSave, static_cast<uint16_t>(m_subStep + 1));
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepRegisters(uint8_t kind)
{
    // A kind the controller holds none of writes no file.
    const uint32_t total = GetRegDataCount(kind);
    char name[9];
    if (total == 0 || !GetRegFileName(kind, name, sizeof name))
        return Poll::Done;
    return StartRegisters(kind, total, name);
}
