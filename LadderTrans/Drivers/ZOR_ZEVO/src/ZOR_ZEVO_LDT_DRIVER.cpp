// The controller driver: menu of transfer screens, version check, transfer
// buffer and request exchange, and the module's entry points.
#include <new>

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_DUMP.h"
#include "ZOR_ZEVO_LDT_LOAD.h"
#include "ZOR_ZEVO_LDT_SCREEN.h"
#include "ZOR_ZEVO_LDT_STATUS.h"

namespace {

// CheckDriverVersion accepts any version at or above this value.
constexpr uint32_t kMinDriverVersion = 0x010C0000;
constexpr const char* kSource = "LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT";
// This value is passed as the line when the buffer allocation error is reported.
constexpr int kBufferLine = 56;

struct MenuEntry {
    const char16_t* english;
    const char16_t* japanese;
};

// Each row gives English and Japanese text, and Text() picks one of them.
constexpr MenuEntry kMenu[] = {
    {u"Load[->CPU]", u"ロード[->CPU]"},
    {u"Dump[CPU->]", u"ダンプ[CPU->]"},
    {u"Status", u"ステータス情報"},
};
constexpr uint16_t kMenuCount = sizeof kMenu / sizeof kMenu[0];

}  // namespace

ZIDE_ZEVO_LDT::~ZIDE_ZEVO_LDT()
{
    // DeleteScreen accepts null.
    DeleteScreen(m_screen);
}

bool ZIDE_ZEVO_LDT::InitDriver()
{
    m_screen = nullptr;
    // Without a host or memory there is no buffer, so an error is reported; MenuSelected then
    // shows an error instead of opening a screen.
    m_buffer = static_cast<uint8_t*>(Host() ? Host()->MemAlloc(LDT_XFER_SIZE) : nullptr);
    if (!m_buffer) {
        ReportMemoryError(kSource, kBufferLine);
        return false;
    }
    for (std::size_t i = 0; i < LDT_XFER_SIZE; ++i)
        m_buffer[i] = 0;
    // The request shares the buffer, and with pending cleared IsReadyToTransmit reports that it is
    // ready.
    m_request.buffer = m_buffer;
    m_request.replyArrived.store(0, std::memory_order_relaxed);
    m_request.pending = 0;
    return true;
}

bool ZIDE_ZEVO_LDT::ShutdownDriver()
{
    // The screen is shut down while the buffer still exists.
    CloseDriverScreen();
    if (m_buffer && Host())
        Host()->MemFree(m_buffer);
    m_buffer = nullptr;
    // With the buffer gone, Transmit refuses to send.
    m_request.buffer = nullptr;
    return true;
}

bool ZIDE_ZEVO_LDT::CheckDriverVersion(uint32_t version)
{
    return version >= kMinDriverVersion;
}

void ZIDE_ZEVO_LDT::GetSupportDriverVersion(char16_t* text, uint32_t capacity)
{
    LdtStrCpy16(text, capacity, u"V1.12.00");
}

void ZIDE_ZEVO_LDT::TouchDriverEvent(tag_ST_LTM_EVENT_INFO* event)
{
    if (m_screen)
        m_screen->TouchEvent(event);
}

void ZIDE_ZEVO_LDT::ScreenDriverEvent()
{
    if (m_screen)
        m_screen->ScreenEvent();
}

void ZIDE_ZEVO_LDT::MenuSelected()
{
    if (IsReadyToProcessReply()) {
        // A reply for the screen that was shown before: nobody will take it.
        m_request.pending = 0;
        m_request.replyArrived.store(0, std::memory_order_relaxed);
    }
    CloseDriverScreen();
    if (!m_buffer) {
        // No transfer buffer, so no transfer screen: it could never send.
        DrawTextAt(BaseWindow(), 10, 76, Text(u"Memory allocate error!", u"メモリを確保できません。"));
        return;
    }
    // CreateScreen gets SelectedMenu() as the kind; an unknown kind or a failed allocation leaves
    // no screen.
    m_screen = CreateScreen(SelectedMenu());
    if (m_screen)
        m_screen->Init(this);
}

void ZIDE_ZEVO_LDT::ShowScreen(ZIDE_ZEVO_LDT_SCREEN* screen, uint16_t kind)
{
    // The driver takes ownership of screen and deletes the previous screen first; a null screen
    // only closes the current one.
    CloseDriverScreen();
    SetSelectedMenu(kind);
    m_screen = screen;
    if (!m_screen)
        return;
    m_screen->SetKind(kind);
    m_screen->Init(this);
}

