// The load's steps: single files, and the walks over the tree's maps
// (modules, C tasks and functions, tables, functions, drawings, C tables),
// traces and register areas, each as its row of the step table names it.
// The maps themselves are only read from the tree; each sub-step either sends
// one request or moves the walk on.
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

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepModules(const Row& row)
{
    // The slot map and an SVB module's "$ESLT" stay for their walks.
    const auto kept = static_cast<uint8_t>(row.load & ~zevo::kRelease);
    switch (m_subStep) {
    case 0:
        m_subStep = 1;  // "$MODDEF" is the controller's own
        return Poll::Next;
    case 1:
        return WriteSource(row.folder, row.name, "", kept, 2);
    case 2:
        m_file.second = std::move(m_file.file);
        if (!StartWalk(row.record, row.skip, row.entry))
            return Poll::Done;
        m_subStep = 3;
        return Poll::Next;
    default: {
        char name[9];
        switch (StepModuleWalk(m_walk, m_kept, m_esltPassed, name)) {
        case ModuleMove::Over:
            EndWalk();
            return Poll::Done;
        case ModuleMove::Module:
            return WriteSource(row.folder, name, "", kept, 5);
        case ModuleMove::Param:
            return WriteSource(row.folder, name, "", row.load, 6);
        case ModuleMove::Next:
            break;
        }
        return Poll::Next;
    }
    }
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::OpenWalk(const Row& row, uint16_t next)
{
    // A malformed C task or C function map is passed over unlisted.
    const bool reportFormat = row.what != zevo::StepWhat::CPrograms;
    if (!OpenMap(row.folder, row.name, reportFormat) || !StartWalk(row.record, row.skip, row.entry))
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

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepPrograms(const Row& row, uint16_t at)
{
    const auto first = static_cast<uint16_t>(at + 2);
    if (m_subStep == at)
        return OpenWalk(row, first);
    zevo::ProgramEntry program;
    if (WalkOver() || !zevo::ReadProgramEntry(m_walk.Entry(), program)) {
        EndWalk();
        return Poll::Done;
    }
    char name[9];
    if (m_subStep == first) {
        if (!TakeName(program.name, name, "")) {
            m_walk.Advance();
            return Poll::Next;
        }
        return WriteSource(row.folder, name, "", row.load, static_cast<uint16_t>(first + 1));
    }
    m_walk.Advance();
    // Motion programs have no local registers, whatever their entries hold.
    if (!row.localRegs || program.localRegs == 0) {
        m_subStep = first;
        return Poll::Next;
    }
    return StartLocalRegs(program.name, row.what == zevo::StepWhat::Functions, first);
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepCPrograms(const Row& row)
{
    if (m_subStep == 0)
        return OpenWalk(row, 2);
    if (WalkOver())
        return Poll::Done;
    char name[9], itemFolder[LDT_MAX_PATH];
    const std::string_view entryName = EntryText(m_walk.Entry(), 56, 8);
    if (!TakeName(entryName, name, row.ext)) {
        m_walk.Advance();
        return Poll::Next;
    }
    std::snprintf(itemFolder, sizeof itemFolder, "%s%s/", row.folder, name);
    if (m_subStep == 2)
        return WriteSource(itemFolder, name, row.ext, row.load, 3);
    m_walk.Advance();
    return StartBin(name, itemFolder, row.dataExt, 2);
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepTables(const Row& row)
{
    if (m_subStep == 0)
        return OpenWalk(row, 2);
    zevo::TableInfo table;
    if (WalkOver() || !zevo::ReadTableInfo(m_walk.Entry(), table)) {
        EndWalk();
        return Poll::Done;
    }
    char name[9];
    if (!TakeName(table.name, name, row.ext)) {
        m_walk.Advance();
        return Poll::Next;
    }
    if (m_subStep == 2)
        return WriteSource(row.folder, name, row.ext, row.load, 3);  // kept for its column list
    m_walk.Advance();
    if (!m_file.file) {
        m_subStep = 2;
        return Poll::Next;
    }
    m_kept = std::move(m_file.file);
    return StartTable(table, row, 2);
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepCTables(const Row& row)
{
    if (m_subStep == 0)
        return OpenWalk(row, 2);
    if (WalkOver())
        return Poll::Done;
    char name[9];
    const std::string_view entryName = EntryText(m_walk.Entry(), 0, 8);
    m_walk.Advance();
    if (!TakeName(entryName, name, row.ext))
        return Poll::Next;
    return WriteSource(row.folder, name, row.ext, row.load, 2);
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepTraces(const Row& row)
{
    // A trace the tree does not hold is passed over in the same poll.
    if (m_subStep >= 4)
        return Poll::Done;
    char name[9];
    zevo::TraceName(m_subStep + 1u, name);
    return WriteSource(row.folder, name, "", row.load, static_cast<uint16_t>(m_subStep + 1));
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepRegisters(const Row& row)
{
    // A kind the controller holds none of is not written, and not looked for.
    const uint32_t total = GetRegDataCount(row.regKind);
    char name[9];
    if (total == 0 || !GetRegFileName(row.regKind, name, sizeof name))
        return Poll::Done;
    return StartRegisters(row, total, name);
}
