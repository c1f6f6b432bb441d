// The load screen: where the data to load lies (storage and folder, "PLCDATA"
// chosen when present), the "Load" button, the three questions (CPU stop,
// flash save, CPU run) and the 31 steps that write a dumped tree back into the
// controller: the tree's model checked against the controller's, the CPU
// stopped, load control opened, every item the tree's maps list sent, load
// control closed, the register areas M, S and C written, then the flash save
// and the RUN the operator agrees to.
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
    LDT_LOAD_START = 8,
    LDT_LOAD_CLOSE = 9,
    LDT_LOAD_YES = 10,
    LDT_LOAD_NO = 11,
    LDT_LOAD_IDS = 12,
};

// Steps that wait for the operator, and the last one.
inline constexpr uint16_t LDT_LOAD_STEP_STOP_CHECK = 4;
inline constexpr uint16_t LDT_LOAD_STEP_FLASH_QUESTION = 28;
inline constexpr uint16_t LDT_LOAD_STEP_FLASH_SAVE = 29;
inline constexpr uint16_t LDT_LOAD_STEP_RUN_CHECK = 30;
inline constexpr uint16_t LDT_LOAD_STEP_RUN = 31;
inline constexpr uint16_t LDT_LOAD_LAST_STEP = 31;
static_assert(zevo::StepOf(zevo::Side::Load, zevo::StepWhat::CpuStopCheck) == LDT_LOAD_STEP_STOP_CHECK);
static_assert(zevo::StepOf(zevo::Side::Load, zevo::StepWhat::FlashQuestion) == LDT_LOAD_STEP_FLASH_QUESTION);
static_assert(zevo::StepOf(zevo::Side::Load, zevo::StepWhat::FlashSave) == LDT_LOAD_STEP_FLASH_SAVE);
static_assert(zevo::StepOf(zevo::Side::Load, zevo::StepWhat::CpuRunCheck) == LDT_LOAD_STEP_RUN_CHECK);
static_assert(zevo::StepOf(zevo::Side::Load, zevo::StepWhat::CpuRun) == LDT_LOAD_STEP_RUN);
static_assert(zevo::StepCount(zevo::Side::Load) == LDT_LOAD_LAST_STEP);

class ZIDE_ZEVO_LDT_LOAD final : public ZIDE_ZEVO_LDT_SCREEN {
public:
    using ZIDE_ZEVO_LDT_SCREEN::GetEvent;

    void Open() override;
    void Close() override;
    bool GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event) override;
    void TouchEventScreen(tag_ST_LTM_EVENT_INFO* event) override;
    void ProcessReply() override;
    bool CreatePacket() override;
    void IncrementSequence() override;

    // For tests: the question open (0 when none) and the D-register store.
    LdtWindow DialogWindow() const { return m_dialog; }
    const ZIDE_ZEVO_LDT_DREG* DregStore() const { return m_dreg ? &*m_dreg : nullptr; }

private:
    using Row = zevo::TransferStep;
    static constexpr uint16_t kStepDone = LdtItem::kStepDone;
    enum class Question : uint8_t { CpuStop, FlashSave, CpuRun };

    Poll CreateStep();
    bool ProcessStep();  // true when the step is complete
    bool FinishItem();   // `m_item` ended; true when the step ends with it
    void ResetItem();    // drops whatever item, walk and kept file the step had

    // The checks and questions (ZOR_ZEVO_LDT_LOAD.cpp).
    Poll StepPlcCheck(const Row& row);
    Poll StepCpuCheck();
    bool ProcessCpuCheck(bool wantRunning);
    Poll StepFlashQuestion();
    void ShowQuestion(Question question);
    void Answer(bool yes);  // "Yes" or "No" to the question of the step
    void CloseMsg();
    void OpenDregStore();

    // What the shared walks take from the load (ZOR_ZEVO_LDT_LOAD_STEPS.cpp).
    friend struct LdtWalks;
    uint8_t Flags(const Row& row) const { return row.load; }
    Poll StepOwn(const Row& row);
    Poll StepModuleDefs();
    Poll StepFunctionIndex(const Row& row);
    // The row's map opened from the tree and its walk started, the first
    // entry at sub-step `at` + 2; nothing to walk ends the step.
    Poll StepMap(const Row& row, uint16_t at);
    // An entry's name for the item's path; false (listed) when it is no plain file name.
    bool EntryName(std::string_view name, char (&out)[9], const char* ext);

    // Writes (ZOR_ZEVO_LDT_LOAD_WRITES.cpp).
    Poll SourceItem(const char* folder, const char* name, const char* ext, uint8_t flags, uint16_t next);
    Poll EndItem();
    // The file just sent becomes the walked map, its first entry at `next`.
    Poll WalkKept(const Row& row, uint16_t next);
    // Opens a map of the tree as the walked file; false (nothing to walk)
    // when it is absent, malformed or has no memory.
    bool OpenMap(const char* folder, const char* name, bool reportFormat);
    bool StartWalk(const Row& row);
    void EndWalk();
    // The tree's file of an item, opened whole; null when it is not there to
    // be sent (the failure listed as the rules say).
    LdtFilePtr OpenItem(const char* folder, const char* name, const char* ext, bool reportAbsent, int line);
    void BeginItem(LdtItem::Kind kind, std::string_view name, const char* folder, const char* ext, uint16_t next);
    Poll StartRegisters(const Row& row, uint32_t total, const char* name);
    // The store decides what is written; the map's count only whether to look.
    Poll StartLocalRegs(std::string_view owner, uint16_t mapCount, bool function, uint16_t next);
    Poll StartTable(const zevo::TableInfo& table, const Row& row, uint16_t next);
    Poll StartBin(std::string_view name, const char* folder, const char* ext, uint16_t next);
    Poll CreateDataRequest();
    bool ProcessDataReply();  // true when the item ended
    Poll FormatError(const char* name, const char* ext);

    LdtTouchRecords<LDT_LOAD_IDS> m_controls;
    LdtWindow m_dialog = 0;
    std::optional<ZIDE_ZEVO_LDT_DREG> m_dreg;
    LdtFilePtr m_kept;          // a table's ".TDF" or an SVB module's "$ESLT" while it is used
    uint32_t m_esltPassed = 0;  // items of the kept "$ESLT" already passed
    LdtItem m_item;             // the item in transfer
    zevo::MapWalk m_walk;       // over the map in the second file object
};
