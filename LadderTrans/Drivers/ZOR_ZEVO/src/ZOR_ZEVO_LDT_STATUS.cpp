// The CPU status screen.
#include "ZOR_ZEVO_LDT_STATUS.h"

#include "ZOR_ZEVO_LDT.h"

namespace {

// One button of the status screen: its list id, its rectangle in the base window, and the English
// and Japanese captions that Text chooses between.
struct Button {
    uint16_t id;
    int left, top, right, bottom;
    const char16_t* english;
    const char16_t* japanese;
};

// RUN, STOP and FLASH have ids 0 to 2, which are the ids TouchEventScreen treats as new actions
// (id <= LDT_STATUS_FLASH).
constexpr Button kButtons[] = {
    {LDT_STATUS_RUN, 177, 93, 277, 122, u"RUN", u"RUN"},
    {LDT_STATUS_STOP, 177, 133, 277, 162, u"STOP", u"STOP"},
    {LDT_STATUS_FLASH, 30, 187, 287, 216, u"Save to Flash Memory", u"フラッシュ保存"},
};

// ShowConfirmation puts Yes at x 31 to 150 and No at x 161 to 280, inside this width.
constexpr uint16_t kConfirmWidth = 312;

}  // namespace

void ZIDE_ZEVO_LDT_STATUS::Open()
{
    // Zeroing m_confirmWindow lets CloseMsg know there is no question open yet.
    m_controls.Clear();
    m_confirmWindow = 0;
    DrawStatusBox();
    const LdtWindow base = BaseWindow();
    for (const Button& b : kButtons) {
        DrawButtonAt(base, b.left, b.top, b.right, b.bottom, Text(b.english, b.japanese));
        AddTouch(LDT_LIST_SCREEN, b.id, b.left, b.top, b.right, b.bottom, 1, base);
    }
}

void ZIDE_ZEVO_LDT_STATUS::Close()
{
    // A question left open goes with the screen.
    CloseMsg();
    DeleteScreenTouches(LDT_STATUS_IDS);
}

bool ZIDE_ZEVO_LDT_STATUS::GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event)
{
    return m_controls.Get(id, rect, event);
}

void ZIDE_ZEVO_LDT_STATUS::TouchEventScreen(tag_ST_LTM_EVENT_INFO* event)
{
    const uint16_t id = event->id;
    // While busy, a RUN, STOP or FLASH press is refused. CLOSE, YES and NO still pass, because
    // they answer the running action's message.
    if (id <= LDT_STATUS_FLASH && IsBusy()) {
        // A new action waits until the running one and its message are over.
        m_manager->SignalRejected();
        return;
    }
    switch (id) {
    case LDT_STATUS_RUN:
        // RUN and STOP are single steps that IncrementSequence ends at once. FLASH starts a chain
        // at STOP_CHECK, and ++m_step walks it through FLASH_STOP, FLASH_SAVE, START_CHECK and
        // FLASH_RUN to END.
        m_step = LDT_STATUS_STEP_RUN;
        break;
    case LDT_STATUS_STOP:
        m_step = LDT_STATUS_STEP_STOP;
        break;
    case LDT_STATUS_FLASH:
        // Clears the abort state that an earlier flash save may have left.
        m_abortShown = 0;
        m_aborted = 0;
        m_step = LDT_STATUS_STEP_STOP_CHECK;
        break;
    case LDT_STATUS_CLOSE:
        CloseMessageFinished();
        break;
    case LDT_STATUS_YES:
        // YES marks the waiting check step done, so the chain moves on to the step that acts on
        // the answer.
        m_stepDone = 1;
        CloseMsg();
        break;
    case LDT_STATUS_NO:
        // NO to the stop question gives up the save: m_failed makes IncrementSequence skip the
        // remaining steps and show the finished message. NO to the start question moves to
        // FLASH_RUN as done, so the next ++m_step gives 8 (END) and RUN is never sent.
        if (m_step == LDT_STATUS_STEP_STOP_CHECK) {
            m_failed = 1;
            m_aborted = 1;
        } else if (m_step == LDT_STATUS_STEP_START_CHECK) {
            m_stepDone = 1;
            m_step = LDT_STATUS_STEP_FLASH_RUN;
        }
        CloseMsg();
        break;
    default:
        return;
    }
    // Every handled id restarts the current step at sub step 0.
    m_subStep = 0;
    // A new action starts with an empty list; an answer to a question keeps
    // what the action has listed so far.
    if (id <= LDT_STATUS_FLASH)
        ClearError();
}

