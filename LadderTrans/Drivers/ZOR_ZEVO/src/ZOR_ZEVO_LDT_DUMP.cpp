// The dump screen's controls. The dump sequence itself is not part of this
// build yet: "Dump" checks the choice and is refused.
#include "ZOR_ZEVO_LDT_DUMP.h"

void ZIDE_ZEVO_LDT_DUMP::Open()
{
    m_controls.Clear();
    DrawFolderChoice(Text(u"Please select ladder file store", u"ラダーファイル格納先を選択してください"), true,
                     Text(u"Dump", u"ダンプ"));
}

void ZIDE_ZEVO_LDT_DUMP::Close()
{
    DeleteScreenTouches(LDT_DUMP_IDS);
}

bool ZIDE_ZEVO_LDT_DUMP::GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event)
{
    return m_controls.Get(id, rect, event);
}

void ZIDE_ZEVO_LDT_DUMP::TouchEventScreen(tag_ST_LTM_EVENT_INFO* event)
{
    if (event->id == LDT_DUMP_START)
        m_manager->SignalRejected();  // nothing to run yet, whatever is chosen
    else if (event->id == LDT_DUMP_CLOSE)
        CloseMessageFinished();
}

void ZIDE_ZEVO_LDT_DUMP::ProcessReply() {}

bool ZIDE_ZEVO_LDT_DUMP::CreatePacket()
{
    m_stepDone = 1;
    return false;
}
