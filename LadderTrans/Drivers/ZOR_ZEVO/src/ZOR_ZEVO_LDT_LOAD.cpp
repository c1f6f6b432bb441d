// The load screen's controls, its questions and its step sequence. As in the
// dump, each step's request side runs until it has sent a request, finished
// the step or must wait; items a step only passes over cost no poll.
#include "ZOR_ZEVO_LDT_LOAD.h"

#include <cstdio>
#include <cstring>

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_WALKS.h"

namespace {

constexpr uint16_t kPcDefRecord = 0x1000;
constexpr uint32_t kPcDefMinLength = 1040;  // record header included

// "%d errors occurred during transfer." and its Japanese form.
void FormatErrorCount(uint32_t count, bool japanese, char16_t (&out)[64])
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u", count);
    const char16_t* before = japanese ? u"転送中に" : u"";
    const char16_t* after = japanese ? u"件のエラーが発生しました。" : u" errors occurred during transfer.";
    out[0] = 0;
    LdtStrCat16(out, 64, before);
    char16_t number[16] = {};
    LdtAsciiTo16(number, 16, digits);
    LdtStrCat16(out, 64, number);
    LdtStrCat16(out, 64, after);
}

}  // namespace

void ZIDE_ZEVO_LDT_LOAD::Open()
{
    m_controls.Clear();
    m_dialog = 0;
    m_kept.reset();
    m_dreg.emplace(Host());
    DrawFolderChoice(Text(u"Please select ladder file", u"ラダーファイルを選択してください"), false,
                     Text(u"Load", u"ロード"));
}

void ZIDE_ZEVO_LDT_LOAD::Close()
{
    CloseMsg();
    DeleteScreenTouches(LDT_LOAD_IDS);
    m_kept.reset();
    // The blocks go back to the runtime while it is still there.
    if (m_dreg)
        m_dreg->Clean();
}

bool ZIDE_ZEVO_LDT_LOAD::GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event)
{
    return m_controls.Get(id, rect, event);
}

void ZIDE_ZEVO_LDT_LOAD::TouchEventScreen(tag_ST_LTM_EVENT_INFO* event)
{
    switch (event->id) {
    case LDT_LOAD_START:
        if (IsBusy() || !IsFolderChosen()) {
            m_manager->SignalRejected();
            return;
        }
        m_manager->SetTransferActive(true);
        ResetItem();
        m_step = 1;
        m_subStep = 0;
        break;
    case LDT_LOAD_CLOSE:
        CloseMessageFinished();
        break;
    case LDT_LOAD_YES:
    case LDT_LOAD_NO:
        Answer(event->id == LDT_LOAD_YES);
        break;
    default:
        break;
    }
}

void ZIDE_ZEVO_LDT_LOAD::Answer(bool yes)
{
    if (yes) {
        m_stepDone = 1;
    } else if (m_step == LDT_LOAD_STEP_STOP_CHECK) {
        m_failed = 1;
        m_aborted = 1;
    } else if (m_step == LDT_LOAD_STEP_FLASH_QUESTION || m_step == LDT_LOAD_STEP_RUN_CHECK) {
        // The next step (flash save, RUN) is passed over.
        ++m_step;
        m_stepDone = 1;
    }
    CloseMsg();
}

// ---------------------------------------------------------------------------
// The sequence

bool ZIDE_ZEVO_LDT_LOAD::CreatePacket()
{
    return CreateStepPacket([this] { return CreateStep(); });
}