bool ZIDE_ZEVO_LDT_STATUS::CreatePacket()
{
    switch (m_step) {
    case LDT_STATUS_STEP_RUN:
    // The flash chain's stop and run send the same CPU control packets as the buttons. When a
    // flash save packet cannot be built, the step is marked done so the chain goes on without a
    // reply. With no step, nothing is built.
    case LDT_STATUS_STEP_FLASH_RUN:
        return CreateCpuControlPacket(true);
    case LDT_STATUS_STEP_STOP:
    case LDT_STATUS_STEP_FLASH_STOP:
        return CreateCpuControlPacket(false);
    case LDT_STATUS_STEP_STOP_CHECK:
        return CreateCpuStopCheck();
    case LDT_STATUS_STEP_FLASH_SAVE:
        if (CreateFlashSave())
            return true;
        m_stepDone = 1;
        return false;
    case LDT_STATUS_STEP_START_CHECK:
        return CreateCpuStartCheck();
    default:
        m_stepDone = 1;
        return false;
    }
}

void ZIDE_ZEVO_LDT_STATUS::ProcessReply()
{
    switch (m_step) {
    case LDT_STATUS_STEP_RUN:
    case LDT_STATUS_STEP_STOP:
        m_step = 0;  // the polling shows what the CPU did
        break;
    case LDT_STATUS_STEP_STOP_CHECK:
        m_stepDone = ProcessCpuStopCheck() ? 1 : 0;
        break;
    case LDT_STATUS_STEP_FLASH_STOP:
    case LDT_STATUS_STEP_FLASH_RUN:
        m_stepDone = 1;
        break;
    case LDT_STATUS_STEP_FLASH_SAVE:
        m_stepDone = ProcessFlashSave() ? 1 : 0;
        break;
    case LDT_STATUS_STEP_START_CHECK:
        m_stepDone = ProcessCpuStartCheck() ? 1 : 0;
        break;
    default:
        m_step = 0;
        break;
    }
}

void ZIDE_ZEVO_LDT_STATUS::IncrementSequence()
{
    m_subStep = 0;
    // RUN and STOP end after one reply. A failure there is signalled as a rejection instead of
    // opening a message.
    if (m_step == LDT_STATUS_STEP_RUN || m_step == LDT_STATUS_STEP_STOP) {
        m_step = 0;
        if (m_failed) {
            m_manager->SignalRejected();
            m_failed = 0;
        }
        return;
    }
    // With no failure the chain advances one step and returns, for example 5 (FLASH_SAVE) becomes
    // 6 (START_CHECK). Only reaching END, or any failure, shows the finished message and goes
    // idle.
    if (!m_failed) {
        ++m_step;
        if (m_step != LDT_STATUS_STEP_END)
            return;
    }
    ShowMessageFinished(LDT_STATUS_CLOSE, Text(u"Save to Flash Memory", u"フラッシュ保存"));
    m_step = 0;
}

// ---------------------------------------------------------------------------
// The two questions of the flash save

bool ZIDE_ZEVO_LDT_STATUS::CreateCpuStopCheck()
{
    // A packet is built only at sub step 0. While the question is open (sub step 1), nothing is
    // sent.
    return m_subStep == 0 && CreateStatusCheckPacket();
}

