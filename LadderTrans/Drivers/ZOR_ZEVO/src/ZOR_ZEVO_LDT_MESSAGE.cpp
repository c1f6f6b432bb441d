// The transfer screen's error list, its finish messages and the abort question.
#include <cstdio>

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_SCREEN.h"

namespace {

// Sized with room for the terminator in AddItemError: the item buffer has kItemMax + 1 cells, and
// NativeToText is given that same capacity.
constexpr uint32_t kItemMax = 13;  // characters of "name.ext" shown in a message
// Width of the popup that reports a completed transfer; the error list, the aborted message and
// the abort question use kListWidth instead.
constexpr uint16_t kMessageWidth = 312;
constexpr uint16_t kListWidth = 300;

}  // namespace

// Fills `out` with a one-based "(shown/count)" line for the error list. Each number is printed
// with the space flag at width 3, so shown 2 of count 15 gives "(  2/ 15)" followed by four
// spaces.
void LdtFormatErrorCounter(uint32_t shown, uint32_t count, char16_t* out, uint32_t capacity)
{
    char text[48];
    std::snprintf(text, sizeof text, "(% 3d/% 3d)    ", static_cast<int>(shown), static_cast<int>(count));
    LdtAsciiTo16(out, capacity, text);
}

// ---------------------------------------------------------------------------
// Error list

void ZIDE_ZEVO_LDT_SCREEN::AddErrorInfo(const tag_ZOR_ZEVO_LDT_ERROR_INFO& info)
{
    // Entries are taken from the host's allocator and built in place. FreeErrors destroys them and
    // returns each one with MemFree. With no driver there is no host, so nothing is added.
    CLdTransHostIf* host = Host();
    void* block = host ? host->MemAlloc(sizeof(tag_ZOR_ZEVO_LDT_ERROR_INFO)) : nullptr;
    if (!block)
        return;  // no room: this error is lost, nothing else changes
    // Value-initialised, so the new entry's next link starts null and it can become the tail as it
    // is.
    auto* entry = new (block) tag_ZOR_ZEVO_LDT_ERROR_INFO{};
    // Only the text is copied. At most LDT_ERROR_TEXT - 1 characters are taken, and the last cell
    // is forced to 0, so a longer or unterminated source is cut rather than overrun.
    for (std::size_t i = 0; i + 1 < LDT_ERROR_TEXT; ++i)
        entry->text[i] = info.text[i];
    entry->text[LDT_ERROR_TEXT - 1] = 0;
    // Appends at the tail, which keeps errors in the order they were reported. An empty list has
    // no tail, so the new entry also becomes the head.
    if (m_errorTail)
        m_errorTail->next = entry;
    else
        m_errorHead = entry;
    m_errorTail = entry;
    // GetErrorCount returns this counter instead of walking the list.
    ++m_errorCount;
}

uint32_t ZIDE_ZEVO_LDT_SCREEN::GetErrorCount()
{
    return m_errorCount;
}

// Walks from the head, so the cost grows with the index. Any index at or past the end returns
// null.
const tag_ZOR_ZEVO_LDT_ERROR_INFO* ZIDE_ZEVO_LDT_SCREEN::GetErrorInfo(uint32_t index)
{
    const tag_ZOR_ZEVO_LDT_ERROR_INFO* entry = m_errorHead;
    for (uint32_t i = 0; entry && i < index; ++i)
        entry = entry->next;
    return entry;
}

void ZIDE_ZEVO_LDT_SCREEN::ClearError()
{
    FreeErrors();
}

// Takes each next link before destroying its entry. Also resets the tail, the count and
// m_pollError, so that none of them still refers to a freed entry.
void ZIDE_ZEVO_LDT_SCREEN::FreeErrors()
{
    CLdTransHostIf* host = Host();
    while (m_errorHead) {
        tag_ZOR_ZEVO_LDT_ERROR_INFO* next = m_errorHead->next;
        m_errorHead->~tag_ZOR_ZEVO_LDT_ERROR_INFO();
        if (host)
            host->MemFree(m_errorHead);
        m_errorHead = next;
    }
    m_errorTail = nullptr;
    m_errorCount = 0;
    m_pollError = nullptr;
}

void ZIDE_ZEVO_LDT_SCREEN::AddErrorText(const char16_t* english, const char16_t* japanese)
{
    // Text picks the English or Japanese string; LdtStrCpy16 is bounded by LDT_ERROR_TEXT.
    tag_ZOR_ZEVO_LDT_ERROR_INFO info;
    LdtStrCpy16(info.text, LDT_ERROR_TEXT, Text(english, japanese));
    AddErrorInfo(info);
}

