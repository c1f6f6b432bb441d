// The dump screen: where the controller's data goes (storage and folder,
// with "Make Dir >>"), the "Dump" button, and the 25 steps that copy the
// controller's definitions, programs, tables and registers into the folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ZOR_ZEVO_LDT_BLOCK.h"
#include "ZOR_ZEVO_LDT_DREG.h"
#include "ZOR_ZEVO_LDT_DUMP_PLAN.h"
#include "ZOR_ZEVO_LDT_SCREEN.h"

enum : uint16_t {
    LDT_DUMP_START = 8,
    LDT_DUMP_CLOSE = 9,
    LDT_DUMP_IDS = 10,
};

inline constexpr uint16_t LDT_DUMP_LAST_STEP = 25;

class ZIDE_ZEVO_LDT_DUMP final : public ZIDE_ZEVO_LDT_SCREEN {
public:
    using ZIDE_ZEVO_LDT_SCREEN::GetEvent;

    void Open() override;
    void Close() override;
    bool GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event) override;
    void TouchEventScreen(tag_ST_LTM_EVENT_INFO* event) override;
    void ProcessReply() override;
    bool CreatePacket() override;
    void IncrementSequence() override;

    // For tests: the store of the local registers collected so far.
    const ZIDE_ZEVO_LDT_DREG* DregStore() const { return m_dreg ? &*m_dreg : nullptr; }

private:
    // The item a step is reading when the shared source file read is not it.
    enum class Read : uint8_t { None, Source, Registers, LocalRegs, Table, Bin };
    static constexpr uint16_t kStepDone = 0xFFFF;  // a read's follow-up: the step ends
    enum SourceFlags : uint8_t { kRelease = 1, kSave = 2, kReport = 4 };

    Poll CreateStep();
    bool ProcessStep();  // true when the step is complete
    bool FinishRead();   // the item of `m_read` ended

    // Steps (ZOR_ZEVO_LDT_DUMP_STEPS.cpp).
    Poll StepSource(const char* folder, const char* name, uint8_t flags);
    Poll StepPrepareFolder();
    Poll StepModules();
    Poll StepCPrograms(bool tasks);
    Poll StepTables();
    // A program map's entry: at sub-step `at` the program, then its local registers.
    Poll WalkPrograms(const char* folder, uint16_t at, bool locals, bool function);
    Poll StepFunctions();
    Poll StepDrawings(char letter);
    Poll StepCTables();
    Poll StepTraces();
    Poll StepRegisters(uint8_t kind);

    // Reads (ZOR_ZEVO_LDT_DUMP_READS.cpp).
    Poll ReadSource(const char* folder, const char* name, const char* ext, uint8_t flags, uint16_t next);
    Poll EndItem();
    // Walks record `record` of the map just read, then goes on at `next`.
    Poll WalkMap(uint16_t record, std::size_t skip, std::size_t length, uint16_t next);
    Poll EndWalk();
    void SetItem(std::string_view name, const char* folder, const char* ext, Read read, uint16_t next);
    Poll StartRegisters(uint8_t kind, uint32_t total, std::string_view name);
    Poll StartLocalRegs(std::string_view owner, uint16_t count, bool function, uint16_t next);
    Poll StartTable(const zevo::TableInfo& table, uint16_t next);
    Poll StartBin(std::string_view name, const char* folder, const char* ext, uint16_t next);
    Poll CreateDataRequest();
    // The registers of a reply added to the item; false when it ended.
    bool AppendRegisters(bool composed);
    bool ProcessRegisters();
    bool ProcessLocalRegs();
    bool ProcessTable();
    bool ProcessBin();
    bool ReplyFailed();   // an error reply, listed
    bool UploadFailed();  // lists the item as not uploaded; true
    bool DropBin();       // a bin file that did not arrive whole leaves nothing
    bool NewBuffer(uint32_t size, int line);
    // A buffer for a composed file of one record of `m_file.received` bytes.
    bool NewComposed(uint16_t record, uint16_t entries);
    bool Append(vexa::ByteSpan data);
    bool SaveItem(bool append);
    void SaveComposed();
    void SaveDreg();
    bool ItemPath(const char* folder, const char* name, const char* ext, char (&out)[LDT_MAX_PATH]) const;
    bool MakeItemFolder(const char* folder);

    LdtTouchRecords<LDT_DUMP_IDS> m_controls;
    std::optional<ZIDE_ZEVO_LDT_DREG> m_dreg;
    LdtFilePtr m_kept;      // a table's ".TDF" or a module's "$ESLT" while it is walked
    uint32_t m_items = 0;   // columns of the row read so far, "$ESLT" items passed, bin parts written

    Read m_read = Read::None;
    uint16_t m_afterRead = 0;  // sub-step once the read item ends
    zevo::MapWalk m_walk;      // over the map in the second file object
    // Register and table reads: what the request in flight asked for.
    uint32_t m_asked = 0;
    bool m_function = false;  // local registers of a function, not a drawing
    zevo::DwgCode m_dwgCode{};
    zevo::TableShape m_table;
    std::vector<uint32_t> m_colSizes;
    zevo::TableCut m_cut;
    uint16_t m_binId = 0;
};
