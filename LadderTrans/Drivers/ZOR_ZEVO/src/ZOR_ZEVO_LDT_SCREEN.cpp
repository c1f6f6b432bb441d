// Transfer screen base: life, touch dispatch, the exchange loop, the status
// box and the progress window.
#include "ZOR_ZEVO_LDT_SCREEN.h"

#include <vector>

#include "ZOR_ZEVO_LDT.h"

namespace {

// The status screen and the transfer screens each use their own box, chosen by m_kind.
constexpr LdtRect kStatusBoxTransfer{189, 118, 307, 187};
constexpr LdtRect kStatusBoxStatus{30, 83, 287, 172};
// The lamp colour given to DrawLamp whether or not the CPU state is known.
constexpr uint32_t kLampColor = 0x80FF00;
// Colour of the two diagonals drawn over the lamp while the CPU state is unknown.
constexpr uint32_t kCrossColor = 0x0000FF;
constexpr uint16_t kProgressWidth = 280;
constexpr uint16_t kProgressHeight = 140;

// A plain narrowing cast for the 16-bit coordinate fields of the drawing records.
int16_t S16(int v)
{
    return static_cast<int16_t>(v);
}

}  // namespace

ZIDE_ZEVO_LDT_SCREEN::~ZIDE_ZEVO_LDT_SCREEN()
{
    // Frees any errors still listed when the screen object goes away.
    FreeErrors();
}

// ---------------------------------------------------------------------------
// Helpers shared by the screens

CLdTransHostIf* ZIDE_ZEVO_LDT_SCREEN::Host() const
{
    return m_driver ? m_driver->Host() : nullptr;
}

bool ZIDE_ZEVO_LDT_SCREEN::IsJapanese() const
{
    return m_driver && m_driver->IsJapanese();
}

vexa::MutableByteSpan ZIDE_ZEVO_LDT_SCREEN::Buffer() const
{
    // Without a driver the span is empty, and every packet builder then refuses it as too small.
    return zevo::TransferSpan(m_driver ? m_driver->TransferBuffer().data() : nullptr);
}

bool ZIDE_ZEVO_LDT_SCREEN::Transmit()
{
    // Passes the screen kind and current step. ProcessArrivedReply compares the reply's
    // request.step with m_step to drop stale replies.
    return m_driver && m_driver->Transmit(m_kind, m_step);
}

LdtWindow ZIDE_ZEVO_LDT_SCREEN::BaseWindow() const
{
    return m_driver ? m_driver->BaseWindow() : 0;
}

uint16_t ZIDE_ZEVO_LDT_SCREEN::WindowNumber(LdtWindow window) const
{
    // The base window and 0 both map to 0; any other window maps to one less, so window 3 gives 2.
    return window == BaseWindow() || window == 0 ? 0 : static_cast<uint16_t>(window - 1);
}

void ZIDE_ZEVO_LDT_SCREEN::DrawTextAt(LdtWindow window, int x, int y, const char16_t* text, uint32_t color,
                                      uint32_t background) const
{
    LdtTextRecord rec;
    rec.x = S16(x);
    rec.y = S16(y);
    rec.text = text;
    rec.color = color;
    rec.background = background;
    rec.font = m_font;
    rec.cellWidth = m_charWidth;
    rec.cellHeight = m_charHeight;
    m_manager->DrawText(window, &rec);
}

void ZIDE_ZEVO_LDT_SCREEN::FillRect(LdtWindow window, int left, int top, int right, int bottom,
                                    uint32_t color) const
{
    LdtAreaRecord rec;
    rec.rect = {S16(left), S16(top), S16(right), S16(bottom)};
    rec.pattern = 1;
    rec.color1 = color;
    rec.color2 = color;
    m_manager->FillArea(window, &rec);
}

void ZIDE_ZEVO_LDT_SCREEN::DrawButtonAt(LdtWindow window, int left, int top, int right, int bottom,
                                        const char16_t* text) const
{
    const LdtRect rect{S16(left), S16(top), S16(right), S16(bottom)};
    m_manager->DrawButton(window, &rect, text, -1);
}

