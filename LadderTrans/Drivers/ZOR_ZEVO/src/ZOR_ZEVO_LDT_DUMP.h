// The dump screen: where the controller's data goes (storage and folder,
// with "Make Dir >>") and the "Dump" button.
#pragma once

#include <cstdint>

#include "ZOR_ZEVO_LDT_SCREEN.h"

enum : uint16_t {
    LDT_DUMP_START = 8,
    LDT_DUMP_CLOSE = 9,
    LDT_DUMP_IDS = 10,
};

class ZIDE_ZEVO_LDT_DUMP final : public ZIDE_ZEVO_LDT_SCREEN {
public:
    using ZIDE_ZEVO_LDT_SCREEN::GetEvent;

    void Open() override;
    void Close() override;
    bool GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event) override;
    void TouchEventScreen(tag_ST_LTM_EVENT_INFO* event) override;
    void ProcessReply() override;
    bool CreatePacket() override;

private:
    LdtTouchRecords<LDT_DUMP_IDS> m_controls;
};
