// The load screen: where the data to load lies (storage and folder, "PLCDATA"
// chosen when present) and the "Load" button.
#pragma once

#include <cstdint>

#include "ZOR_ZEVO_LDT_SCREEN.h"

enum : uint16_t {
    LDT_LOAD_START = 8,
    LDT_LOAD_CLOSE = 9,
    LDT_LOAD_YES = 10,
    LDT_LOAD_NO = 11,
    LDT_LOAD_IDS = 12,
};

class ZIDE_ZEVO_LDT_LOAD final : public ZIDE_ZEVO_LDT_SCREEN {
public:
    using ZIDE_ZEVO_LDT_SCREEN::GetEvent;

    void Open() override;
    void Close() override;
    bool GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event) override;
    void TouchEventScreen(tag_ST_LTM_EVENT_INFO* event) override;
    void ProcessReply() override;
    bool CreatePacket() override;

private:
    LdtTouchRecords<LDT_LOAD_IDS> m_controls;
};