void ZIDE_ZEVO_LDT_SCREEN::AddTouch(uint16_t list, uint16_t id, int left, int top, int right, int bottom,
                                    uint8_t ack, LdtWindow window) const
{
    // Unlike the helpers above, this uses m_driver without checking it.
    m_driver->AddTouchList(list, id, S16(left), S16(top), S16(right), S16(bottom), ack, WindowNumber(window));
}

void ZIDE_ZEVO_LDT_SCREEN::DeleteTouch(uint16_t list, uint16_t id) const
{
    m_driver->DeleteTouchList(list, id);
}

void ZIDE_ZEVO_LDT_SCREEN::DeleteScreenTouches(uint16_t count) const
{
    // Deletes screen-list ids 0 through count - 1.
    for (uint16_t id = 0; id < count; ++id)
        DeleteTouch(LDT_LIST_SCREEN, id);
}

LdtWindow ZIDE_ZEVO_LDT_SCREEN::OpenPopup(uint16_t width, uint16_t height, const char16_t* title) const
{
    const LdtWindow window = m_manager->OpenWindow(width, height);
    if (window != 0)
        m_manager->DrawWindowFrame(window, width, height, title, nullptr);
    return window;
}

void ZIDE_ZEVO_LDT_SCREEN::ClosePopup(LdtWindow& window) const
{
    // Zeroes the caller's handle, so a second call does nothing.
    if (window != 0)
        m_manager->CloseWindow(window);
    window = 0;
}

LdtWindow ZIDE_ZEVO_LDT_SCREEN::OpenQuestion(uint16_t height, const char16_t* title, const char16_t* const* lines,
                                             const int* ys, int count, int buttonY, uint16_t yesId) const
{
    // Fixed at 312 wide. The Yes button takes yesId and No takes yesId + 1; with buttonY 72 they
    // span y 72..101.
    const LdtWindow window = OpenPopup(312, height, title);
    if (window == 0)
        return 0;
    for (int i = 0; i < count; ++i)
        DrawTextAt(window, 10, ys[i], lines[i]);
    DrawButtonAt(window, 31, buttonY, 150, buttonY + 29, Text(u"Yes", u"はい"));
    AddTouch(LDT_LIST_SCREEN, yesId, 31, buttonY, 150, buttonY + 29, 1, window);
    DrawButtonAt(window, 161, buttonY, 280, buttonY + 29, Text(u"No", u"いいえ"));
    AddTouch(LDT_LIST_SCREEN, static_cast<uint16_t>(yesId + 1), 161, buttonY, 280, buttonY + 29, 1, window);
    return window;
}

void ZIDE_ZEVO_LDT_SCREEN::CloseQuestion(LdtWindow& window, uint16_t yesId) const
{
    if (window == 0)
        return;
    // Deletes both button ids that OpenQuestion registered.
    DeleteTouch(LDT_LIST_SCREEN, yesId);
    DeleteTouch(LDT_LIST_SCREEN, static_cast<uint16_t>(yesId + 1));
    ClosePopup(window);
}

// ---------------------------------------------------------------------------
// Life

bool ZIDE_ZEVO_LDT_SCREEN::Init(ZIDE_ZEVO_LDT* driver)
{
    m_driver = driver;
    // The driver is dereferenced at once, so it must not be null.
    m_manager = driver->Manager();
    const tag_LT_ST_INIT_PARAM& p = driver->Param();
    m_font = p.font;
    m_charWidth = p.charWidth;
    m_charHeight = p.charHeight;

    // Resets the whole state before Open is called, so Open starts from a blank screen with no
    // errors.
    m_state = State{};
    m_file = LdtSourceFileState{};
    m_step = 0;
    m_subStep = 0;
    m_failed = m_stepDone = m_abortShown = m_aborted = m_cpuKnown = m_cpuRunning = 0;
    ClearError();
    Open();
    return true;
}

bool ZIDE_ZEVO_LDT_SCREEN::Shutdown()
{
    // Close runs first. Then every popup and all common-list touch ids 0..LDT_LIST5_COUNT-1 go.
    Close();
    // The screen may go in the middle of a transfer (the "MENU" button stays
    // reachable): no popup and no touch area may outlive its records.
    CloseAllWindows();
    for (uint16_t id = 0; id < LDT_LIST5_COUNT; ++id)
        DeleteTouch(LDT_LIST_COMMON, id);
    // Only a screen that is in the middle of a step has marked the transfer active.
    if (m_step != 0)
        m_manager->SetTransferActive(false);
    m_file.file.reset();
    m_file.second.reset();
    m_file.record = {};
    ClearError();
    return true;
}