// "%s" is the item (name and extension, at most 13 characters) and "%02XH"
// the reply error code (only when `code` is not negative).
void ZIDE_ZEVO_LDT_SCREEN::AddItemError(const char* name, const char* ext, const char16_t* english,
                                        const char16_t* japanese, int code)
{
    // Joins name and extension, and treats a null part as empty. For example, "MAIN" and ".DWG"
    // give "MAIN.DWG".
    char native[LDT_MAX_PATH] = {};
    std::snprintf(native, sizeof native, "%s%s", name ? name : "", ext ? ext : "");
    char16_t item[kItemMax + 1] = {};
    // Converted into at most kItemMax + 1 cells. On a negative result the item is left empty, so
    // the message then starts with ":".
    if (m_driver->NativeToText(native, item, kItemMax + 1) < 0)
        item[0] = 0;
    tag_ZOR_ZEVO_LDT_ERROR_INFO info;
    // Builds "item:message". For example, AddReplyError("MAIN", ".DWG", 5) yields "MAIN.DWG:Error
    // has been responded from PLC. (05H)".
    LdtStrCpy16(info.text, LDT_ERROR_TEXT, item);
    LdtStrCat16(info.text, LDT_ERROR_TEXT, u":");
    LdtStrCat16(info.text, LDT_ERROR_TEXT, Text(english, japanese));
    // File errors pass -1, so they get no code. AddReplyError passes a uint8_t, so the code it
    // gives is always appended as two hex digits.
    if (code >= 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " (%02XH)", static_cast<unsigned>(code));
        char16_t hex16[16];
        LdtAsciiTo16(hex16, 16, hex);
        LdtStrCat16(info.text, LDT_ERROR_TEXT, hex16);
    }
    AddErrorInfo(info);
}

void ZIDE_ZEVO_LDT_SCREEN::AddFileOpenError(const char* name, const char* ext)
{
    AddItemError(name, ext, u"Failed in open the file", u"ファイルを開けません", -1);
}

void ZIDE_ZEVO_LDT_SCREEN::AddFileFormatError(const char* name, const char* ext)
{
    AddItemError(name, ext, u"The file is broken or incorrect file format",
                 u"ファイルフォーマットに異常があるかファイルが壊れています", -1);
}

void ZIDE_ZEVO_LDT_SCREEN::AddFileSaveError(const char* name, const char* ext)
{
    AddItemError(name, ext, u"Failed in save the file", u"保存に失敗しました", -1);
}

void ZIDE_ZEVO_LDT_SCREEN::AddFileDumpError(const char* name, const char* ext)
{
    AddItemError(name, ext, u"Failed in upload the file", u"取得に失敗しました", -1);
}

void ZIDE_ZEVO_LDT_SCREEN::AddReplyError(const char* name, const char* ext, uint8_t code)
{
    AddItemError(name, ext, u"Error has been responded from PLC.", u"PLCからエラー応答を受信しました", code);
}

// ---------------------------------------------------------------------------
// Finish messages

void ZIDE_ZEVO_LDT_SCREEN::ShowMessageFinished(uint16_t touchId, const char16_t* title)
{
    // A message still open would stay on screen under the new one.
    CloseMessageWindow();
    // The count is fixed when the message opens, and the list starts at the first error.
    m_state.msgErrorCount = GetErrorCount();
    m_state.msgShown = 0;
    // Aborted wins even when errors were recorded. Otherwise no errors means success, and any
    // errors mean the error list.
    if (m_aborted)
        ShowMessageFinishedAborted(touchId, title);
    else if (m_state.msgErrorCount == 0)
        ShowMessageFinishedSuccess(touchId, title);
    else
        ShowMessageFinishedError(touchId, title);
    // Runs after the message is drawn. It clears the failure flag, closes the progress and flash
    // popups, and tells the manager the transfer is over.
    m_failed = 0;
    CloseProgressWindow();
    ClosePopup(m_state.flashWindow);
    m_manager->SetTransferActive(false);
}

void ZIDE_ZEVO_LDT_SCREEN::ShowMessageFinishedSuccess(uint16_t touchId, const char16_t* title)
{
    // The 120-wide Close button starts at 181, so it spans 181..301 inside the 312-wide popup. The
    // aborted message uses 169 in a 300-wide popup, giving 169..289.
    ShowMessageFinishedLine(touchId, title, kMessageWidth, u"\" was completed.", u"\"が完了しました", 181);
}