void ZIDE_ZEVO_LDT::CloseDriverScreen()
{
    if (!m_screen)
        return;
    m_screen->Shutdown();
    DeleteScreen(m_screen);
    m_screen = nullptr;
}

uint16_t ZIDE_ZEVO_LDT::GetMenuCount()
{
    return kMenuCount;
}

uint16_t ZIDE_ZEVO_LDT::GetMenuName(uint16_t index, char16_t* text, uint32_t capacity)
{
    // An out-of-range index writes empty text and returns 0.
    if (index >= kMenuCount) {
        LdtStrCpy16(text, capacity, u"");
        return 0;
    }
    return static_cast<uint16_t>(LdtStrCpy16(text, capacity, Text(kMenu[index].english, kMenu[index].japanese)));
}

uint16_t ZIDE_ZEVO_LDT::GetVersion(char16_t* text, uint32_t capacity)
{
    return static_cast<uint16_t>(LdtStrCpy16(text, capacity, u"V1.00.00"));
}

bool ZIDE_ZEVO_LDT::GetEvent(uint16_t list, uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event)
{
    // Without a screen there are no events to return.
    return m_screen && m_screen->GetEvent(list, id, rect, event);
}

// ---------------------------------------------------------------------------
// Request exchange

bool ZIDE_ZEVO_LDT::Transmit(uint16_t screenKind, uint16_t step)
{
    if (!m_buffer)
        return false;
    m_request.screenKind = screenKind;
    m_request.step = step;
    // Every flag is reset before SendRequest, so an arrival flag set by the manager belongs to
    // this request.
    TransferBuffer().setReplyLength(0);
    m_request.pending = 1;
    m_request.hostResult = 0;
    m_request.replyArrived.store(0, std::memory_order_relaxed);
    Manager()->SendRequest(&m_request);
    return true;
}

bool ZIDE_ZEVO_LDT::IsReadyToTransmit() const
{
    // Nothing is outstanding, so a new request may go.
    if (!m_request.pending)
        return true;
    // Only a reply that has arrived for another screen kind frees the link; the current screen's
    // own reply must first be taken through IsReadyToProcessReply. For example, after a dump
    // request is sent and the status screen is selected, the reply arriving makes the link free.
    return m_request.replyArrived.load(std::memory_order_acquire) != 0 && m_request.screenKind != SelectedMenu();
}

bool ZIDE_ZEVO_LDT::IsReadyToProcessReply()
{
    const bool arrived = m_request.replyArrived.load(std::memory_order_acquire) != 0;
    // A step-0 request takes its reply whichever screen is now selected.
    if (m_request.pending && m_request.step == 0)
        return arrived;
    if (m_request.screenKind == SelectedMenu())
        return arrived;
    // A reply for another screen is discarded here, which frees the link for the current one.
    if (arrived) {
        m_request.pending = 0;
        m_request.replyArrived.store(0, std::memory_order_relaxed);
    }
    return false;
}

// ---------------------------------------------------------------------------
// Transfer screens

ZIDE_ZEVO_LDT_SCREEN* ZIDE_ZEVO_LDT::CreateScreen(uint16_t kind)
{
    ZIDE_ZEVO_LDT_SCREEN* screen = nullptr;
    switch (kind) {
    case LDT_KIND_LOAD:
        // nothrow makes a failed allocation give null instead of throwing.
        screen = new (std::nothrow) ZIDE_ZEVO_LDT_LOAD();
        break;
    case LDT_KIND_DUMP:
        screen = new (std::nothrow) ZIDE_ZEVO_LDT_DUMP();
        break;
    case LDT_KIND_STATUS:
        screen = new (std::nothrow) ZIDE_ZEVO_LDT_STATUS();
        break;
    default:
        break;
    }
    if (screen)
        screen->SetKind(kind);
    return screen;
}

void ZIDE_ZEVO_LDT::DeleteScreen(ZIDE_ZEVO_LDT_SCREEN* screen)
{
    delete screen;
}

// ---------------------------------------------------------------------------
// Entry points

extern "C" CLdTransIf* LDT_newZIDE_ZEVO_LDT()
{
    return new (std::nothrow) ZIDE_ZEVO_LDT();
}

extern "C" void LDT_deleteZIDE_ZEVO_LDT(CLdTransIf* driver)
{
    if (!driver)
        return;
    // The driver is deleted as the type LDT_newZIDE_ZEVO_LDT created.
    delete static_cast<ZIDE_ZEVO_LDT*>(driver);
}
