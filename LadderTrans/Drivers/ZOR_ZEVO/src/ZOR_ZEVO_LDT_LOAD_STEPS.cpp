// The load's own steps and what its walks take from the tree: the shared
// walks (ZOR_ZEVO_LDT_WALKS.h) write each file from here, and the maps are
// only opened from the tree, never sent.
#include "ZOR_ZEVO_LDT_LOAD.h"

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepOwn(const Row& row)
{
    using zevo::StepWhat;
    switch (row.what) {
    case StepWhat::PlcInfo:
        return CreatePlcInfo() ? Poll::Sent : Poll::Wait;
    case StepWhat::PlcCheck:
        return StepPlcCheck(row);
    case StepWhat::Logon:
        return CreateLogon() ? Poll::Sent : Poll::Wait;
    case StepWhat::CpuStopCheck:
    case StepWhat::CpuRunCheck:
        return StepCpuCheck();
    case StepWhat::CpuStop:
        OpenProgressKeepingErrors();
        return CreateCpuControlPacket(false) ? Poll::Sent : Poll::Done;
    case StepWhat::LoadOpen:
    case StepWhat::LoadClose:
        return CreateLoadControlPacket(row.what == StepWhat::LoadOpen) ? Poll::Sent : Poll::Done;
    case StepWhat::FlashQuestion:
        return StepFlashQuestion();
    case StepWhat::FlashSave:
        return CreateFlashSave() ? Poll::Sent : Poll::Done;
    case StepWhat::CpuRun:
        return CreateCpuControlPacket(true) ? Poll::Sent : Poll::Done;
    default:
        return Poll::Done;
    }
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepModuleDefs()
{
    m_subStep = 1;  // "$MODDEF" is the controller's own
    return Poll::Next;
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepFunctionIndex(const Row& row)
{
    if (m_subStep == 0) {
        m_subStep = 1;  // "$SFINDEX" is the controller's own
        return Poll::Next;
    }
    return SourceItem(row.folder, "$FINDEX_", "", static_cast<uint8_t>(row.load & ~zevo::kReport), 2);
}

bool ZIDE_ZEVO_LDT_LOAD::EntryName(std::string_view name, char (&out)[9], const char* ext)
{
    // Names come from the tree's maps and become part of a path: one that is
    // no plain file name would lead out of the item's folder.
    zevo::CopyName(name, out);
    const bool plain = !name.empty() && zevo::IsPlainName(name);
    if (!plain)
        AddFileFormatError(out, ext);
    return plain;
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepMap(const Row& row, uint16_t at)
{
    // A malformed C task or C function map is passed over unlisted.
    const bool reportFormat = row.what != zevo::StepWhat::CPrograms;
    if (!OpenMap(row.folder, row.name, reportFormat) || !StartWalk(row))
        return Poll::Done;
    m_subStep = static_cast<uint16_t>(at + 2);
    return Poll::Next;
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::WalkKept(const Row& row, uint16_t next)
{
    m_file.second = std::move(m_file.file);
    if (!StartWalk(row))
        return Poll::Done;
    m_subStep = next;
    return Poll::Next;
}
