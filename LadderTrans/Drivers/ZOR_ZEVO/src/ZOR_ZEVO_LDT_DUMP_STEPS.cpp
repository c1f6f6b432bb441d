// The dump's steps: the walks over the controller's maps (modules, C tasks
// and functions, tables, functions, drawings, C tables), traces and register
// areas, each as its row of the step table names it. Each sub-step either
// sends one request or moves the walk on.
#include <cstdio>

#include "ZOR_ZEVO_LDT_DUMP.h"

using zevo::EntryText;

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepPrepareFolder(const Row& row)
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
    return ReadSource(row.folder, row.name, "", row.dump, kStepDone);
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepMap(const Row& row, uint16_t at)
{
    // The map stays in memory (no release) to be walked.
    if (m_subStep == at)
        return ReadSource(row.folder, row.name, "", zevo::kSave, static_cast<uint16_t>(at + 1));
    return WalkMap(row.record, row.skip, row.entry, static_cast<uint16_t>(at + 2));
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepModules(const Row& row)
{
    // The slot map and a module's "$ESLT" are kept for their walks.
    const auto kept = static_cast<uint8_t>(row.dump & ~zevo::kRelease);
    switch (m_subStep) {
    case 0:
        // The controller's module definitions, which the load leaves alone.
        return ReadSource("PRG/TDEF/", "$MODDEF", "", zevo::kRelease | zevo::kSave | zevo::kReport, 1);
    case 1:
        return ReadSource(row.folder, row.name, "", kept, 2);
    case 2:
        return WalkMap(row.record, row.skip, row.entry, 3);
    default: {
        char name[9];
        switch (StepModuleWalk(m_walk, m_kept, m_esltPassed, name)) {
        case ModuleMove::Over:
            return EndWalk();
        case ModuleMove::Module:
            return ReadSource(row.folder, name, "", kept, 5);
        case ModuleMove::Param:
            return ReadSource(row.folder, name, "", row.dump, 6);
        case ModuleMove::Next:
            break;
        }
        return Poll::Next;
    }
    }
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepCPrograms(const Row& row)
{
    if (m_subStep < 2)
        return StepMap(row, 0);
    if (!m_walk.HasEntry())
        return EndWalk();
    char name[9], itemFolder[LDT_MAX_PATH];
    zevo::CopyName(EntryText(m_walk.Entry(), 56, 8), name);
    std::snprintf(itemFolder, sizeof itemFolder, "%s%s/", row.folder, name);
    if (m_subStep == 2)
        return ReadSource(itemFolder, name, row.ext, row.dump, 3);
    m_walk.Advance();
    return StartBin(name, itemFolder, row.dataExt, 2);
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepTables(const Row& row)
{
    if (m_subStep < 2)
        return StepMap(row, 0);
    zevo::TableInfo table;
    if (!m_walk.HasEntry() || !zevo::ReadTableInfo(m_walk.Entry(), table))
        return EndWalk();
    char name[9];
    zevo::CopyName(table.name, name);
    if (m_subStep == 2)
        return ReadSource(row.folder, name, row.ext, row.dump, 3);  // kept for its column list
    m_walk.Advance();
    if (!m_file.file) {
        m_subStep = 2;
        return Poll::Next;
    }
    m_kept = std::move(m_file.file);
    return StartTable(table, row, 2);
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepPrograms(const Row& row, uint16_t at)
{
    if (m_subStep < at + 2)
        return StepMap(row, at);
    const auto first = static_cast<uint16_t>(at + 2);
    zevo::ProgramEntry program;
    if (!m_walk.HasEntry() || !zevo::ReadProgramEntry(m_walk.Entry(), program))
        return EndWalk();
    char name[9];
    zevo::CopyName(program.name, name);
    if (m_subStep == first)
        return ReadSource(row.folder, name, "", row.dump, static_cast<uint16_t>(first + 1));
    m_walk.Advance();
    // Motion programs have no local registers, whatever their entries hold.
    if (!row.localRegs || program.localRegs == 0) {
        m_subStep = first;
        return Poll::Next;
    }
    return StartLocalRegs(program.name, program.localRegs, row.what == zevo::StepWhat::Functions, first);
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepCTables(const Row& row)
{
    if (m_subStep < 2)
        return StepMap(row, 0);
    if (!m_walk.HasEntry())
        return EndWalk();
    char name[9];
    zevo::CopyName(EntryText(m_walk.Entry(), 0, 8), name);
    m_walk.Advance();
    return ReadSource(row.folder, name, row.ext, row.dump, 2);
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepTraces(const Row& row)
{
    if (m_subStep >= 4)
        return Poll::Done;
    char name[9];
    zevo::TraceName(m_subStep + 1u, name);
    return ReadSource(row.folder, name, "", row.dump, static_cast<uint16_t>(m_subStep + 1));
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepRegisters(const Row& row)
{
    // A kind the controller holds none of writes no file.
    const uint32_t total = GetRegDataCount(row.regKind);
    char name[9];
    if (total == 0 || !GetRegFileName(row.regKind, name, sizeof name))
        return Poll::Done;
    return StartRegisters(row, total, name);
}
