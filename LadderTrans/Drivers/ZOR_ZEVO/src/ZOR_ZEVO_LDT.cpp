// Driver object base: start-up, screen switching, the menu and driver screens
// and the touch lists.
#include "ZOR_ZEVO_LDT.h"

#include <cstdio>
#include <type_traits>

namespace {

// Fill colour for cleared areas and empty menu rows; as a 0x00BBGGRR value it is the same grey in
// either byte order.
constexpr uint32_t kBackground = 0xE0E0E0;
constexpr uint32_t kBorder = 0x909090;
// Font and cell size for the small labels ("NEXT", "MENU") drawn inside the 30-pixel corner button
// at 277..307 x 31..61.
constexpr uint16_t kSmallFont = 7;
constexpr uint16_t kSmallWidth = 6;
constexpr uint16_t kSmallHeight = 10;
// Characters the runtime may write into the driver name, terminator included; the local buffer has
// one more unit so index kNameSize can always be forced to zero.
constexpr uint32_t kNameSize = 40;

}  // namespace

// Counts units before the terminator; a null text counts as 0.
uint32_t LdtStrLen16(const char16_t* text)
{
    uint32_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

namespace {

// Copies a terminated text into dst, cut to fit, always terminated; units copied.
template <typename Char>
uint32_t CopyTo16(char16_t* dst, uint32_t capacity, const Char* src)
{
    // Writes nothing and returns 0 for a null or zero-sized destination; otherwise copies at most
    // capacity - 1 units and always terminates. Example: capacity 4 and "ABCDE" gives "ABC" and
    // returns 3. Going through the unsigned type first keeps a byte such as 0xE9 as U+00E9 instead
    // of a sign-extended 0xFFE9.
    if (!dst || capacity == 0)
        return 0;
    uint32_t n = 0;
    if (src)
        for (; src[n] && n + 1 < capacity; ++n)
            dst[n] = static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(src[n]));
    dst[n] = 0;
    return n;
}

}  // namespace

uint32_t LdtStrCpy16(char16_t* dst, uint32_t capacity, const char16_t* src) { return CopyTo16(dst, capacity, src); }

uint32_t LdtStrCat16(char16_t* dst, uint32_t capacity, const char16_t* src)
{
    // Appends into the space left after the current text. Example: capacity 64, dst "version " (8
    // units) gives the source 56 units including the terminator. A destination already at capacity
    // is left as it is.
    uint32_t len = LdtStrLen16(dst);
    if (len >= capacity)
        return len;
    return len + LdtStrCpy16(dst + len, capacity - len, src);
}

uint32_t LdtAsciiTo16(char16_t* dst, uint32_t capacity, const char* src) { return CopyTo16(dst, capacity, src); }

// ---------------------------------------------------------------------------
// Drawing helpers

LdtWindow ZIDE_ZEVO_LDT_BASE::BaseWindow() const
{
    // Without host services there is no base window, and 0 (none) is passed on to the draw calls.
    return m_host ? m_host->GetBaseWindow() : 0;
}

void ZIDE_ZEVO_LDT_BASE::DrawTextAt(LdtWindow window, int x, int y, const char16_t* text, uint32_t color,
                                    uint32_t background) const
{
    // Uses the font and cell size from the start parameters, so text follows the runtime's normal
    // font.
    LdtTextRecord rec;
    rec.x = static_cast<int16_t>(x);
    rec.y = static_cast<int16_t>(y);
    rec.text = text;
    rec.color = color;
    rec.background = background;
    rec.font = m_param.font;
    rec.cellWidth = m_param.charWidth;
    rec.cellHeight = m_param.charHeight;
    m_manager->DrawText(window, &rec);
}

void ZIDE_ZEVO_LDT_BASE::DrawSmallTextAt(LdtWindow window, int x, int y, const char16_t* text) const
{
    // Colour and background keep the record defaults (0 and LDT_NO_COLOR), so the label is drawn
    // without a background fill.
    LdtTextRecord rec;
    rec.x = static_cast<int16_t>(x);
    rec.y = static_cast<int16_t>(y);
    rec.text = text;
    rec.font = kSmallFont;
    rec.cellWidth = kSmallWidth;
    rec.cellHeight = kSmallHeight;
    m_manager->DrawText(window, &rec);
}

void ZIDE_ZEVO_LDT_BASE::FillRect(LdtWindow window, int left, int top, int right, int bottom, uint32_t color) const
{
    LdtAreaRecord rec;
    rec.rect = {static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
                static_cast<int16_t>(bottom)};
    // Pattern 1 is the plain fill; both colours are set to the same value so the pattern's second
    // colour cannot differ.
    rec.pattern = 1;
    rec.color1 = color;
    rec.color2 = color;
    m_manager->FillArea(window, &rec);
}