void ZIDE_ZEVO_LDT_LOAD::ProcessReply()
{
    if (ProcessStep())
        m_stepDone = 1;
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::CreateStep()
{
    if (m_item.kind == LdtItem::Kind::Source) {
        // Its later blocks go out from the reply side; with nothing in flight
        // the next block could not be built, and the item is over.
        return FinishItem() ? Poll::Done : Poll::Next;
    }
    if (m_item.IsData())
        return CreateDataRequest();
    const Row* row = zevo::StepRow(zevo::Side::Load, m_step);
    return row ? LdtWalks::Step(*this, *row) : Poll::Done;
}

bool ZIDE_ZEVO_LDT_LOAD::ProcessStep()
{
    using zevo::StepWhat;
    const Row* row = zevo::StepRow(zevo::Side::Load, m_step);
    switch (row ? row->what : StepWhat::Source) {
    case StepWhat::PlcInfo:
        ProcessPlcInfo();  // ends its step itself
        return false;
    case StepWhat::Logon:
        ProcessLogon();  // ends its step when the operator logs on
        return false;
    case StepWhat::CpuStopCheck:
        return ProcessCpuCheck(false);
    case StepWhat::CpuStop:
    case StepWhat::LoadOpen:
    case StepWhat::LoadClose:
    case StepWhat::CpuRun:
        return true;  // the controller's answer to CPU and load control is not examined
    case StepWhat::FlashSave:
        return ProcessFlashSave();
    case StepWhat::CpuRunCheck:
        return ProcessCpuCheck(true);
    default:
        break;
    }
    bool ended = false;
    switch (m_item.kind) {
    case LdtItem::Kind::None:
        return false;  // nothing was asked
    case LdtItem::Kind::Source:
        ended = ProcessSourceFileWrite();
        break;
    default:
        ended = ProcessDataReply();
        break;
    }
    return ended && FinishItem();
}

bool ZIDE_ZEVO_LDT_LOAD::FinishItem()
{
    // A data item's file goes; a source file stays for its step.
    m_item.file.reset();
    m_item.data = {};
    if (m_item.kind == LdtItem::Kind::Table)
        m_kept.reset();
    m_item.kind = LdtItem::Kind::None;
    if (m_item.next == kStepDone)
        return true;
    m_subStep = m_item.next;
    return false;
}

void ZIDE_ZEVO_LDT_LOAD::ResetItem()
{
    m_item.kind = LdtItem::Kind::None;
    m_item.data = {};
    m_walk = {};
    m_kept.reset();
    m_item.file.reset();
    m_file.file.reset();
    m_file.second.reset();
}

void ZIDE_ZEVO_LDT_LOAD::IncrementSequence()
{
    // The progress runs from the step that opens its window to the last.
    constexpr uint16_t kFirst = zevo::StepOf(zevo::Side::Load, zevo::StepWhat::CpuStop);
    ++m_step;
    m_subStep = 0;
    ResetItem();
    if (m_step >= kFirst)
        SetProgressPos(static_cast<uint16_t>(m_step - kFirst), LDT_LOAD_LAST_STEP - kFirst + 1);
    if (m_failed || m_step > LDT_LOAD_LAST_STEP) {
        CloseMsg();
        ShowMessageFinished(LDT_LOAD_CLOSE, Text(u"Load", u"ロード"));
        m_step = 0;
        m_dreg->Clean();
        return;
    }
    const Row* row = zevo::StepRow(zevo::Side::Load, m_step);
    const zevo::DregMark mark = row ? row->dreg : zevo::DregMark::None;
    if (mark == zevo::DregMark::Open)
        OpenDregStore();
    else if (mark == zevo::DregMark::Save)
        m_dreg->Clean();  // the motion programs have no local registers
}

void ZIDE_ZEVO_LDT_LOAD::OpenDregStore()
{
    char path[LDT_MAX_PATH];
    if (!GetItemPath("PRG/RXDATA/", "$DREG", "", path, LDT_MAX_PATH)) {
        m_dreg->Clean();
        return;
    }
    if (m_dreg->Open(StorageRoot(), path)) {
        if (m_dreg->LeftOut() != 0)
            AddFileOpenError("$DREG", "");  // some blocks had no memory: their registers are not written
        return;
    }
    // An absent "$DREG" means programs without local registers; one that is
    // there but cannot be read would leave them unwritten unnoticed.
    if (Host()->FileExists(path))
        AddFileFormatError("$DREG", "");
}

// ---------------------------------------------------------------------------
// The tree's model, the CPU checks and the questions

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepPlcCheck(const Row& row)
{
    // Read as it lies, with no format check: only the definition record counts.
    LdtFilePtr pcdef = OpenItem(row.folder, row.name, "", false, __LINE__);
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    const uint8_t* payload = pcdef ? pcdef->GetPacket(kPcDefRecord, &h) : nullptr;
    if (!payload || h.length < kPcDefMinLength) {
        AddErrorText(u"Cannot acquire model information of PLC", u"PLCの型式情報を取得できません");
        m_failed = 1;
        return Poll::Wait;
    }
    if (std::memcmp(payload, PlcInfo(), zevo::kPlcInfoSize) != 0) {
        AddErrorText(u"The ladder file does not match connected PLC", u"ラダーファイルと接続先PLCが異なります");
        m_failed = 1;
        return Poll::Wait;
    }
    return Poll::Done;
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepCpuCheck()
{
    if (m_subStep != 0)
        return Poll::Wait;  // the question is open
    return CreateStatusCheckPacket() ? Poll::Sent : Poll::Done;
}

bool ZIDE_ZEVO_LDT_LOAD::ProcessCpuCheck(bool wantRunning)
{
    if (m_subStep != 0)
        return false;
    ProcessStatusCheckPacket();
    // A CPU in the state wanted is not asked; CPU control still goes out.
    if (IsCpuKnown() && IsCpuRunning() == wantRunning)
        return true;
    m_subStep = 1;
    ShowQuestion(wantRunning ? Question::CpuRun : Question::CpuStop);
    return false;
}

ZIDE_ZEVO_LDT_LOAD::Poll ZIDE_ZEVO_LDT_LOAD::StepFlashQuestion()
{
    if (m_subStep == 0) {
        m_subStep = 1;
        ShowQuestion(Question::FlashSave);
    }
    return Poll::Wait;
}

void ZIDE_ZEVO_LDT_LOAD::ShowQuestion(Question question)
{
    CloseMsg();
    const char16_t* title = Text(u"Load", u"ロード");
    switch (question) {
    case Question::CpuStop: {
        const char16_t* const lines[] = {
            Text(u"It is necessary to STOP the CPU to", u"ロード時はCPUをSTOPさせる必要があり"),
            Text(u"load.", u"ます。"),
            Text(u"Do you want to do STOP CPU operation?", u"CPUをSTOPしてよろしいですか?")};
        static const int ys[] = {36, 56, 76};
        m_dialog = OpenQuestion(144, title, lines, ys, 3, 104, LDT_LOAD_YES);
        break;
    }
    case Question::FlashSave: {
        char16_t count[64];
        FormatErrorCount(GetErrorCount(), IsJapanese(), count);
        const char16_t* const lines[] = {
            GetErrorCount() == 0 ? Text(u"Transfer was completed.", u"転送が完了しました。") : count,
            Text(u"Do you want to save to Flash Memory?", u"フラッシュ保存を行いますか?")};
        static const int ys[] = {40, 70};
        m_dialog = OpenQuestion(140, title, lines, ys, 2, 98, LDT_LOAD_YES);
        break;
    }
    case Question::CpuRun: {
        const char16_t* const lines[] = {Text(u"Do you want to do RUN CPU operation?", u"CPUをRUNしてよろしいですか?")};
        static const int ys[] = {44};
        m_dialog = OpenQuestion(116, title, lines, ys, 1, 76, LDT_LOAD_YES);
        break;
    }
    }
    // A question that cannot be shown cannot be agreed to.
    if (m_dialog == 0)
        Answer(false);
}

void ZIDE_ZEVO_LDT_LOAD::CloseMsg()
{
    CloseQuestion(m_dialog, LDT_LOAD_YES);
}
