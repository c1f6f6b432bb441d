// The on-screen keyboard dialog of the driver object base.
#include "ZOR_ZEVO_LDT.h"

#include <new>

// Runs a modal on-screen keyboard in its own window. InputDialog allocates the touch lists, draws
// the edit line, the 27 character keys and the function keys, and registers each one in touch list
// 2. TouchEventInputDlg then edits m_inputDlg.text through InputDlgAddChar, moves the cursor or
// switches among the four key pages of this table, where index 0 is the page-switch key and 0
// marks a blank key. CloseInputDlg lets the check callback refuse the close, then removes the
// touches, closes the window and frees the lists. m_inputDlgOpen keeps it to one dialog at a time.
const char16_t LDT_BASE_INPUT_KEY[4][27] = {
    {1, u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M',
     u'N', u'O', u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z'},
    {1, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm',
     u'n', u'o', u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z'},
    {1, u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u',', u'-', u'.',
     u'/', u';', u':', u'@', u'[', u'\\', u']', u'^', 0, 0, 0, 0, 0},
    {1, u'_', u'!', u'"', u'#', u'$', u'%', u'&', u'\'', u'(', u')', u'<', u'=', u'>',
     u'?', u'+', u'*', u'`', u'{', u'|', u'}', u'~', 0, 0, 0, 0, 0},
};

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
// Drawn into the window frame and registered as the LDT_KEY_CLOSEBOX touch area.
constexpr LdtRect kCloseBox{288, 3, 305, 20};

struct FunctionKey {
    uint16_t id;
    LdtRect rect;
    // Null for LEFT and RIGHT, whose faces are the triangles filled after the buttons are drawn.
    const char16_t* face;
};

constexpr FunctionKey kFunctionKeys[] = {
    {LDT_KEY_ESC, {277, 54, 305, 88}, u"ESC"},     {LDT_KEY_ENT, {277, 89, 305, 193}, u"ENT"},
    {LDT_KEY_CAPS, {7, 159, 65, 193}, u"CAPS"},    {LDT_KEY_SPACE, {67, 159, 155, 193}, u"SPACE"},
    {LDT_KEY_LEFT, {157, 159, 185, 193}, nullptr}, {LDT_KEY_RIGHT, {187, 159, 215, 193}, nullptr},
    {LDT_KEY_BS, {217, 159, 245, 193}, u"BS"},     {LDT_KEY_CLR, {247, 159, 275, 193}, u"CLR"},
};

constexpr LdtPoint kLeftArrow[] = {{166, 176}, {177, 169}, {177, 183}};
constexpr LdtPoint kRightArrow[] = {{207, 176}, {196, 169}, {196, 183}};
// Lies inside key 0's rectangle {7,54,35,88}, so it marks the page-switch key.
constexpr LdtPoint kPageArrow[] = {{16, 64}, {27, 64}, {22, 78}};

}  // namespace

static void FillTriangle(CLdTransMgrIf* manager, LdtWindow window, const LdtPoint* points)
{
    LdtPolygonRecord rec;
    rec.points = points;
    rec.count = 3;
    rec.color1 = kBlack;
    rec.color2 = kBlack;
    manager->FillPolygon(window, &rec);
}

void ZIDE_ZEVO_LDT_BASE::InputDialog(const char16_t* title, const char16_t* text, uint16_t maxLength,
                                     LdtInputCheck check, bool, bool masked, bool)
{
    if (m_inputDlgOpen)
        return;  // one dialog at a time; a second would leak the first one's lists
    CLdTransMgrIf* mgr = Manager();
    const LdtWindow window = mgr->OpenWindow(LDT_INPUT_WIDTH, LDT_INPUT_HEIGHT);
    // A window of 0 means none opened; nothing has been allocated yet, so there is nothing to
    // undo.
    if (window == 0)
        return;

    // One touch rectangle and one event record for each id of touch list 2, taken from host
    // memory.
    auto* rects = static_cast<OFFTCHINFO*>(Host()->MemAlloc(sizeof(OFFTCHINFO) * LDT_LIST2_COUNT));
    auto* events = static_cast<tag_ST_LTM_EVENT_INFO*>(Host()->MemAlloc(sizeof(tag_ST_LTM_EVENT_INFO) * LDT_LIST2_COUNT));
    // If either allocation fails, the other is freed and the window closed, so no dialog state is
    // set for a dialog that never opened.
    if (!rects || !events) {
        ReportMemoryError("LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT", __LINE__);
        if (rects)
            Host()->MemFree(rects);
        if (events)
            Host()->MemFree(events);
        mgr->CloseWindow(window);
        return;
    }
    // Host memory is raw, so each record is constructed in place and value-initialized before the
    // lists are published.
    for (uint16_t i = 0; i < LDT_LIST2_COUNT; ++i) {
        new (&rects[i]) OFFTCHINFO{};
        new (&events[i]) tag_ST_LTM_EVENT_INFO{};
    }
    m_list2Rect = rects;
    m_list2Event = events;

    m_inputDlg = LdtInputDlgState{};
    m_inputDlg.window = window;
    m_inputDlgOpen = 1;
    m_inputDlg.check = check;
    m_inputDlg.masked = masked ? 1 : 0;
    m_inputDlg.page = 0;
    m_inputDlg.maxLength = maxLength < LDT_INPUT_MAX ? maxLength : LDT_INPUT_MAX;
    // The bound maxLength + 1 leaves room for the terminator after maxLength characters.
    if (text)
        LdtStrCpy16(m_inputDlg.text, static_cast<uint32_t>(m_inputDlg.maxLength) + 1, text);

    // Touch entries record the dialog's window as window - 1.
    const uint16_t number = static_cast<uint16_t>(window - 1);
    Host()->ClearWindow(window);
    mgr->DrawWindowFrame(window, LDT_INPUT_WIDTH, LDT_INPUT_HEIGHT, title, &kCloseBox);
    AddTouchList(2, LDT_KEY_CLOSEBOX, kCloseBox.left, kCloseBox.top, kCloseBox.right, kCloseBox.bottom, 1, number);

    const uint32_t len = LdtStrLen16(m_inputDlg.text);
    // The cursor starts after the text but never past the last cell. With maxLength 8, "ABC" gives
    // 3, and an 8-character text gives 7. A zero-length field gives 0.
    const int last = m_inputDlg.maxLength > 0 ? m_inputDlg.maxLength - 1 : 0;
    m_inputDlg.cursor = static_cast<uint8_t>(static_cast<int>(len) < last ? static_cast<int>(len) : last);

    InputDlgShowEdit();
    InputDialogShowKeys();

    for (const FunctionKey& key : kFunctionKeys) {
        mgr->DrawButton(window, &key.rect, key.face, -1);
        AddTouchList(2, key.id, key.rect.left, key.rect.top, key.rect.right, key.rect.bottom, 1, number);
    }
    FillTriangle(mgr, window, kLeftArrow);
    FillTriangle(mgr, window, kRightArrow);
}

void ZIDE_ZEVO_LDT_BASE::InputDialogShowKeys()
{
    CLdTransMgrIf* mgr = Manager();
    const LdtWindow window = m_inputDlg.window;
    const uint16_t number = static_cast<uint16_t>(window - 1);
    // Ids 0 to 26 are removed first because the page's keys register again under the same ids.
    for (uint16_t id = 0; id < 27; ++id)
        DeleteTouchList(2, id);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 9; ++c) {
            // For example, id 10 is row 1, column 1, with the rectangle {37,89,65,123}.
            const uint16_t id = static_cast<uint16_t>(9 * r + c);
            const LdtRect rect{static_cast<int16_t>(7 + 30 * c), static_cast<int16_t>(54 + 35 * r),
                               static_cast<int16_t>(35 + 30 * c), static_cast<int16_t>(88 + 35 * r)};
            const char16_t value = LDT_BASE_INPUT_KEY[m_inputDlg.page & 3][id];
            const char16_t face[2] = {value, 0};
            mgr->DrawButton(window, &rect, face, -1);
            // Blank keys are drawn but registered disabled. Key 0 holds 1 on every page, so the
            // page switch stays enabled.
            AddTouchList(2, id, rect.left, rect.top, rect.right, rect.bottom, value != 0 ? 1 : 0, number);
        }
    }
    FillTriangle(mgr, window, kPageArrow);
}