void ZIDE_ZEVO_LDT_BASE::DrawButtonAt(LdtWindow window, int left, int top, int right, int bottom,
                                      const char16_t* text, int16_t layout) const
{
    LdtRect rect{static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
                 static_cast<int16_t>(bottom)};
    m_manager->DrawButton(window, &rect, text, layout);
}

void ZIDE_ZEVO_LDT_BASE::ReportMemoryError(const char* source, int line) const
{
    // Silently skipped when Init received no manager and so has no host services.
    if (m_host)
        m_host->SystemErrorReport(source, line, "Memory allocate error!");
}

int32_t ZIDE_ZEVO_LDT_BASE::NativeToText(const char* native, char16_t* text, uint32_t capacity) const
{
    // -1 without host services, the same value a failed conversion returns.
    return m_host ? m_host->NativeToUtf16(native, text, capacity, IsJapanese()) : -1;
}

int32_t ZIDE_ZEVO_LDT_BASE::TextToNative(const char16_t* text, char* native, uint32_t capacity) const
{
    return m_host ? m_host->Utf16ToNative(text, native, capacity, IsJapanese()) : -1;
}

// ---------------------------------------------------------------------------
// The runtime's driver interface

bool ZIDE_ZEVO_LDT_BASE::Init(CLdTransMgrIf* manager, const tag_LT_ST_INIT_PARAM* param)
{
    // The manager and host must be stored first, because every drawing helper below goes through
    // them. A null param leaves all start parameters zero.
    m_manager = manager;
    m_host = manager ? manager->GetHostServices() : nullptr;
    m_param = param ? *param : tag_LT_ST_INIT_PARAM{};

    m_inputDlg = LdtInputDlgState{};
    for (auto& r : m_list1Rect)
        r = OFFTCHINFO{};
    for (auto& e : m_list1Event)
        e = tag_ST_LTM_EVENT_INFO{};
    // With the list-2 arrays null, FindListRecords rejects list 2 until they are allocated.
    m_list2Rect = nullptr;
    m_list2Event = nullptr;
    m_inputDlgOpen = 0;
    // The menu is marked pending, so the first ScreenEvent opens it; Init itself draws no menu.
    m_currentScreen = LDT_SCREEN_MENU;
    m_screenChangePending = 1;

    // Builds the settings section from the start parameters, e.g. driver 1 node 1 gives
    // "Driver1@Node1", then widens it to UTF-16 for ReadDriverSetting.
    char section[64];
    std::snprintf(section, sizeof section, "Driver%d@Node%d", m_param.driverNo, m_param.nodeNo);
    char16_t section16[64];
    LdtAsciiTo16(section16, 64, section);
    char16_t name[kNameSize + 1] = {};
    m_manager->ReadDriverSetting(section16, u"Name", kNameSize, name, u"");
    name[kNameSize] = 0;  // whatever the runtime wrote, the text ends here
    DrawTextAt(BaseWindow(), 10, 26, name);

    // The name at y 26 lies above the area ClearScreen fills, which starts at y 46, so the clear
    // keeps it.
    ClearScreen();
    // The driver hook's result is ignored; Init reports success in every case.
    InitDriver();
    return true;
}

bool ZIDE_ZEVO_LDT_BASE::Shutdown()
{
    // The driver hook runs before the input lists are freed.
    ShutdownDriver();
    FreeInputLists();
    m_inputDlgOpen = 0;
    return true;
}

void ZIDE_ZEVO_LDT_BASE::ScreenEvent()
{
    // The screen switch requested by ChangeScreen is carried out here, on the runtime's next call;
    // after that the driver screen gets a periodic event on every call.
    if (m_screenChangePending)
        ScreenChanged();
    if (m_currentScreen == LDT_SCREEN_DRIVER)
        ScreenDriverEvent();
}

