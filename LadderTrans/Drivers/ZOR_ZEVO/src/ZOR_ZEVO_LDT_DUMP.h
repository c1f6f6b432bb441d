// The dump screen: where the controller's data goes (storage and folder,
// with "Make Dir >>"), the "Dump" button, and the 25 steps that copy the
// controller's definitions, programs, tables and registers into the folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ZOR_ZEVO_LDT_BLOCK.h"
#include "ZOR_ZEVO_LDT_DREG.h"
#include "ZOR_ZEVO_LDT_ITEM.h"
#include "ZOR_ZEVO_LDT_SCREEN.h"
#include "ZOR_ZEVO_LDT_SEQUENCE.h"

enum : uint16_t {
    LDT_DUMP_START = 8,
    LDT_DUMP_CLOSE = 9,
    LDT_DUMP_IDS = 10,
};

inline constexpr uint16_t LDT_DUMP_LAST_STEP = 25;
static_assert(zevo::StepCount(zevo::Side::Dump) == LDT_DUMP_LAST_STEP);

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
    using Row = zevo::TransferStep;
    static constexpr uint16_t kStepDone = LdtItem::kStepDone;

    Poll CreateStep();
    bool ProcessStep();  // true when the step is complete
    bool FinishItem();   // `m_item` ended; true when the step ends with it

    // What the shared walks take from the dump (ZOR_ZEVO_LDT_DUMP_STEPS.cpp).
    friend struct LdtWalks;
    uint8_t Flags(const Row& row) const { return row.dump; }
    Poll StepOwn(const Row& row);
    Poll StepPrepareFolder(const Row& row);
    Poll StepModuleDefs();
    Poll StepFunctionIndex(const Row& row);
    // From sub-step `at`: the row's map read, then its record walked.
    Poll StepMap(const Row& row, uint16_t at);
    bool EntryName(std::string_view name, char (&out)[9], const char* ext);

    // Reads (ZOR_ZEVO_LDT_DUMP_READS.cpp).
    Poll SourceItem(const char* folder, const char* name, const char* ext, uint8_t flags, uint16_t next);
    Poll EndItem();
    // The map just read becomes the walked file, its first entry at `next`.
    Poll WalkKept(const Row& row, uint16_t next);
    void EndWalk();
    void BeginItem(LdtItem::Kind kind, std::string_view name, const char* folder, const char* ext, uint16_t next);
    Poll StartRegisters(const Row& row, uint32_t total, std::string_view name);
    Poll StartLocalRegs(std::string_view owner, uint16_t count, bool function, uint16_t next);
    Poll StartTable(const zevo::TableInfo& table, const Row& row, uint16_t next);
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
    // A buffer for a composed file of one record of `size` data bytes.
    bool NewComposed(uint16_t record, uint16_t entries, uint32_t size);
    bool Append(vexa::ByteSpan data);
    bool SaveItem(bool append);
    void SaveComposed();
    void SaveDreg();
    bool ItemPath(const char* folder, const char* name, const char* ext, char (&out)[LDT_MAX_PATH]) const;
    bool MakeItemFolder(const char* folder);

    LdtTouchRecords<LDT_DUMP_IDS> m_controls;
    std::optional<ZIDE_ZEVO_LDT_DREG> m_dreg;
    LdtFilePtr m_kept;          // a table's ".TDF" or a module's "$ESLT" while it is walked
    uint32_t m_esltPassed = 0;  // items of the kept "$ESLT" already passed
    LdtItem m_item;             // the item in transfer
    zevo::MapWalk m_walk;       // over the map in the second file object
};