bool ZIDE_ZEVO_LDT_STATUS::ProcessCpuStopCheck()
{
    return ProcessCpuCheck(false);
}

bool ZIDE_ZEVO_LDT_STATUS::CreateCpuStartCheck()
{
    return m_subStep == 0 && CreateStatusCheckPacket();
}

bool ZIDE_ZEVO_LDT_STATUS::ProcessCpuStartCheck()
{
    return ProcessCpuCheck(true);
}

bool ZIDE_ZEVO_LDT_STATUS::ProcessCpuCheck(bool wantRunning)
{
    // At sub step 0 the status reply decides. A CPU that is known to be in the wanted state passes
    // at once with no question, so a save on a stopped CPU goes straight to FLASH_STOP. Otherwise
    // the question opens, and later calls pass only once m_subStep has gone past 1.
    if (m_subStep == 0) {
        ProcessStatusCheckPacket();
        if (IsCpuKnown() && IsCpuRunning() == wantRunning)
            return true;
        m_subStep = 1;
        if (wantRunning)
            ShowCpuStartMsg();
        else
            ShowCpuStopMsg();
        return false;
    }
    return m_subStep > 1;
}

void ZIDE_ZEVO_LDT_STATUS::ShowCpuStopMsg()
{
    static const char16_t* const english[] = {u"It is necessary to STOP the CPU to", u"save to Flash Memory.",
                                              u"Do you want to do STOP CPU operation?"};
    static const char16_t* const japanese[] = {u"フラッシュ保存時はCPUをSTOPさせる", u"必要があります。",
                                               u"CPUをSTOPしてよろしいですか?"};
    // These are the y positions of the three lines. The popup is 144 high, with its buttons at y
    // 104.
    static const int ys[] = {36, 56, 76};
    ShowConfirmation(144, IsJapanese() ? japanese : english, ys, 3, 104);
}

void ZIDE_ZEVO_LDT_STATUS::ShowCpuStartMsg()
{
    const char16_t* const line[] = {Text(u"Do you want to do RUN CPU operation?", u"CPUをRUNしてよろしいですか?")};
    static const int ys[] = {44};
    ShowConfirmation(116, line, ys, 1, 76);
}

void ZIDE_ZEVO_LDT_STATUS::ShowConfirmation(uint16_t height, const char16_t* const* lines, const int* ys, int count,
                                            int buttonY)
{
    // Closing any earlier question first keeps a single confirm window and a single Yes/No pair.
    CloseMsg();
    m_confirmWindow = OpenPopup(kConfirmWidth, height, Text(u"Save to Flash Memory", u"フラッシュ保存"));
    // With no window, nothing is drawn and no Yes or No touch is added.
    if (m_confirmWindow == 0)
        return;
    for (int i = 0; i < count; ++i)
        DrawTextAt(m_confirmWindow, 10, ys[i], lines[i]);
    DrawButtonAt(m_confirmWindow, 31, buttonY, 150, buttonY + 29, Text(u"Yes", u"はい"));
    AddTouch(LDT_LIST_SCREEN, LDT_STATUS_YES, 31, buttonY, 150, buttonY + 29, 1, m_confirmWindow);
    DrawButtonAt(m_confirmWindow, 161, buttonY, 280, buttonY + 29, Text(u"No", u"いいえ"));
    AddTouch(LDT_LIST_SCREEN, LDT_STATUS_NO, 161, buttonY, 280, buttonY + 29, 1, m_confirmWindow);
}

void ZIDE_ZEVO_LDT_STATUS::CloseMsg()
{
    // Without an open question nothing is done. Otherwise the Yes and No touches are removed
    // before the popup closes.
    if (m_confirmWindow == 0)
        return;
    DeleteTouch(LDT_LIST_SCREEN, LDT_STATUS_YES);
    DeleteTouch(LDT_LIST_SCREEN, LDT_STATUS_NO);
    ClosePopup(m_confirmWindow);
}