void ZIDE_ZEVO_LDT_BASE::TouchEvent(tag_ST_LTM_EVENT_INFO* event)
{
    // Records the runtime no longer has registered are ignored.
    if (!event || event->registered == 0)
        return;
    // List 1 holds the base's own buttons, list 2 the input dialog (acted on only while it is
    // open); lists 3 and 4 are ignored and every other list goes to the driver.
    switch (event->list) {
    case 1:
        if (event->id == LDT_ID_MENU) {
            ChangeScreen(LDT_SCREEN_MENU);
        } else if (event->id == LDT_ID_BACK) {
            m_manager->BackToDriverSelect();
        } else if (event->id == LDT_ID_CLOSE) {
            m_manager->CloseLadderScreen();
        } else if (event->id >= LDT_ID_ROW0 && event->id < LDT_ID_NEXT) {
            // The touched row is offset by the first shown entry. Example: m_firstMenu 3 and the
            // second row select entry 4.
            m_selectedMenu = static_cast<uint16_t>(m_firstMenu + event->id - LDT_ID_ROW0);
            ChangeScreen(LDT_SCREEN_DRIVER);
        } else if (event->id == LDT_ID_NEXT) {
            // Pages forward by three and wraps to the start once past the end. Example with 5
            // entries: 0, then 3, then 6 >= 5 gives 0.
            m_firstMenu = static_cast<uint16_t>(m_firstMenu + 3);
            if (m_firstMenu >= GetMenuCount())
                m_firstMenu = 0;
            DrawScreenMenu();
        }
        break;
    case 2:
        if (m_inputDlgOpen)
            TouchEventInputDlg(event);
        break;
    case 3:
    case 4:
        break;
    default:
        TouchDriverEvent(event);
        break;
    }
}

uint32_t ZIDE_ZEVO_LDT_BASE::GetIfVersion()
{
    return 0;
}

uint32_t ZIDE_ZEVO_LDT_BASE::LdTransControl(uint8_t code, uint8_t* data, ...)
{
    // The variadic entry only forwards its arguments to the va_list form.
    va_list args;
    va_start(args, data);
    uint32_t result = LdTransControl_va(code, data, args);
    va_end(args);
    return result;
}

