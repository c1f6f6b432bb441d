// The dump screen's controls and its step sequence. Each step's request side
// runs until it has sent a request, finished the step or must wait; items a
// step only passes over cost no poll, so the controller link is never idle
// while there is something to read.
#include "ZOR_ZEVO_LDT_DUMP.h"

#include "ZOR_ZEVO_LDT.h"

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
        m_read = Read::None;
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
    if (m_read == Read::Source)
        return Poll::Wait;  // its later blocks go out from the reply side
    if (m_read != Read::None)
        return CreateDataRequest();
    switch (m_step) {
    case 1:
        return CreatePlcInfo() ? Poll::Sent : Poll::Wait;
    case 2:
        return CreateLogon() ? Poll::Sent : Poll::Wait;
    case 3:
        return StepPrepareFolder();
    case 4:
        return StepSource("PRG/TDEF/", "$USERMNG", kRelease | kSave | kReport);
    case 5:
        return StepSource("PRG/DEFTBL/", "$SYSDEF", kRelease | kSave | kReport);
    case 6:
        return StepModules();
    case 7:
        return StepSource("PRG/DWGH/MOTION/", "$GRPDEF", kRelease | kSave);
    case 8:
    case 9:
        return StepCPrograms(m_step == 8);
    case 10:
        return StepTables();
    case 11:
        return StepFunctions();
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
        return StepDrawings("AHILT"[m_step - 12]);
    case 17:
        return StepCTables();
    case 18:
        return StepSource("PRG/DEFTBL/", "$SCAN_TB", kRelease | kSave | kReport);
    case 19:
        return StepSource("PRG/DEFTBL/", "$APINFO", kRelease | kSave);
    case 20:
        return StepTraces();
    case 21:
    case 22:
    case 23:
    case 24:
    case 25: {
        constexpr uint8_t kKinds[] = {zevo::kRegM, zevo::kRegS, zevo::kRegI, zevo::kRegO, zevo::kRegC};
        return StepRegisters(kKinds[m_step - 21]);
    }
    default:
        return Poll::Done;
    }
}

bool ZIDE_ZEVO_LDT_DUMP::ProcessStep()
{
    // The shared steps end themselves (step done) or wait for the operator.
    if (m_step == 1) {
        ProcessPlcInfo();
        return false;
    }
    if (m_step == 2) {
        ProcessLogon();
        return false;
    }
    bool ended = false;
    switch (m_read) {
    case Read::None:
        return false;  // nothing was asked
    case Read::Source:
        ended = ProcessSourceFileRead();
        break;
    case Read::Registers:
        ended = ProcessRegisters();
        break;
    case Read::LocalRegs:
        ended = ProcessLocalRegs();
        break;
    case Read::Table:
        ended = ProcessTable();
        break;
    case Read::Bin:
        ended = ProcessBin();
        break;
    }
    return ended && FinishRead();
}

bool ZIDE_ZEVO_LDT_DUMP::FinishRead()
{
    if (m_read != Read::Source)
        m_file.file.reset();  // a data buffer, saved or not: a source file stays for its step
    if (m_read == Read::Table)
        m_kept.reset();
    m_read = Read::None;
    if (m_afterRead == kStepDone)
        return true;
    m_subStep = m_afterRead;
    return false;
}

void ZIDE_ZEVO_LDT_DUMP::IncrementSequence()
{
    ++m_step;
    m_subStep = 0;
    if (m_step >= 3)
        SetProgressPos(static_cast<uint16_t>(m_step - 3), LDT_DUMP_LAST_STEP - 2);
    if (m_failed || m_step > LDT_DUMP_LAST_STEP) {
        // A time-out, a lost connection or an abort ends the dump without a
        // reply for the image being read: its parts on the card go too.
        if (m_read == Read::Bin)
            DropBin();
        ShowMessageFinished(LDT_DUMP_CLOSE, Text(u"Dump", u"ダンプ"));
        m_step = 0;
        m_read = Read::None;
        m_walk = {};
        m_kept.reset();
        m_file.file.reset();
        m_file.second.reset();
        m_dreg->Clean();
        return;
    }
    if (m_step == 11) {
        m_dreg->Clean();
    } else if (m_step == 16) {
        SaveDreg();
        m_dreg->Clean();
    }
}
