// The dump's own steps and what its walks take from the controller: the
// shared walks (ZOR_ZEVO_LDT_WALKS.h) read each file and each map here.
#include "ZOR_ZEVO_LDT_DUMP.h"

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepOwn(const Row& row)
{
    switch (row.what) {
    case zevo::StepWhat::PlcInfo:
        return CreatePlcInfo() ? Poll::Sent : Poll::Wait;
    case zevo::StepWhat::Logon:
        return CreateLogon() ? Poll::Sent : Poll::Wait;
    case zevo::StepWhat::PrepareFolder:
        return StepPrepareFolder(row);
    default:
        return Poll::Done;
    }
}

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
    return SourceItem(row.folder, row.name, "", row.dump, kStepDone);
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepModuleDefs()
{
    // The controller's module definitions, which the load leaves alone.
    return SourceItem("PRG/TDEF/", "$MODDEF", "", zevo::kRelease | zevo::kSave | zevo::kReport, 1);
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepFunctionIndex(const Row& row)
{
    const char* index = m_subStep == 0 ? "$SFINDEX" : "$FINDEX_";
    return SourceItem(row.folder, index, "", static_cast<uint8_t>(row.dump & ~zevo::kReport),
                      static_cast<uint16_t>(m_subStep + 1));
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::StepMap(const Row& row, uint16_t at)
{
    // The map stays in memory (no release) to be walked.
    if (m_subStep == at)
        return SourceItem(row.folder, row.name, "", zevo::kSave, static_cast<uint16_t>(at + 1));
    return WalkKept(row, static_cast<uint16_t>(at + 2));
}

bool ZIDE_ZEVO_LDT_DUMP::EntryName(std::string_view name, char (&out)[9], const char*)
{
    // Taken as the controller gives it: a name no request can carry is
    // listed when its read cannot be asked for.
    zevo::CopyName(name, out);
    return true;
}
