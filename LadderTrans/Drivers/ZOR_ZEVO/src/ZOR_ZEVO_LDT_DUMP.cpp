// The dump screen's controls and its step sequence. Each step's request side
// runs until it has sent a request, finished the step or must wait; items a
// step only passes over cost no poll, so the controller link is never idle
// while there is something to read.
#include "ZOR_ZEVO_LDT_DUMP.h"

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_WALKS.h"

void ZIDE_ZEVO_LDT_DUMP::Open()
{
    m_controls.Clear();
    m_kept.reset();
    m_dreg.emplace(Host());
    DrawFolderChoice(Text(u"Please select ladder file store", u"ラダーファイル格納先を選択してください"), true,
                     Text(u"Dump", u"ダンプ"));
}

void ZIDE_ZEVO_LDT_DUMP::Close()
{
    DeleteScreenTouches(LDT_DUMP_IDS);
    m_kept.reset();
    // The blocks go back to the runtime while it is still there.
    if (m_dreg)
        m_dreg->Clean();
}

bool ZIDE_ZEVO_LDT_DUMP::GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event)
{
    return m_controls.Get(id, rect, event);
}

void ZIDE_ZEVO_LDT_DUMP::TouchEventScreen(tag_ST_LTM_EVENT_INFO* event)
{
    if (event->id == LDT_DUMP_START) {
        if (IsBusy() || !IsFolderChosen()) {
            m_manager->SignalRejected();
            return;
        }
        m_manager->SetTransferActive(true);
        m_item.kind = LdtItem::Kind::None;
        m_step = 1;
        m_subStep = 0;
    } else if (event->id == LDT_DUMP_CLOSE) {
        CloseMessageFinished();
    }
}

bool ZIDE_ZEVO_LDT_DUMP::CreatePacket()
{
    return CreateStepPacket([this] { return CreateStep(); });
}

void ZIDE_ZEVO_LDT_DUMP::ProcessReply()
{
    if (ProcessStep())
        m_stepDone = 1;
}

ZIDE_ZEVO_LDT_DUMP::Poll ZIDE_ZEVO_LDT_DUMP::CreateStep()
{
    if (m_item.kind == LdtItem::Kind::Source)
        return Poll::Wait;  // its later blocks go out from the reply side
    if (m_item.IsData())
        return CreateDataRequest();
    const Row* row = zevo::StepRow(zevo::Side::Dump, m_step);
    return row ? LdtWalks::Step(*this, *row) : Poll::Done;
}

bool ZIDE_ZEVO_LDT_DUMP::ProcessStep()
{
    // The shared steps end themselves (step done) or wait for the operator.
    const Row* row = zevo::StepRow(zevo::Side::Dump, m_step);
    if (row && row->what == zevo::StepWhat::PlcInfo) {
        ProcessPlcInfo();
        return false;
    }
    if (row && row->what == zevo::StepWhat::Logon) {
        ProcessLogon();
        return false;
    }
    bool ended = false;
    switch (m_item.kind) {
    case LdtItem::Kind::None:
        return false;  // nothing was asked
    case LdtItem::Kind::Source:
        ended = ProcessSourceFileRead();
        break;
    case LdtItem::Kind::Registers:
        ended = ProcessRegisters();
        break;
    case LdtItem::Kind::LocalRegs:
        ended = ProcessLocalRegs();
        break;
    case LdtItem::Kind::Table:
        ended = ProcessTable();
        break;
    case LdtItem::Kind::Bin:
        ended = ProcessBin();
        break;
    }
    return ended && FinishItem();
}

bool ZIDE_ZEVO_LDT_DUMP::FinishItem()
{
    // A data buffer goes, saved or not; a source file stays for its step.
    m_item.file.reset();
    if (m_item.kind == LdtItem::Kind::Table)
        m_kept.reset();
    m_item.kind = LdtItem::Kind::None;
    if (m_item.next == kStepDone)
        return true;
    m_subStep = m_item.next;
    return false;
}

void ZIDE_ZEVO_LDT_DUMP::IncrementSequence()
{
    // The progress runs from the step that opens its window to the last.
    constexpr uint16_t kFirst = zevo::StepOf(zevo::Side::Dump, zevo::StepWhat::PrepareFolder);
    ++m_step;
    m_subStep = 0;
    if (m_step >= kFirst)
        SetProgressPos(static_cast<uint16_t>(m_step - kFirst), LDT_DUMP_LAST_STEP - kFirst + 1);
    if (m_failed || m_step > LDT_DUMP_LAST_STEP) {
        // A time-out, a lost connection or an abort ends the dump without a
        // reply for the image being read: its parts on the card go too.
        if (m_item.kind == LdtItem::Kind::Bin)
            DropBin();
        ShowMessageFinished(LDT_DUMP_CLOSE, Text(u"Dump", u"ダンプ"));
        m_step = 0;
        m_item.kind = LdtItem::Kind::None;
        m_walk = {};
        m_kept.reset();
        m_item.file.reset();
        m_file.file.reset();
        m_file.second.reset();
        m_dreg->Clean();
        return;
    }
    const Row* row = zevo::StepRow(zevo::Side::Dump, m_step);
    const zevo::DregMark mark = row ? row->dreg : zevo::DregMark::None;
    if (mark == zevo::DregMark::Save)
        SaveDreg();
    if (mark != zevo::DregMark::None)
        m_dreg->Clean();
}