void ZIDE_ZEVO_LDT_SCREEN::ShowMessageFinishedLine(uint16_t touchId, const char16_t* title, uint16_t width,
                                                   const char16_t* english, const char16_t* japanese, int closeLeft)
{
    // Recorded even if the popup fails to open, so that CloseMessageWindow can delete that touch
    // id.
    m_state.msgCloseId = touchId;
    m_state.msgWindow = OpenPopup(width, 112, title);
    if (m_state.msgWindow == 0)
        return;
    // Opens with a quote so the title appears quoted. For example, title "Write" gives "\"Write\"
    // was completed.".
    char16_t line[160] = u"\"";
    LdtStrCat16(line, 160, title);
    LdtStrCat16(line, 160, Text(english, japanese));
    DrawTextAt(m_state.msgWindow, 10, 40, line, LDT_BLACK, LDT_BACKGROUND);
    DrawButtonAt(m_state.msgWindow, closeLeft, 72, closeLeft + 120, 102, Text(u"Close", u"閉じる"));
    AddTouch(LDT_LIST_SCREEN, touchId, closeLeft, 72, closeLeft + 120, 102, 1, m_state.msgWindow);
}

void ZIDE_ZEVO_LDT_SCREEN::ShowMessageFinishedError(uint16_t touchId, const char16_t* title)
{
    m_state.msgCloseId = touchId;
    // The popup is 204 high. The list box occupies 56..155, the counter line sits at 164, and the
    // Close button spans 164..194.
    m_state.msgWindow = OpenPopup(kListWidth, 204, title);
    if (m_state.msgWindow == 0)
        return;
    DrawTextAt(m_state.msgWindow, 10, 32, Text(u"Error List", u"エラー一覧"), LDT_BLACK, LDT_BACKGROUND);
    ShowMessageFinishedErrorList();
    DrawButtonAt(m_state.msgWindow, 169, 164, 289, 194, Text(u"Close", u"閉じる"));
    AddTouch(LDT_LIST_SCREEN, touchId, 169, 164, 289, 194, 1, m_state.msgWindow);
}

void ZIDE_ZEVO_LDT_SCREEN::ShowMessageFinishedErrorList()
{
    if (m_state.msgWindow == 0)
        return;
    // Pulls an out-of-range position back to the last error. With no errors it stays 0, and
    // GetErrorInfo then returns null, so only the empty box is drawn.
    if (m_state.msgShown >= m_state.msgErrorCount)
        m_state.msgShown = m_state.msgErrorCount > 0 ? m_state.msgErrorCount - 1 : 0;
    const LdtRect box{10, 56, 289, 155};
    m_manager->DrawListBox(m_state.msgWindow, &box, 1, true, 100);
    const tag_ZOR_ZEVO_LDT_ERROR_INFO* entry = GetErrorInfo(m_state.msgShown);
    if (!entry)
        return;
    const bool japanese = IsJapanese();
    // Breaks the error text into lines, asking the manager whether each character is wide. That
    // answer depends on the display language.
    const LdtWrappedText wrapped =
        LdtWrapText(entry->text, [&](char16_t c) { return m_manager->IsWideCharacter(c, japanese); });
    for (int i = 0; i < wrapped.lines; ++i) {
        char16_t line[LDT_WRAP_CELLS + 1] = {};
        // Copies one wrapped line and caps it at LDT_WRAP_CELLS; the zeroed buffer supplies the
        // terminator.
        for (std::size_t k = 0; k < wrapped.length[i] && k < LDT_WRAP_CELLS; ++k)
            line[k] = entry->text[wrapped.start[i] + k];
        // Lines are spaced one character height plus 2 apart. With a height of 16 they land at y
        // 62, 80 and 98.
        DrawTextAt(m_state.msgWindow, 15, 62 + i * (m_charHeight + 2), line);
    }
    char16_t counter[32];
    // One-based for display: msgShown 0 of 3 errors prints "(  1/  3)".
    LdtFormatErrorCounter(m_state.msgShown + 1, m_state.msgErrorCount, counter, 32);
    DrawTextAt(m_state.msgWindow, 15, 164, counter, LDT_BLACK, LDT_BACKGROUND);
    // The arrows are only needed when there is more than one error. The registered check stops
    // them from being added again on each redraw after a scroll.
    if (m_state.msgErrorCount > 1 && m_state.list5.event[LDT_ID_ERROR_UP].registered == 0) {
        AddTouch(LDT_LIST_COMMON, LDT_ID_ERROR_UP, 264, 56, 289, 80, 0, m_state.msgWindow);
        AddTouch(LDT_LIST_COMMON, LDT_ID_ERROR_DOWN, 264, 130, 289, 155, 0, m_state.msgWindow);
    }
}