void ZIDE_ZEVO_LDT_BASE::InputDlgShowEdit()
{
    CLdTransMgrIf* mgr = Manager();
    const LdtWindow window = m_inputDlg.window;
    const LdtRect box{10, 29, 302, 49};
    mgr->DrawListBox(window, &box, 1, false, 20);

    // The display copy shows '*' in place of each character when masked, and the stored text stays
    // as typed.
    char16_t shown[LDT_INPUT_MAX + 1] = {};
    const uint32_t len = LdtStrLen16(m_inputDlg.text);
    for (uint32_t i = 0; i < len && i < LDT_INPUT_MAX; ++i)
        shown[i] = m_inputDlg.masked ? u'*' : m_inputDlg.text[i];
    DrawTextAt(window, 20, 32, shown);

    const uint8_t cursor = m_inputDlg.cursor;
    // The cursor cell is redrawn white on black. At the end of the text it shows an inverted
    // space.
    const char16_t cell[2] = {cursor < len ? shown[cursor] : u' ', 0};
    DrawTextAt(window, 20 + Param().charWidth * cursor, 32, cell, kWhite, kBlack);
}

void ZIDE_ZEVO_LDT_BASE::InputDlgAddChar(char16_t c)
{
    LdtInputDlgState& d = m_inputDlg;
    uint32_t len = LdtStrLen16(d.text);
    // The field is full and the cursor is past its last cell, so the key is refused.
    if (len >= d.maxLength && d.cursor >= d.maxLength) {
        Manager()->SignalRejected();
        return;
    }
    // The field is full but the cursor is inside it, so the last character is dropped to make
    // room. With maxLength 3, "ABC", cursor 1 and c 'x', this gives "AB", then "AxB" and cursor 2.
    if (len >= d.maxLength) {
        if (len == 0)
            return;  // a zero-length field takes nothing
        --len;
        d.text[len] = 0;
    }
    // Shifts the tail right by one from the cursor. len + 1 is at most maxLength, which stays
    // inside the buffer.
    for (uint32_t i = len; i > d.cursor; --i)
        d.text[i] = d.text[i - 1];
    d.text[d.cursor] = c;
    d.text[len + 1] = 0;
    ++d.cursor;
    InputDlgShowEdit();
}

