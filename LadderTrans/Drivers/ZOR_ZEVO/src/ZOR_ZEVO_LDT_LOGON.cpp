// CPU logon against the controller's own user table ("$USERMNG"), whose
// names and passwords are stored with every byte complemented.
#include <cstring>

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_SCREEN.h"

namespace {

// The record whose payload is the user table; each 48-byte entry starts with the 16-byte encoded
// name, followed by the 16-byte encoded password, as EnterLogon compares them.
constexpr uint16_t kUserRecord = 0x1030;
constexpr std::size_t kUserEntry = 48;
constexpr std::size_t kUserField = 16;
constexpr uint16_t kLogonWidth = 280;
constexpr uint16_t kLogonHeight = 148;

}  // namespace

// The table's form of a name or password: native text of at most 16 bytes,
// every byte up to the first zero complemented, zero padded.
static void EncodeLogonField(const ZIDE_ZEVO_LDT_BASE& driver, const char16_t* text, uint8_t (&out)[kUserField])
{
    // One byte more than a field, so the converted text always ends in a zero; a failed conversion
    // leaves an empty field, encoded as 16 zero bytes.
    char native[kUserField + 1] = {};
    if (driver.TextToNative(text, native, sizeof native) < 0)
        native[0] = 0;
    for (std::size_t i = 0; i < kUserField; ++i)
        out[i] = 0;
    // For example, "AB" becomes 0xBE 0xBD followed by 14 zeros; text past 16 bytes never reaches
    // the field.
    for (std::size_t i = 0; i < kUserField && native[i] != 0; ++i)
        out[i] = static_cast<uint8_t>(~static_cast<uint8_t>(native[i]));
}

bool ZIDE_ZEVO_LDT_SCREEN::CreateLogon()
{
    if (m_subStep != 0)
        return false;  // the logon window is open: nothing to send
    // The reply is taken by ProcessLogon, which sets sub-step 1, so no further request goes out
    // while the window is open.
    return CreateSourceFileRead("PRG/TDEF/", "$USERMNG", "", false, false, true);
}

bool ZIDE_ZEVO_LDT_SCREEN::ProcessLogon()
{
    // ProcessSourceFileRead reports the read as finished; the window opens even when no file came
    // back, and EnterLogon then rejects every try.
    if (m_subStep == 0 && ProcessSourceFileRead()) {
        if (m_file.file) {
            // The file moves to the second slot, freeing m_file.file; m_file.record views that
            // file's payload and is only valid while m_file.second holds it.
            m_file.second = std::move(m_file.file);
            m_file.record = m_file.second->GetPacketPayload(kUserRecord);
        }
        ShowLogonWindow();
        // Transfer pauses while the operator types; this returns false, so the step completes only
        // when CloseLogon sets m_stepDone.
        m_manager->SetTransferActive(false);
        m_subStep = 1;
    }
    return false;
}

void ZIDE_ZEVO_LDT_SCREEN::ShowLogonWindow()
{
    m_state.userName[0] = 0;
    m_state.password[0] = 0;
    ClosePopup(m_state.logonWindow);
    m_state.logonWindow = OpenPopup(kLogonWidth, kLogonHeight, Text(u"CPU Logon", u"CPUログオン"));
    if (m_state.logonWindow == 0)
        return;
    // Inputs start after a 12-character label column: with m_charWidth 8, at x = 106.
    const int field = 10 + 12 * m_charWidth;
    DrawTextAt(m_state.logonWindow, 10, 44, Text(u"User Name", u"ユーザ名"), LDT_BLACK, LDT_BACKGROUND);
    DrawTextAt(m_state.logonWindow, 10, 76, Text(u"Password", u"パスワード"), LDT_BLACK, LDT_BACKGROUND);
    DrowLogonInput();
    AddTouch(LDT_LIST_COMMON, LDT_ID_LOGON_USER, field, 42, 270, 61, 1, m_state.logonWindow);
    AddTouch(LDT_LIST_COMMON, LDT_ID_LOGON_PASSWORD, field, 74, 270, 93, 1, m_state.logonWindow);
    DrawButtonAt(m_state.logonWindow, 15, 108, 134, 137, u"OK");
    AddTouch(LDT_LIST_COMMON, LDT_ID_LOGON_OK, 15, 108, 134, 137, 1, m_state.logonWindow);
    DrawButtonAt(m_state.logonWindow, 145, 108, 264, 137, Text(u"Cancel", u"キャンセル"));
    AddTouch(LDT_LIST_COMMON, LDT_ID_LOGON_CANCEL, 145, 108, 264, 137, 1, m_state.logonWindow);
}

