// The load screen's controls. The load sequence itself is not part of this
// build yet: "Load" checks the choice and is refused.
#include "ZOR_ZEVO_LDT_LOAD.h"

void ZIDE_ZEVO_LDT_LOAD::Open()
{
    for (auto& r : m_rect)
        r = OFFTCHINFO{};
    for (auto& e : m_event)
        e = tag_ST_LTM_EVENT_INFO{};
    DrawFolderChoice(Text(u"Please select ladder file", u"ラダーファイルを選択してください"), false,
                     Text(u"Load", u"ロード"));
}

void ZIDE_ZEVO_LDT_LOAD::Close()
{
    for (uint16_t id = 0; id < LDT_LOAD_IDS; ++id)
        DeleteTouch(LDT_LIST_SCREEN, id);
}

bool ZIDE_ZEVO_LDT_LOAD::GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event)
{
    if (id >= LDT_LOAD_IDS)
        return false;
    *rect = &m_rect[id];
    *event = &m_event[id];
    return true;
}

void ZIDE_ZEVO_LDT_LOAD::TouchEventScreen(tag_ST_LTM_EVENT_INFO* event)
{
    if (event->id == LDT_LOAD_START)
        m_manager->SignalRejected();  // nothing to run yet, whatever is chosen
    else if (event->id == LDT_LOAD_CLOSE)
        CloseMessageFinished();
}

void ZIDE_ZEVO_LDT_LOAD::ProcessReply() {}

bool ZIDE_ZEVO_LDT_LOAD::CreatePacket()
{
    m_stepDone = 1;
    return false;
}
