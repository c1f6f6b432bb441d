// The dump screen's controls. The dump sequence itself is not part of this
// build yet: "Dump" checks the choice and is refused.
#include "ZOR_ZEVO_LDT_DUMP.h"

void ZIDE_ZEVO_LDT_DUMP::Open()
{
    for (auto& r : m_rect)
        r = OFFTCHINFO{};
    for (auto& e : m_event)
        e = tag_ST_LTM_EVENT_INFO{};
    DrawFolderChoice(Text(u"Please select ladder file store", u"ラダーファイル格納先を選択してください"), true,
                     Text(u"Dump", u"ダンプ"));
}

void ZIDE_ZEVO_LDT_DUMP::Close()
{
    for (uint16_t id = 0; id < LDT_DUMP_IDS; ++id)
        DeleteTouch(LDT_LIST_SCREEN, id);
}

bool ZIDE_ZEVO_LDT_DUMP::GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event)
{
    if (id >= LDT_DUMP_IDS)
        return false;
    *rect = &m_rect[id];
    *event = &m_event[id];
    return true;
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
