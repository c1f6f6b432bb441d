// The load's steps: single files, and the walks over the tree's maps
// (modules, C tasks and functions, tables, functions, drawings, C tables),
// traces and register areas. The maps themselves are only read from the tree;
// each sub-step either sends one request or moves the walk on.
#include <cstdio>

#include "ZOR_ZEVO_LDT_LOAD.h"

using zevo::EntryText;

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
    case 3: {
        if (!m_walk.HasEntry()) {
            EndWalk();
            return Poll::Done;
        }
        const auto slot = m_walk.Entry();
        m_slot = static_cast<uint32_t>(m_walk.Position());
        m_walk.Advance();
        if (zevo::IsEmptySlot(slot))
            return Poll::Next;
        m_moduleNo = slot[2];
        m_subModule = 0;
        m_subStep = 4;
        return Poll::Next;
    }
    case 4: {
        // The sub-id is one byte: a slot beyond it has no sub-module list.
        tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
        const std::span<uint8_t> subs =
            m_slot <= 0xFF ? m_file.second->GetPacketPayload(zevo::kRecSubModules, static_cast<uint16_t>(m_slot), &h)
                           : std::span<uint8_t>();
        std::span<const uint8_t> entry;
        if (m_subModule < h.count)
            entry = zevo::MapWalk(subs, m_subModule * zevo::kSlotEntry, zevo::kSlotEntry).Entry();
        if (subs.empty() || entry.empty()) {
            m_subStep = 3;
            return Poll::Next;
        }
        m_svb = zevo::IsSvbModule(entry);
        char name[9];
        if (!zevo::EsltName(m_slot, entry[1], name)) {
            ++m_subModule;
            return Poll::Next;
        }
        // Sent with neither flag: an SVB module's file stays for its items.
        return WriteSource("PRG/IOMAP/", name, "", 0, 5);
    }
    case 5:
        if (!m_svb)
            m_file.file.reset();
        if (!m_file.file) {
            ++m_subModule;
            m_subStep = 4;
            return Poll::Next;
        }
        m_kept = std::move(m_file.file);
        m_items = 0;
        m_subStep = 6;
        return Poll::Next;
    default: {
        tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
        const std::span<uint8_t> items = m_kept->GetPacketPayload(zevo::kRecSvbItems, LDT_ANY_SUB, &h);
        uint32_t position = 0;
        char name[9];
        if (!items.empty() && zevo::NextSvbParamItem(items, h.count, m_items, position)) {
            m_items = position + 1;
            if (zevo::SvpName(m_moduleNo, m_items, name))
                return WriteSource("PRG/IOMAP/", name, "", kRelease, 6);
            return Poll::Next;
        }
        m_kept.reset();
        ++m_subModule;
        m_subStep = 4;
        return Poll::Next;
    }
    }
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepCPrograms(bool tasks)
{
    const char* folder = tasks ? "PRG/CTASK/" : "PRG/CFUNC/";
    switch (m_subStep) {
    case 0:
        // A malformed C task or C function map is passed over unlisted.
        if (!OpenMap(folder, tasks ? "$CTSKMAP" : "$CFNCMAP", false))
            return Poll::Done;
        m_subStep = 1;
        return Poll::Next;
    case 1:
        if (!StartWalk(tasks ? zevo::kRecCTaskMap : zevo::kRecCFuncMap, 0, zevo::kCProgramEntry))
            return Poll::Done;
        m_subStep = 2;
        return Poll::Next;
    default: {
        if (!m_walk.HasEntry()) {
            EndWalk();
            return Poll::Done;
        }
        char name[9], itemFolder[LDT_MAX_PATH];
        zevo::CopyName(EntryText(m_walk.Entry(), 56, 8), name);
        std::snprintf(itemFolder, sizeof itemFolder, "%s%s/", folder, name);
        if (m_subStep == 2)
            return WriteSource(itemFolder, name, tasks ? ".CTG" : ".CFG", kRelease | kReport, 3);
        m_walk.Advance();
        return StartBin(name, itemFolder, tasks ? ".CTD" : ".CFD", 2);
    }
    }
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepTables()
{
    switch (m_subStep) {
    case 0:
        if (!OpenMap("PRG/TBLDATA/", "$HTBLMAP", true))
            return Poll::Done;
        m_subStep = 1;
        return Poll::Next;
    case 1:
        if (!StartWalk(zevo::kRecTableMap, 0, zevo::kTableEntry))
            return Poll::Done;
        m_subStep = 2;
        return Poll::Next;
    default: {
        zevo::TableInfo table;
        if (!m_walk.HasEntry() || !zevo::ReadTableInfo(m_walk.Entry(), table)) {
            EndWalk();
            return Poll::Done;
        }
        char name[9];
        zevo::CopyName(table.name, name);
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
    }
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
        if (!OpenMap("PRG/FUNCTION/", "$FUNCMAP", true))
            return Poll::Done;
        m_subStep = 3;
        return Poll::Next;
    case 3:
        if (!StartWalk(zevo::kRecProgramMap, zevo::kProgramMapHead, zevo::kProgramEntry))
            return Poll::Done;
        m_subStep = 4;
        return Poll::Next;
    default: {
        zevo::ProgramEntry fn;
        if (!m_walk.HasEntry() || !zevo::ReadProgramEntry(m_walk.Entry(), fn)) {
            EndWalk();
            return Poll::Done;
        }
        char name[9];
        zevo::CopyName(fn.name, name);
        if (m_subStep == 4)
            return WriteSource("PRG/FUNCTION/", name, "", kRelease | kReport, 5);
        m_walk.Advance();
        if (fn.localRegs == 0) {
            m_subStep = 4;
            return Poll::Next;
        }
        return StartLocalRegs(fn.name, true, 4);
    }
    }
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepDrawings(char letter)
{
    const zevo::DrawingKind kind = zevo::DrawingKindOf(letter);
    switch (m_subStep) {
    case 0:
        if (!OpenMap(kind.folder, kind.map, true))
            return Poll::Done;
        m_subStep = 1;
        return Poll::Next;
    case 1:
        if (!StartWalk(zevo::kRecProgramMap, zevo::kProgramMapHead, kind.entryLength))
            return Poll::Done;
        m_subStep = 2;
        return Poll::Next;
    default: {
        zevo::ProgramEntry dwg;
        if (!m_walk.HasEntry() || !zevo::ReadProgramEntry(m_walk.Entry(), dwg)) {
            EndWalk();
            return Poll::Done;
        }
        char name[9];
        zevo::CopyName(dwg.name, name);
        if (m_subStep == 2)
            return WriteSource(kind.folder, name, "", kRelease | kReport, 3);
        m_walk.Advance();
        if (!kind.localRegs || dwg.localRegs == 0) {
            m_subStep = 2;
            return Poll::Next;
        }
        return StartLocalRegs(dwg.name, false, 2);
    }
    }
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepCTables()
{
    switch (m_subStep) {
    case 0:
        if (!OpenMap("PRG/CTBDATA/", "$CTBLMAP", true))
            return Poll::Done;
        m_subStep = 1;
        return Poll::Next;
    case 1:
        if (!StartWalk(zevo::kRecCTableMap, 0, zevo::kCTableEntry))
            return Poll::Done;
        m_subStep = 2;
        return Poll::Next;
    default: {
        if (!m_walk.HasEntry()) {
            EndWalk();
            return Poll::Done;
        }
        char name[9];
        zevo::CopyName(EntryText(m_walk.Entry(), 0, 8), name);
        m_walk.Advance();
        return WriteSource("PRG/CTBDATA/", name, ".CTF", kRelease | kReport, 2);
    }
    }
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
