// The CPU status screen: the CPU state, RUN, STOP and the save of the
// controller's program memory to flash memory.
#pragma once

#include <cstdint>

#include "ZOR_ZEVO_LDT_SCREEN.h"

// List 6 ids of the status screen.
enum : uint16_t {
    LDT_STATUS_RUN = 0,
    LDT_STATUS_STOP = 1,
    LDT_STATUS_FLASH = 2,
    LDT_STATUS_CLOSE = 3,
    LDT_STATUS_YES = 4,
    LDT_STATUS_NO = 5,
    LDT_STATUS_IDS = 6,
};

// Steps of the status screen.
enum : uint16_t {
    LDT_STATUS_STEP_RUN = 1,
    LDT_STATUS_STEP_STOP = 2,
    LDT_STATUS_STEP_STOP_CHECK = 3,
    LDT_STATUS_STEP_FLASH_STOP = 4,
    LDT_STATUS_STEP_FLASH_SAVE = 5,
    LDT_STATUS_STEP_START_CHECK = 6,
    LDT_STATUS_STEP_FLASH_RUN = 7,
    LDT_STATUS_STEP_END = 8,
};

class ZIDE_ZEVO_LDT_STATUS final : public ZIDE_ZEVO_LDT_SCREEN {
public:
    using ZIDE_ZEVO_LDT_SCREEN::GetEvent;

    void IncrementSequence() override;
    void Open() override;
    void Close() override;
    bool GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event) override;
    void TouchEventScreen(tag_ST_LTM_EVENT_INFO* event) override;
    void ProcessReply() override;
    bool CreatePacket() override;

    LdtWindow ConfirmWindow() const { return m_confirmWindow; }

private:
    bool CreateCpuStopCheck();
    bool ProcessCpuStopCheck();
    void ShowCpuStopMsg();
    bool CreateCpuStartCheck();
    bool ProcessCpuStartCheck();
    void ShowCpuStartMsg();
    void CloseMsg();
    // The stop and the start check: a status check, then the question unless
    // the CPU is already where `wanted` says.
    bool ProcessCpuCheck(bool wantRunning);
    void ShowConfirmation(uint16_t height, const char16_t* const* lines, const int* ys, int count, int buttonY);

    LdtTouchRecords<LDT_STATUS_IDS> m_controls;
    LdtWindow m_confirmWindow = 0;
};