void ZIDE_ZEVO_LDT_SCREEN::EventErrorListScrolled(bool up)
{
    if (m_state.msgWindow == 0)
        return;
    const uint32_t before = m_state.msgShown;
    // Moves one error at a time and stays within 0..count-1.
    if (up && m_state.msgShown > 0)
        --m_state.msgShown;
    else if (!up && m_state.msgShown + 1 < m_state.msgErrorCount)
        ++m_state.msgShown;
    // A scroll that hits either end changes nothing. It then gets no accepted signal and no
    // redraw.
    if (m_state.msgShown == before)
        return;
    m_manager->SignalAccepted();
    ShowMessageFinishedErrorList();
}

void ZIDE_ZEVO_LDT_SCREEN::ShowMessageFinishedAborted(uint16_t touchId, const char16_t* title)
{
    ShowMessageFinishedLine(touchId, title, kListWidth, u"\" was aborted.", u"\"を中断しました", 169);
}

void ZIDE_ZEVO_LDT_SCREEN::CloseMessageFinished()
{
    // Does nothing when no finish message is open, so the error list survives in that case.
    if (m_state.msgWindow == 0)
        return;
    CloseMessageWindow();
    // Unlike CloseMessageWindow alone, this also discards the errors that were shown.
    ClearError();
}

void ZIDE_ZEVO_LDT_SCREEN::CloseMessageWindow()
{
    if (m_state.msgWindow == 0)
        return;
    // The arrow ids are deleted even when they were never registered (a single error).
    DeleteTouch(LDT_LIST_COMMON, LDT_ID_ERROR_UP);
    DeleteTouch(LDT_LIST_COMMON, LDT_ID_ERROR_DOWN);
    DeleteTouch(LDT_LIST_SCREEN, m_state.msgCloseId);
    ClosePopup(m_state.msgWindow);
    // Resets only the display counters; the error list itself is kept.
    m_state.msgErrorCount = 0;
    m_state.msgShown = 0;
    m_state.msgCloseId = 0;
}

// ---------------------------------------------------------------------------
// Abort question

void ZIDE_ZEVO_LDT_SCREEN::ShowAbortMessage()
{
    // TouchEvent sets m_abortShown before calling this method. While that flag is set, ScreenEvent
    // does nothing.
    m_state.abortWindow = OpenPopup(kListWidth, 112, Text(u"Abort", u"中止"));
    if (m_state.abortWindow == 0) {
        m_abortShown = 0;  // no question to answer: the transfer goes on
        return;
    }
    DrawTextAt(m_state.abortWindow, 10, 40, Text(u"Do you want to abort?", u"処理を中止します。よろしいですか?"), LDT_BLACK,
               LDT_BACKGROUND);
    DrawButtonAt(m_state.abortWindow, 15, 72, 134, 102, u"OK");
    AddTouch(LDT_LIST_COMMON, LDT_ID_ABORT_OK, 15, 72, 134, 102, 1, m_state.abortWindow);
    DrawButtonAt(m_state.abortWindow, 145, 72, 264, 102, Text(u"Cancel", u"キャンセル"));
    AddTouch(LDT_LIST_COMMON, LDT_ID_ABORT_CANCEL, 145, 72, 264, 102, 1, m_state.abortWindow);
}

// OK sets both m_failed and m_aborted. ScreenEvent then drops back to step 0, and
// ShowMessageFinished picks the aborted message. Cancel only clears m_aborted.
void ZIDE_ZEVO_LDT_SCREEN::CloseAbortMessage(bool abort)
{
    if (abort) {
        m_failed = 1;
        m_aborted = 1;
    } else {
        m_aborted = 0;
    }
    // Cleared on either answer, so ScreenEvent resumes processing.
    m_abortShown = 0;
    if (m_state.abortWindow != 0) {
        DeleteTouch(LDT_LIST_COMMON, LDT_ID_ABORT_OK);
        DeleteTouch(LDT_LIST_COMMON, LDT_ID_ABORT_CANCEL);
        ClosePopup(m_state.abortWindow);
    }
}