void ZIDE_ZEVO_LDT_BASE::TouchEventInputDlg(tag_ST_LTM_EVENT_INFO* event)
{
    if (!event)
        return;
    LdtInputDlgState& d = m_inputDlg;
    const uint16_t id = event->id;
    // Switches letters and symbols while keeping the pair: 0 (upper) goes to 2, 1 (lower) to 3, 2
    // to 0 and 3 to 1.
    if (id == 0) {
        static constexpr uint8_t swapSymbols[4] = {2, 3, 0, 1};
        d.page = swapSymbols[d.page & 3];
        InputDialogShowKeys();
    } else if (id < 27) {
        const char16_t value = LDT_BASE_INPUT_KEY[d.page & 3][id];
        if (value != 0)
            InputDlgAddChar(value);
    } else if (id == LDT_KEY_ESC || id == LDT_KEY_CLOSEBOX) {
        CloseInputDlg(false);
    } else if (id == LDT_KEY_ENT) {
        CloseInputDlg(true);
    } else if (id == LDT_KEY_CAPS) {
        // Switches between the two pages of a pair: 0 and 1, or 2 and 3.
        static constexpr uint8_t swapCase[4] = {1, 0, 3, 2};
        d.page = swapCase[d.page & 3];
        InputDialogShowKeys();
    } else if (id == LDT_KEY_SPACE) {
        InputDlgAddChar(u' ');
    } else if (id == LDT_KEY_LEFT) {
        if (d.cursor > 0) {
            --d.cursor;
            InputDlgShowEdit();
        }
    } else if (id == LDT_KEY_RIGHT) {
        // The cursor may reach len, one past the text, where InputDlgAddChar appends.
        if (d.cursor < LdtStrLen16(d.text)) {
            ++d.cursor;
            InputDlgShowEdit();
        }
    } else if (id == LDT_KEY_BS) {
        if (d.cursor > 0) {
            const uint32_t len = LdtStrLen16(d.text);
            // Moves the characters from the cursor onward left by one, including the terminator at
            // text[len].
            for (uint32_t i = d.cursor - 1u; i < len; ++i)
                d.text[i] = d.text[i + 1];
            --d.cursor;
            InputDlgShowEdit();
        }
    } else if (id == LDT_KEY_CLR) {
        d.text[0] = 0;
        d.cursor = 0;
        InputDlgShowEdit();
    }
}

void ZIDE_ZEVO_LDT_BASE::CloseInputDlg(bool accepted)
{
    if (!m_inputDlgOpen)
        return;
    // A check returning false keeps the dialog open, both on ENT and on ESC or close.
    if (m_inputDlg.check && !m_inputDlg.check(this, m_inputDlg.text, accepted))
        return;
    for (uint16_t id = 0; id < LDT_LIST2_COUNT; ++id)
        DeleteTouchList(2, id);
    Manager()->CloseWindow(m_inputDlg.window);
    m_inputDlg.window = 0;
    // Cleared before FreeInputLists, so the touches removed just above are not removed a second
    // time.
    m_inputDlgOpen = 0;
    FreeInputLists();
}

void ZIDE_ZEVO_LDT_BASE::FreeInputLists()
{
    // Only a call made while the dialog is still open, as opposed to one from CloseInputDlg,
    // removes the touches here.
    if (m_inputDlgOpen && m_manager) {
        // The runtime must not keep addresses of records about to be freed.
        for (uint16_t id = 0; id < LDT_LIST2_COUNT; ++id)
            DeleteTouchList(2, id);
    }
    if (m_host) {
        if (m_list2Rect)
            m_host->MemFree(m_list2Rect);
        if (m_list2Event)
            m_host->MemFree(m_list2Event);
    }
    // The pointers are cleared even without a host, so a later call frees nothing twice.
    m_list2Rect = nullptr;
    m_list2Event = nullptr;
}
