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
#include <span>
#include <string_view>
#include <vector>

#include "ZOR_ZEVO_LDT_BLOCK.h"
#include "ZOR_ZEVO_LDT_DREG.h"
#include "ZOR_ZEVO_LDT_DUMP_PLAN.h"
#include "ZOR_ZEVO_LDT_SCREEN.h"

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
    // The item being written when the shared source file write is not it.
    enum class Write : uint8_t { None, Source, Registers, LocalRegs, Table, Bin };
    static constexpr uint16_t kStepDone = 0xFFFF;  // a write's follow-up: the step ends
    enum SourceFlags : uint8_t { kRelease = 1, kReport = 2 };
    enum class Question : uint8_t { CpuStop, FlashSave, CpuRun };

    Poll CreateStep();
    bool ProcessStep();  // true when the step is complete
    bool FinishWrite();  // the item of `m_write` ended; true when the step ends with it
    void ResetItem();    // drops whatever item, walk and kept file the step had

    // The checks and questions (ZOR_ZEVO_LDT_LOAD.cpp).
    Poll StepPlcCheck();
    Poll StepCpuCheck();
    bool ProcessCpuCheck(bool wantRunning);
    Poll StepFlashQuestion();
    void ShowQuestion(Question question);
    void Answer(bool yes);  // "Yes" or "No" to the question of the step
    void CloseMsg();
    void OpenDregStore();

    // Steps (ZOR_ZEVO_LDT_LOAD_STEPS.cpp).
    // An entry's name for the item's path; false (listed) when it is no plain file name.
    bool TakeName(std::string_view name, char (&out)[9], const char* ext);
    // The map opened from the tree and its walk started, the first entry at
    // sub-step `next`; nothing to walk ends the step.
    Poll OpenWalk(const char* folder, const char* map, bool reportFormat, uint16_t record, std::size_t skip,
                  std::size_t length, uint16_t next);
    bool WalkOver();  // true (the map released) when no whole entry is left
    // A program map's entry: at sub-step `at` the program, then its local registers.
    Poll WalkPrograms(const char* folder, uint16_t at, bool locals, bool function);
    Poll StepSource(const char* folder, const char* name, uint8_t flags);
    Poll StepModules();
    Poll StepCPrograms(bool tasks);
    Poll StepTables();
    Poll StepFunctions();
    Poll StepDrawings(char letter);
    Poll StepCTables();
    Poll StepTraces();
    Poll StepRegisters(uint8_t kind);

    // Writes (ZOR_ZEVO_LDT_LOAD_WRITES.cpp).
    Poll WriteSource(const char* folder, const char* name, const char* ext, uint8_t flags, uint16_t next);
    Poll EndItem();
    // Opens a map of the tree as the walked file; false (nothing to walk)
    // when it is absent, malformed or has no memory.
    bool OpenMap(const char* folder, const char* name, bool reportFormat);
    bool StartWalk(uint16_t record, std::size_t skip, std::size_t length);
    void EndWalk();
    // The tree's file of an item, opened whole; null when it is not there to
    // be sent (the failure listed as the rules say).
    LdtFilePtr OpenItem(const char* folder, const char* name, const char* ext, bool reportAbsent, int line);
    void SetItem(std::string_view name, const char* folder, const char* ext, Write write, uint16_t next);
    Poll StartRegisters(uint8_t kind, uint32_t total, const char* name);
    Poll StartLocalRegs(std::string_view owner, bool function, uint16_t next);
    Poll StartTable(const zevo::TableInfo& table, uint16_t next);
    Poll StartBin(std::string_view name, const char* folder, const char* ext, uint16_t next);
    Poll CreateDataRequest();
    bool ProcessDataReply();  // true when the item ended
    Poll FormatError(const char* name, const char* ext);

    LdtTouchRecords<LDT_LOAD_IDS> m_controls;
    LdtWindow m_dialog = 0;
    std::optional<ZIDE_ZEVO_LDT_DREG> m_dreg;
    LdtFilePtr m_kept;     // a table's ".TDF" or an SVB module's "$ESLT" while it is used
    uint32_t m_items = 0;  // columns of the row written so far, or "$ESLT" items passed

    Write m_write = Write::None;
    uint16_t m_afterWrite = 0;  // sub-step once the written item ends
    zevo::MapWalk m_walk;       // over the map in the second file object
    // The data of the item being written, and what the request in flight carries.
    std::span<const uint8_t> m_data;
    uint32_t m_asked = 0;     // registers, or data bytes of a table window or bin block
    bool m_function = false;  // local registers of a function, not a drawing
    zevo::DwgCode m_dwgCode{};
    zevo::TableShape m_table;
    std::vector<uint32_t> m_colSizes;
    zevo::TableCut m_cut;
    // Bin files: parts of the file, the part and the block of it in flight.
    uint32_t m_parts = 0;
    uint32_t m_part = 0;
    uint32_t m_block = 0;
    uint16_t m_binId = 0;
};
