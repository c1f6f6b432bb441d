// The load screen's controls. The load sequence itself is not part of this
// build yet: "Load" checks the choice and is refused.
#include "ZOR_ZEVO_LDT_LOAD.h"

void ZIDE_ZEVO_LDT_LOAD::Open()
{
    m_controls.Clear();
    DrawFolderChoice(Text(u"Please select ladder file", u"ラダーファイルを選択してください"), false,
                     Text(u"Load", u"ロード"));
}

void ZIDE_ZEVO_LDT_LOAD::Close()
{
    DeleteScreenTouches(LDT_LOAD_IDS);
}

bool ZIDE_ZEVO_LDT_LOAD::GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event)
{
    return m_controls.Get(id, rect, event);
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