uint32_t ZIDE_ZEVO_LDT_BASE::LdTransControl_va(uint8_t, uint8_t*, va_list)
{
    // The base handles no control code and answers all ones.
    return 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// Screen switching

void ZIDE_ZEVO_LDT_BASE::ChangeScreen(uint16_t screen)
{
    // Requests for the current screen or for a screen number of 2 or more are ignored.
    if (screen == m_currentScreen || screen >= 2)
        return;
    // The clearing must run before m_currentScreen changes, because it picks which screen's touch
    // areas to remove from the old value.
    ClearScreen();
    if (m_currentScreen == LDT_SCREEN_MENU)
        ClearScreenMenu();
    else
        ClearScreenDriver();
    m_screenChangePending = 1;
    m_currentScreen = screen;
}

void ZIDE_ZEVO_LDT_BASE::ScreenChanged()
{
    if (m_currentScreen == LDT_SCREEN_MENU)
        OpenScreenMenu();
    else
        OpenScreenDriver();
    m_screenChangePending = 0;
}

void ZIDE_ZEVO_LDT_BASE::OpenScreenMenu()
{
    const LdtWindow base = BaseWindow();
    // When the version check fails, only a four-line message is drawn and no menu rows; the Back
    // and Close buttons below are added in both cases.
    m_driverVersion = m_manager->GetDriverVersion();
    if (!CheckDriverVersion(m_driverVersion)) {
        char16_t version[16] = {};
        GetSupportDriverVersion(version, 16);
        char16_t last[64] = {};
        if (IsJapanese()) {
            LdtStrCpy16(last, 64, u"ドライババージョン");
            LdtStrCat16(last, 64, version);
            LdtStrCat16(last, 64, u"以上を");
        } else {
            LdtStrCpy16(last, 64, u"version ");
            LdtStrCat16(last, 64, version);
            LdtStrCat16(last, 64, u".");
        }
        const int h = m_param.charHeight;
        // Line positions with a blank line before the third. Example with charHeight 16: 70, 86,
        // 118, 134.
        const int y1 = 70, y2 = y1 + h, y3 = y2 + 2 * h, y4 = y3 + h;
        if (IsJapanese()) {
            DrawTextAt(base, 30, y1, u"選択したドライバは接続機器データ");
            DrawTextAt(base, 30, y2, u"転送をサポートしていません。");
            DrawTextAt(base, 30, y3, last);
            DrawTextAt(base, 30, y4, u"転送してください。");
        } else {
            DrawTextAt(base, 30, y1, u"Selected driver does not support");
            DrawTextAt(base, 30, y2, u"Transfer Device/PLC Data.");
            DrawTextAt(base, 30, y3, u"Please transfer more than driver");
            DrawTextAt(base, 30, y4, last);
        }
    } else {
        DrawTextAt(base, 10, 46, u"MENU");
        DrawBorderLine();
        char16_t version[16] = {};
        const int len = GetVersion(version, 16);
        // The version text is right-aligned so that it ends before the NEXT button when there are
        // more than three entries. Example: 5 cells of width 8 against 307 start at x 267.
        const int right = GetMenuCount() > 3 ? 267 : 307;
        DrawTextAt(base, right - m_param.charWidth * len, 46, version);
        m_firstMenu = 0;
        DrawScreenMenu();
    }
    DrawButtonAt(base, 10, 200, 204, 229, Text(u"Back to Driver Select", u"ドライバ選択へ戻る"), -1);
    AddTouchList(1, LDT_ID_BACK, 10, 200, 204, 229, 1, 0);
    DrawButtonAt(base, 215, 200, 309, 229, Text(u"Close", u"閉じる"), -1);
    AddTouchList(1, LDT_ID_CLOSE, 215, 200, 309, 229, 1, 0);
}

void ZIDE_ZEVO_LDT_BASE::DrawScreenMenu()
{
    const LdtWindow base = BaseWindow();
    // Every row and the NEXT area are removed before redrawing, so a page with fewer entries
    // leaves no stale touch areas.
    for (uint16_t id = LDT_ID_ROW0; id <= LDT_ID_NEXT; ++id)
        DeleteTouchList(1, id);
    const int count = GetMenuCount();
    const int remaining = count - m_firstMenu;
    // At most three rows at tops 76, 116 and 156, each 30 pixels high; rows past the last entry
    // are filled with the background.
    const int shown = remaining < 3 ? remaining : 3;
    for (int r = 0; r < 3; ++r) {
        const int top = 76 + 40 * r, bottom = 106 + 40 * r;
        if (r < shown) {
            char16_t name[64] = {};
            GetMenuName(static_cast<uint16_t>(m_firstMenu + r), name, 64);
            DrawButtonAt(base, 13, top, 307, bottom, name, 10);
            AddTouchList(1, static_cast<uint16_t>(LDT_ID_ROW0 + r), 13, static_cast<int16_t>(top), 307,
                         static_cast<int16_t>(bottom), 1, 0);
        } else {
            FillRect(base, 13, top, 307, bottom, kBackground);
        }
    }
    // The NEXT button exists only when the entries do not fit on one page.
    if (count > 3) {
        DrawButtonAt(base, 277, 31, 307, 61, nullptr, -1);
        DrawSmallTextAt(base, 280, 41, u"NEXT");
        AddTouchList(1, LDT_ID_NEXT, 277, 31, 307, 61, 1, 0);
    }
}

void ZIDE_ZEVO_LDT_BASE::OpenScreenDriver()
{
    const LdtWindow base = BaseWindow();
    // The MENU button takes the same corner as NEXT; MenuSelected then draws the driver's own
    // contents under the heading and the border line.
    DrawButtonAt(base, 277, 31, 307, 61, nullptr, -1);
    DrawSmallTextAt(base, 280, 41, u"MENU");
    AddTouchList(1, LDT_ID_MENU, 277, 31, 307, 61, 1, 0);
    char16_t name[64] = {};
    GetMenuName(m_selectedMenu, name, 64);
    DrawTextAt(base, 10, 46, name);
    DrawBorderLine();
    MenuSelected();
}

void ZIDE_ZEVO_LDT_BASE::DrawBorderLine()
{
    LdtLineRecord line;
    line.from = {3, 66};
    line.to = {317, 66};
    line.color1 = kBorder;
    line.color2 = kBorder;
    line.width = 2;
    line.style = 1;
    m_manager->DrawLine(BaseWindow(), &line);
}

void ZIDE_ZEVO_LDT_BASE::ClearScreen()
{
    const LdtWindow base = BaseWindow();
    // The second fill covers the corner button, which starts above y 46 and so lies partly outside
    // the first area.
    FillRect(base, 3, 46, 317, 237, kBackground);
    FillRect(base, 277, 31, 307, 61, kBackground);
}

void ZIDE_ZEVO_LDT_BASE::ClearScreenMenu()
{
    // Removes list-1 ids 1 through 6 in the order given; ids a screen never registered are still
    // passed to RemoveTouchArea when their index is in range.
    for (uint16_t id : {uint16_t{3}, uint16_t{4}, uint16_t{5}, uint16_t{6}, uint16_t{1}, uint16_t{2}})
        DeleteTouchList(1, id);
}

void ZIDE_ZEVO_LDT_BASE::ClearScreenDriver()
{
    // The MENU area is removed before the driver hook closes its own screen.
    DeleteTouchList(1, LDT_ID_MENU);
    CloseDriverScreen();
}

// ---------------------------------------------------------------------------
// Touch lists

bool ZIDE_ZEVO_LDT_BASE::FindListRecords(uint16_t list, uint16_t id, OFFTCHINFO** rect,
                                         tag_ST_LTM_EVENT_INFO** event)
{
    // List 0 has no records, list 1 uses the fixed arrays, list 2 needs its arrays allocated, and
    // every other list asks the driver, which must supply both pointers. Any failure makes
    // AddTouchList and DeleteTouchList do nothing.
    switch (list) {
    case 0:
        return false;
    case 1:
        if (id >= LDT_LIST1_COUNT)
            return false;
        *rect = &m_list1Rect[id];
        *event = &m_list1Event[id];
        return true;
    case 2:
        if (id >= LDT_LIST2_COUNT || !m_list2Rect || !m_list2Event)
            return false;
        *rect = &m_list2Rect[id];
        *event = &m_list2Event[id];
        return true;
    default:
        return GetEvent(list, id, rect, event) && *rect && *event;
    }
}

void ZIDE_ZEVO_LDT_BASE::AddTouchList(uint16_t list, uint16_t id, int16_t left, int16_t top, int16_t right,
                                      int16_t bottom, uint8_t ack, uint16_t window)
{
    OFFTCHINFO* rect = nullptr;
    tag_ST_LTM_EVENT_INFO* event = nullptr;
    if (!FindListRecords(list, id, &rect, &event))
        return;
    // The records are filled in place and their addresses given to the runtime, which hands the
    // same event record back with TouchEvent, so they must stay where they are while registered.
    rect->left = left;
    rect->top = top;
    rect->right = right;
    rect->bottom = bottom;
    event->list = list;
    event->id = id;
    event->window = window;
    event->ack = ack;
    event->valid = 1;
    m_manager->AddTouchArea(rect, event);
}

void ZIDE_ZEVO_LDT_BASE::DeleteTouchList(uint16_t list, uint16_t id)
{
    OFFTCHINFO* rect = nullptr;
    tag_ST_LTM_EVENT_INFO* event = nullptr;
    if (!FindListRecords(list, id, &rect, &event))
        return;
    // Removal passes the same record addresses that were registered.
    m_manager->RemoveTouchArea(rect, event);
}

// ---------------------------------------------------------------------------
// Error classification: only the low byte counts.

bool ZIDE_ZEVO_LDT_BASE::IsTimedoutError(uint32_t result)
{
    // Only the low byte counts. Example: 0x143 gives 0x43, a timeout.
    const uint8_t code = static_cast<uint8_t>(result & 0xFF);
    return code == 0x43 || code == 0x44 || code == 0x45 || code == 0x4A;
}

bool ZIDE_ZEVO_LDT_BASE::IsConnectionError(uint32_t result)
{
    // 0x01, the connection result code, falls in the first range.
    const uint8_t code = static_cast<uint8_t>(result & 0xFF);
    return (code >= 0x01 && code <= 0x0D) || code == 0x41 || code == 0x42 || code == 0x46 || code == 0x47 ||
           (code >= 0x51 && code <= 0x53);
}

// ---------------------------------------------------------------------------
// Driver hooks of the base: the generic framework offers no transfer screens.

bool ZIDE_ZEVO_LDT_BASE::InitDriver() { return false; }
bool ZIDE_ZEVO_LDT_BASE::ShutdownDriver() { return false; }
// With this default the base menu always shows the unsupported-version message.
bool ZIDE_ZEVO_LDT_BASE::CheckDriverVersion(uint32_t) { return false; }
void ZIDE_ZEVO_LDT_BASE::GetSupportDriverVersion(char16_t*, uint32_t) {}
void ZIDE_ZEVO_LDT_BASE::TouchDriverEvent(tag_ST_LTM_EVENT_INFO*) {}
void ZIDE_ZEVO_LDT_BASE::ScreenDriverEvent() {}
void ZIDE_ZEVO_LDT_BASE::MenuSelected() {}
void ZIDE_ZEVO_LDT_BASE::CloseDriverScreen() {}
// With no entries, the menu page draws three empty rows and no NEXT button.
uint16_t ZIDE_ZEVO_LDT_BASE::GetMenuCount() { return 0; }
uint16_t ZIDE_ZEVO_LDT_BASE::GetMenuName(uint16_t, char16_t*, uint32_t) { return 0; }
uint16_t ZIDE_ZEVO_LDT_BASE::GetVersion(char16_t*, uint32_t) { return 0; }
// By default lists above 4 have no records, so touch registration for them does nothing.
bool ZIDE_ZEVO_LDT_BASE::GetEvent(uint16_t, uint16_t, OFFTCHINFO**, tag_ST_LTM_EVENT_INFO**) { return false; }
