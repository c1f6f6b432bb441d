// Transfer screen base: what the driver object needs of the screen shown
// under the menu name. The concrete screens derive from it.
#pragma once

#include <cstdint>

#include "LdTransIf.h"

class ZIDE_ZEVO_LDT;

class ZIDE_ZEVO_LDT_SCREEN {
public:
    virtual ~ZIDE_ZEVO_LDT_SCREEN() = default;

    virtual bool Init(ZIDE_ZEVO_LDT* driver) = 0;
    virtual bool Shutdown() = 0;
    virtual bool GetEvent(uint16_t list, uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event) = 0;
    virtual void TouchEvent(tag_ST_LTM_EVENT_INFO* event) = 0;
    virtual void ScreenEvent() = 0;

    uint16_t Kind() const { return m_kind; }
    void SetKind(uint16_t kind) { m_kind = kind; }

private:
    uint16_t m_kind = 0;
};