void ZIDE_ZEVO_LDT_SCREEN::CloseAllWindows()
{
    CloseProgressWindow();
    CloseMessageWindow();
    // Closes the remaining popups, and clears m_abortShown so ScreenEvent is not left blocked.
    for (LdtWindow* w : {&m_state.abortWindow, &m_state.logonWindow, &m_state.flashWindow})
        ClosePopup(*w);
    m_abortShown = 0;
}

bool ZIDE_ZEVO_LDT_SCREEN::GetEvent(uint16_t list, uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event)
{
    // The common list is served from list5. The screen list goes to the per-screen overload, and
    // any other list has no event.
    if (list == LDT_LIST_COMMON)
        return m_state.list5.Get(id, rect, event);
    if (list == LDT_LIST_SCREEN)
        return GetEvent(id, rect, event);
    return false;
}

void ZIDE_ZEVO_LDT_SCREEN::TouchEvent(tag_ST_LTM_EVENT_INFO* event)
{
    if (!event)
        return;
    const uint16_t id = event->id;
    // A running transfer keeps the folder it started with.
    if (m_step != 0 && m_state.folderListShown && event->list == LDT_LIST_SCREEN && id <= LDT_ID_FOLDER_DOWN) {
        m_manager->SignalRejected();
        return;
    }
    const bool folderRow = event->list == LDT_LIST_SCREEN && m_state.folderListShown && id >= LDT_ID_FOLDER_ROW0 &&
                           id < LDT_ID_FOLDER_UP;
    // m_lastTap is cleared by any touch other than a folder row.
    if (!folderRow)
        m_lastTap = 0;

    if (event->list == LDT_LIST_SCREEN) {
        // Without a folder list every screen id goes to the screen. With one, only ids above the
        // folder controls go there.
        if (!m_state.folderListShown || id > LDT_ID_FOLDER_DOWN) {
            TouchEventScreen(event);
        } else if (id == LDT_ID_STORAGE_CF || id == LDT_ID_STORAGE_USB) {
            // A tap on the storage already selected changes nothing.
            if (m_state.storage != id) {
                m_state.storage = static_cast<uint8_t>(id);
                EventStrageChanged();
            }
        } else if (folderRow) {
            // Row index: ROW0 gives 0, the next id gives 1, and so on.
            EventListSelected(static_cast<uint8_t>(id - LDT_ID_FOLDER_ROW0));
        } else {
            // The only ids left here are LDT_ID_FOLDER_UP and LDT_ID_FOLDER_DOWN.
            EventListScrolled(id == LDT_ID_FOLDER_UP);
        }
        return;
    }
    if (event->list != LDT_LIST_COMMON)
        return;
    switch (id) {
    case LDT_ID_PROGRESS_CANCEL:
        // Accepted only while the progress window is open and no abort is asked or already
        // decided. The flag is set before ShowAbortMessage, which clears it again if no popup
        // opens.
        if (m_state.progressWindow != 0 && !m_abortShown && !m_aborted) {
            m_manager->SignalAccepted();
            m_abortShown = 1;
            ShowAbortMessage();
        }
        break;
    case LDT_ID_ERROR_UP:
    case LDT_ID_ERROR_DOWN:
        EventErrorListScrolled(id == LDT_ID_ERROR_UP);
        break;
    case LDT_ID_LOGON_USER:
        // The user name and password dialogs both allow 16 characters and differ only in the sixth
        // argument.
        m_driver->InputDialog(Text(u"User Name", u"ユーザ名"), m_state.userName, 16, &CheckInputForUserName, false,
                              false, false);
        break;
    case LDT_ID_LOGON_PASSWORD:
        m_driver->InputDialog(Text(u"Password", u"パスワード"), m_state.password, 16, &CheckInputForPassword, false,
                              true, false);
        break;
    case LDT_ID_LOGON_OK:
        EnterLogon();
        break;
    case LDT_ID_LOGON_CANCEL:
        CloseLogon(false);
        break;
    case LDT_ID_ABORT_OK:
        CloseAbortMessage(true);
        break;
    case LDT_ID_ABORT_CANCEL:
        CloseAbortMessage(false);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// The exchange loop: at step 0 one status check after another, otherwise one
// request per step (or per block) and its reply.

void ZIDE_ZEVO_LDT_SCREEN::ScreenEvent()
{
    // While the abort question is up nothing is processed or sent, so a reply waits until it is
    // answered.
    if (m_abortShown || !m_driver)
        return;
    if (m_state.retryWaiting) {
        // Resends only if the same step is still running and has not failed.
        if (!m_failed && m_step == m_retryStep) {
            ResendAfterBusy();
            return;
        }
        m_state.retryWaiting = false;  // the step moved on: the request is no longer wanted
    }
    if (m_driver->IsReadyToProcessReply()) {
        ProcessArrivedReply();
        // After a busy reply the request stays in the buffer for ResendAfterBusy, so nothing new
        // may be built over it.
        if (m_state.retryWaiting)
            return;
    }
    // A failed or finished step drops back to step 0; m_failed itself stays set until
    // ShowMessageFinished clears it.
    if (m_failed || m_stepDone) {
        m_stepDone = 0;
        IncrementSequence();
    }
    if (m_driver->IsReadyToTransmit()) {
        // Step 0 always sends a status check. Other steps build their own request, and nothing is
        // sent when building fails.
        const bool built = m_step == 0 ? CreateStatusCheckPacket() : CreatePacket();
        if (built)
            Transmit();
    }
}

void ZIDE_ZEVO_LDT_SCREEN::ProcessArrivedReply()
{
    tag_LT_ST_REQUEST_INFO& request = m_driver->Request();
    // Cleared before the step check, so a stale reply is consumed as well as ignored.
    request.pending = 0;
    request.replyArrived.store(0, std::memory_order_relaxed);
    if (request.step != m_step)
        return;  // sent for a step that is over
    // Computed first so that later reply handlers can read the code with GetReplyError.
    const uint8_t code = zevo::ComputeReplyError(Buffer());
    if (code == zevo::kReplyBusy) {
        // The controller is busy: the same request again after 500 ms. The
        // wait is kept as a time stamp so that the runtime's thread goes on
        // drawing and taking touches meanwhile.
        m_state.retryWaiting = true;
        m_retryStep = m_step;
        m_busyTick = Host()->GetTick();
        return;
    }
    // The status check is handled whatever the host result was; only later steps look at timeouts
    // and connection failures.
    if (m_step == 0) {
        ProcessStatusCheckPacket();
    } else if (m_driver->IsTimedoutError(request.hostResult)) {
        m_failed = 1;
        AddErrorText(u"Response timed out has occurred", u"PLCからの応答がありません");
    } else if (request.hostResult == 0) {
        ProcessReply();
    } else {
        m_failed = 1;
        AddErrorText(u"Failed in connection to PLC", u"PLCに接続できません");
    }
}

void ZIDE_ZEVO_LDT_SCREEN::ResendAfterBusy()
{
    CLdTransHostIf* host = Host();
    // Keeps waiting until LDT_BUSY_RETRY_MS have passed. Then it marks the same request with bit 7
    // and sends it again.
    if (host->TickDiff(m_busyTick, host->GetTick()) < LDT_BUSY_RETRY_MS)
        return;
    m_state.retryWaiting = false;
    zevo::MarkBusyRetry(Buffer());
    Transmit();
}

void ZIDE_ZEVO_LDT_SCREEN::IncrementSequence()
{
    m_step = 0;
    m_subStep = 0;
}

// ---------------------------------------------------------------------------
// Status box

void ZIDE_ZEVO_LDT_SCREEN::DrawStatusBox()
{
    const LdtRect box = m_kind == LDT_KIND_STATUS ? kStatusBoxStatus : kStatusBoxTransfer;
    const LdtWindow base = BaseWindow();
    LdtAreaRecord frame;
    frame.rect = box;
    frame.pattern = 1;
    frame.color1 = LDT_BLACK;
    frame.color2 = LDT_BLACK;
    m_manager->DrawFrame(base, &frame);
    // The title is drawn 8 pixels above the box top, over its frame line.
    DrawTextAt(base, box.left + 5, box.top - 8, Text(u"CPU Status", u"CPUステータス"), LDT_BLACK, LDT_BACKGROUND);
    // Shows the unknown state until a status check reply sets m_cpuKnown.
    m_cpuKnown = 0;
    DrawStatusBoxCurrent();
}

void ZIDE_ZEVO_LDT_SCREEN::DrawStatusBoxCurrent()
{
    const bool status = m_kind == LDT_KIND_STATUS;
    const LdtRect box = status ? kStatusBoxStatus : kStatusBoxTransfer;
    // For the status box (left 30, top 83) with a character height of 16, the lamp spans (65,111)
    // to (88,134). For the transfer box it spans (204,136) to (227,159).
    const int left = box.left + (status ? 35 : 15);
    const int top = box.top + m_charHeight + (status ? 12 : 2);
    const LdtRect lamp{S16(left), S16(top), S16(left + 23), S16(top + 23)};
    const LdtWindow base = BaseWindow();
    const char16_t* state = u"UNKNOWN";
    if (!m_cpuKnown) {
        m_manager->DrawLamp(base, &lamp, false, kLampColor);
        LdtLineRecord line;
        line.color1 = kCrossColor;
        line.color2 = kCrossColor;
        line.width = 2;
        line.style = 2;
        // Two diagonals, each inset 5 pixels from the lamp's corners, form a cross.
        line.from = {S16(lamp.left + 5), S16(lamp.top + 5)};
        line.to = {S16(lamp.right - 5), S16(lamp.bottom - 5)};
        m_manager->DrawLine(base, &line);
        line.from = {S16(lamp.right - 5), S16(lamp.top + 5)};
        line.to = {S16(lamp.left + 5), S16(lamp.bottom - 5)};
        m_manager->DrawLine(base, &line);
    } else {
        m_manager->DrawLamp(base, &lamp, m_cpuRunning != 0, kLampColor);
        // All three state texts are seven characters long.
        state = m_cpuRunning ? u"RUN    " : u"STOP   ";
    }
    DrawTextAt(base, lamp.right + 10, lamp.top + 4, state, LDT_BLACK, LDT_BACKGROUND);
}

// ---------------------------------------------------------------------------
// Progress window

void ZIDE_ZEVO_LDT_SCREEN::InitProgressWindow()
{
    // An earlier progress window is closed first. The abort flags and the error list are reset
    // even when the new popup fails to open.
    CloseProgressWindow();
    char16_t title[64] = {};
    m_driver->GetMenuName(m_kind, title, 64);
    m_state.progressWindow = OpenPopup(kProgressWidth, kProgressHeight, title);
    m_abortShown = 0;
    m_aborted = 0;
    ClearError();
    if (m_state.progressWindow == 0)
        return;
    DrawTextAt(m_state.progressWindow, 10, 32, Text(u"Transferring", u"転送中"), LDT_BLACK, LDT_BACKGROUND);
    LdtAreaRecord bar;
    // 260 pixels wide (10..269), the same scale SetProgressPos uses.
    bar.rect = {10, 56, 269, 80};
    bar.pattern = 3;
    bar.color1 = LDT_DARK;
    bar.color2 = LDT_WHITE;
    m_manager->FillArea(m_state.progressWindow, &bar);
    DrawButtonAt(m_state.progressWindow, 149, 96, 269, 126, Text(u"Cancel", u"キャンセル"));
    AddTouch(LDT_LIST_COMMON, LDT_ID_PROGRESS_CANCEL, 149, 96, 269, 126, 0, m_state.progressWindow);
}

void ZIDE_ZEVO_LDT_SCREEN::SetProgressPos(uint16_t position, uint16_t total)
{
    // A total of 0 has no bar to show.
    if (m_state.progressWindow == 0 || total == 0)
        return;
    if (position > total)
        position = total;
    // For example, 3 of 8 gives 10 + 780 / 8 - 1 = 106, and a full bar ends at 269. Position 0
    // gives 9, so nothing is drawn.
    const int right = 10 + position * 260 / total - 1;
    if (right < 10)
        return;
    LdtAreaRecord bar;
    bar.rect = {10, 56, S16(right), 80};
    bar.pattern = 3;
    bar.color1 = LDT_DARK;
    bar.color2 = 0xFF0000;
    m_manager->FillArea(m_state.progressWindow, &bar);
}

void ZIDE_ZEVO_LDT_SCREEN::CloseProgressWindow()
{
    if (m_state.progressWindow == 0)
        return;
    DeleteTouch(LDT_LIST_COMMON, LDT_ID_PROGRESS_CANCEL);
    ClosePopup(m_state.progressWindow);
    // Closing the progress window also ends any abort request.
    m_abortShown = 0;
    m_aborted = 0;
}

void ZIDE_ZEVO_LDT_SCREEN::OpenProgressKeepingErrors()
{
    // Copied out because InitProgressWindow clears the list, then added back in their original
    // order.
    std::vector<tag_ZOR_ZEVO_LDT_ERROR_INFO> earlier;
    for (uint32_t i = 0; i < GetErrorCount(); ++i)
        earlier.push_back(*GetErrorInfo(i));
    InitProgressWindow();
    for (const auto& e : earlier)
        AddErrorInfo(e);
}

ZIDE_ZEVO_LDT_SCREEN::ModuleMove ZIDE_ZEVO_LDT_SCREEN::StepModuleWalk(zevo::MapWalk& walk, LdtFilePtr& kept,
                                                                      uint32_t& items, char (&name)[9])
{
    // Sub-steps: 3 takes the next slot of the map and 4 the slot's next sub-module. 5 keeps an SVB
    // module's file, and any other value walks that file's parameter items. The result is Over
    // when the map runs out, Module or Param when `name` holds a file name, and Next otherwise.
    switch (m_subStep) {
    case 3: {
        if (!walk.HasEntry())
            return ModuleMove::Over;
        const auto slot = walk.Entry();
        // The position is taken before Advance, so m_slot is the slot just read.
        m_slot = static_cast<uint32_t>(walk.Position());
        walk.Advance();
        if (zevo::IsEmptySlot(slot))
            return ModuleMove::Next;
        // The module number is slot byte 2, and the sub-module walk restarts at 0.
        m_moduleNo = slot[2];
        m_subModule = 0;
        m_subStep = 4;
        return ModuleMove::Next;
    }
    case 4: {
        // The sub-id is one byte: a slot beyond it has no sub-module list.
        tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
        const std::span<uint8_t> subs =
            m_slot <= 0xFF ? m_file.second->GetPacketPayload(zevo::kRecSubModules, static_cast<uint16_t>(m_slot), &h)
                           : std::span<uint8_t>();
        std::span<const uint8_t> entry;
        if (m_subModule < h.count)
            entry = zevo::MapWalk(subs, m_subModule * zevo::kSlotEntry, zevo::kSlotEntry).Entry();
        // No list, or an index past h.count, means this slot is done: back to sub-step 3.
        if (subs.empty() || entry.empty()) {
            m_subStep = 3;
            return ModuleMove::Next;
        }
        m_svb = zevo::IsSvbModule(entry);
        // A sub-module without a name is skipped. A named one returns Module with m_subStep still
        // 4.
        if (!zevo::EsltName(m_slot, entry[1], name)) {
            ++m_subModule;
            return ModuleMove::Next;
        }
        return ModuleMove::Module;
    }
    case 5:
        // Only SVB modules keep their file; without a file the walk moves to the next sub-module.
        if (!m_svb)
            m_file.file.reset();
        if (!m_file.file) {
            ++m_subModule;
            m_subStep = 4;
            return ModuleMove::Next;
        }
        // `kept` takes ownership of the file, and the item search starts again at 0.
        kept = std::move(m_file.file);
        items = 0;
        m_subStep = 6;
        return ModuleMove::Next;
    default: {
        tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
        const std::span<uint8_t> list = kept->GetPacketPayload(zevo::kRecSvbItems, LDT_ANY_SUB, &h);
        uint32_t position = 0;
        if (!list.empty() && zevo::NextSvbParamItem(list, h.count, items, position)) {
            // `items` becomes position + 1: this is the number given to SvpName and the value
            // passed to the next NextSvbParamItem call. An item found at position 4 gives 5.
            items = position + 1;
            return zevo::SvpName(m_moduleNo, items, name) ? ModuleMove::Param : ModuleMove::Next;
        }
        // No item left: the file is released and the walk moves to the next sub-module.
        kept.reset();
        ++m_subModule;
        m_subStep = 4;
        return ModuleMove::Next;
    }
    }
}