// Redrawn after each accepted field; the password shows one star per character, at most 16.
void ZIDE_ZEVO_LDT_SCREEN::DrowLogonInput()
{
    if (m_state.logonWindow == 0)
        return;
    const int16_t field = static_cast<int16_t>(10 + 12 * m_charWidth);
    const LdtRect user{field, 42, 270, 61};
    const LdtRect password{field, 74, 270, 93};
    m_manager->DrawListBox(m_state.logonWindow, &user, 1, false, 20);
    DrawTextAt(m_state.logonWindow, field + 5, 44, m_state.userName, LDT_BLACK, LDT_WHITE);
    m_manager->DrawListBox(m_state.logonWindow, &password, 1, false, 20);
    char16_t stars[17] = {};
    for (uint32_t i = 0; i < LdtStrLen16(m_state.password) && i < 16; ++i)
        stars[i] = u'*';
    DrawTextAt(m_state.logonWindow, field + 5, 76, stars, LDT_BLACK, LDT_WHITE);
}

bool ZIDE_ZEVO_LDT_SCREEN::CheckInputForUserName(ZIDE_ZEVO_LDT_BASE* driver, const char16_t* text, bool accepted)
{
    return TakeLogonField(driver, text, accepted, false);
}

bool ZIDE_ZEVO_LDT_SCREEN::CheckInputForPassword(ZIDE_ZEVO_LDT_BASE* driver, const char16_t* text, bool accepted)
{
    return TakeLogonField(driver, text, accepted, true);
}

bool ZIDE_ZEVO_LDT_SCREEN::TakeLogonField(ZIDE_ZEVO_LDT_BASE* driver, const char16_t* text, bool accepted,
                                          bool password)
{
    // The callback receives the driver and reaches the screen through it; it returns true whether
    // or not the text was accepted, and only accepted text is copied.
    ZIDE_ZEVO_LDT_SCREEN* screen = static_cast<ZIDE_ZEVO_LDT*>(driver)->Screen();
    if (screen && accepted) {
        LdtStrCpy16(password ? screen->m_state.password : screen->m_state.userName, 17, text);
        screen->DrowLogonInput();
    }
    return true;
}

void ZIDE_ZEVO_LDT_SCREEN::EnterLogon()
{
    if (m_file.second && !m_file.record.empty()) {
        uint8_t user[kUserField], password[kUserField];
        EncodeLogonField(*m_driver, m_state.userName, user);
        EncodeLogonField(*m_driver, m_state.password, password);
        // A trailing partial entry is not counted: a 100-byte record gives 2 entries, and a match
        // needs both fields equal.
        const std::size_t count = m_file.record.size() / kUserEntry;
        for (std::size_t i = 0; i < count; ++i) {
            const std::span<uint8_t> entry = LdtEntryAt(m_file.record, 0, kUserEntry, i);
            if (entry.size() == kUserEntry && std::memcmp(entry.data(), user, kUserField) == 0 &&
                std::memcmp(entry.data() + kUserField, password, kUserField) == 0) {
                CloseLogon(true);
                return;
            }
        }
    }
    // A mismatch leaves the window open for another try.
    m_manager->SignalRejected();
}

void ZIDE_ZEVO_LDT_SCREEN::CloseLogon(bool accepted)
{
    for (uint16_t id = LDT_ID_LOGON_USER; id <= LDT_ID_LOGON_CANCEL; ++id)
        DeleteTouch(LDT_LIST_COMMON, id);
    // The record view is dropped before the file it points into.
    m_file.record = {};
    m_file.second.reset();
    // On acceptance the step is marked done so the sequence goes on; on cancel the sequence
    // returns to idle instead.
    if (accepted) {
        m_stepDone = 1;
    } else {
        m_step = 0;  // back to idle, without a finish message
        m_subStep = 0;
    }
    ClosePopup(m_state.logonWindow);
    // Both inputs are cleared so the next logon starts blank.
    m_state.userName[0] = 0;
    m_state.password[0] = 0;
}
