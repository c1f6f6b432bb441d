// The item rows of the step table as the dump and the load both take them:
// single files, the walks over the maps (modules, C tasks and functions,
// tables, functions, drawings, C tables), traces and register areas. The
// screen supplies what differs: how a file goes (read from the controller
// or written to it), how a map is opened, how an entry's name is taken, and
// its own steps. Each sub-step either sends one request or moves the walk on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "ZOR_ZEVO_LDT_SCREEN.h"
#include "ZOR_ZEVO_LDT_SEQUENCE.h"

struct LdtWalks {
    using Row = zevo::TransferStep;

    template <class S>
    static typename S::Poll Step(S& s, const Row& row)
    {
        using zevo::StepWhat;
        switch (row.what) {
        case StepWhat::Source:
            return s.SourceItem(row.folder, row.name, "", s.Flags(row), S::kStepDone);
        case StepWhat::Modules:
            return Modules(s, row);
        case StepWhat::CPrograms:
            return CPrograms(s, row);
        case StepWhat::Tables:
            return Tables(s, row);
        case StepWhat::Functions:
            // The function indexes come before the map.
            return s.m_subStep < 2 ? s.StepFunctionIndex(row) : Programs(s, row, 2);
        case StepWhat::Drawings:
            return Programs(s, row, 0);
        case StepWhat::CTables:
            return CTables(s, row);
        case StepWhat::Traces:
            return Traces(s, row);
        case StepWhat::Registers:
            return Registers(s, row);
        default:
            return s.StepOwn(row);
        }
    }

private:
    template <class S>
    static typename S::Poll WalkOver(S& s)
    {
        s.EndWalk();
        return S::Poll::Done;
    }

    template <class S>
    static typename S::Poll Modules(S& s, const Row& row)
    {
        // The slot map and a module's "$ESLT" stay for their walks.
        const auto kept = static_cast<uint8_t>(s.Flags(row) & ~zevo::kRelease);
        switch (s.m_subStep) {
        case 0:
            return s.StepModuleDefs();
        case 1:
            return s.SourceItem(row.folder, row.name, "", kept, 2);
        case 2:
            return s.WalkKept(row, 3);
        default:
            break;
        }
        char name[9];
        switch (s.StepModuleWalk(s.m_walk, s.m_kept, s.m_esltPassed, name)) {
        case S::ModuleMove::Over:
            return WalkOver(s);
        case S::ModuleMove::Module:
            return s.SourceItem(row.folder, name, "", kept, 5);
        case S::ModuleMove::Param:
            return s.SourceItem(row.folder, name, "", s.Flags(row), 6);
        case S::ModuleMove::Next:
            break;
        }
        return S::Poll::Next;
    }

    template <class S>
    static typename S::Poll CPrograms(S& s, const Row& row)
    {
        if (s.m_subStep < 2)
            return s.StepMap(row, 0);
        if (!s.m_walk.HasEntry())
            return WalkOver(s);
        char name[9], itemFolder[LDT_MAX_PATH];
        if (!s.EntryName(zevo::EntryText(s.m_walk.Entry(), 56, 8), name, row.ext)) {
            s.m_walk.Advance();
            return S::Poll::Next;
        }
        std::snprintf(itemFolder, sizeof itemFolder, "%s%s/", row.folder, name);
        if (s.m_subStep == 2)
            return s.SourceItem(itemFolder, name, row.ext, s.Flags(row), 3);
        s.m_walk.Advance();
        return s.StartBin(name, itemFolder, row.dataExt, 2);
    }

    template <class S>
    static typename S::Poll Tables(S& s, const Row& row)
    {
        if (s.m_subStep < 2)
            return s.StepMap(row, 0);
        zevo::TableInfo table;
        if (!s.m_walk.HasEntry() || !zevo::ReadTableInfo(s.m_walk.Entry(), table))
            return WalkOver(s);
        char name[9];
        if (!s.EntryName(table.name, name, row.ext)) {
            s.m_walk.Advance();
            return S::Poll::Next;
        }
        if (s.m_subStep == 2)
            return s.SourceItem(row.folder, name, row.ext, s.Flags(row), 3);  // kept for its column list
        s.m_walk.Advance();
        if (!s.m_file.file) {
            s.m_subStep = 2;
            return S::Poll::Next;
        }
        s.m_kept = std::move(s.m_file.file);
        return s.StartTable(table, row, 2);
    }

    // From sub-step `at`: the program map, then each program and its local registers.
    template <class S>
    static typename S::Poll Programs(S& s, const Row& row, uint16_t at)
    {
        if (s.m_subStep < at + 2)
            return s.StepMap(row, at);
        const auto first = static_cast<uint16_t>(at + 2);
        zevo::ProgramEntry program;
        if (!s.m_walk.HasEntry() || !zevo::ReadProgramEntry(s.m_walk.Entry(), program))
            return WalkOver(s);
        if (s.m_subStep == first) {
            char name[9];
            if (!s.EntryName(program.name, name, "")) {
                s.m_walk.Advance();
                return S::Poll::Next;
            }
            return s.SourceItem(row.folder, name, "", s.Flags(row), static_cast<uint16_t>(first + 1));
        }
        s.m_walk.Advance();
        // Motion programs have no local registers, whatever their entries hold.
        if (!row.localRegs || program.localRegs == 0) {
            s.m_subStep = first;
            return S::Poll::Next;
        }
        return s.StartLocalRegs(program.name, program.localRegs, row.what == zevo::StepWhat::Functions, first);
    }

    template <class S>
    static typename S::Poll CTables(S& s, const Row& row)
    {
        if (s.m_subStep < 2)
            return s.StepMap(row, 0);
        if (!s.m_walk.HasEntry())
            return WalkOver(s);
        const std::string_view entryName = zevo::EntryText(s.m_walk.Entry(), 0, 8);
        s.m_walk.Advance();
        char name[9];
        if (!s.EntryName(entryName, name, row.ext))
            return S::Poll::Next;
        return s.SourceItem(row.folder, name, row.ext, s.Flags(row), 2);
    }

    template <class S>
    static typename S::Poll Traces(S& s, const Row& row)
    {
        // A trace the load's tree does not hold is passed over in the same poll.
        if (s.m_subStep >= 4)
            return S::Poll::Done;
        char name[9];
        zevo::TraceName(s.m_subStep + 1u, name);
        return s.SourceItem(row.folder, name, "", s.Flags(row), static_cast<uint16_t>(s.m_subStep + 1));
    }

    template <class S>
    static typename S::Poll Registers(S& s, const Row& row)
    {
        // A kind the controller holds none of is neither read nor written.
        const uint32_t total = s.GetRegDataCount(row.regKind);
        char name[9];
        if (total == 0 || !s.GetRegFileName(row.regKind, name, sizeof name))
            return S::Poll::Done;
        return s.StartRegisters(row, total, name);
    }
};
