// The driver object: the generic screen framework (menu and driver screens,
// touch lists, the on-screen input dialog) and the controller-specific driver
// with its transfer buffer and request exchange.
#pragma once

#include <cstdint>

#include "LdTransIf.h"

class ZIDE_ZEVO_LDT_BASE;
class ZIDE_ZEVO_LDT_SCREEN;

// Called when the input dialog wants to close; false keeps it open.
using LdtInputCheck = bool (*)(ZIDE_ZEVO_LDT_BASE* driver, const char16_t* text, bool accepted);

inline constexpr uint16_t LDT_SCREEN_MENU = 0;
inline constexpr uint16_t LDT_SCREEN_DRIVER = 1;

inline constexpr uint16_t LDT_LIST1_COUNT = 7;
inline constexpr uint16_t LDT_LIST2_COUNT = 36;
inline constexpr uint16_t LDT_INPUT_MAX = 34;
inline constexpr uint16_t LDT_INPUT_WIDTH = 312;
inline constexpr uint16_t LDT_INPUT_HEIGHT = 204;

// List 1 ids.
enum : uint16_t {
    LDT_ID_MENU = 0,
    LDT_ID_BACK = 1,
    LDT_ID_CLOSE = 2,
    LDT_ID_ROW0 = 3,
    LDT_ID_NEXT = 6,
};

// List 2 ids beyond the 27 character keys.
enum : uint16_t {
    LDT_KEY_ESC = 27,
    LDT_KEY_ENT = 28,
    LDT_KEY_CAPS = 29,
    LDT_KEY_SPACE = 30,
    LDT_KEY_LEFT = 31,
    LDT_KEY_RIGHT = 32,
    LDT_KEY_BS = 33,
    LDT_KEY_CLR = 34,
    LDT_KEY_CLOSEBOX = 35,
};

// Bounded UTF-16 helpers: copies stop at the capacity and always terminate.
uint32_t LdtStrLen16(const char16_t* text);
uint32_t LdtStrCpy16(char16_t* dst, uint32_t capacity, const char16_t* src);
uint32_t LdtStrCat16(char16_t* dst, uint32_t capacity, const char16_t* src);
uint32_t LdtAsciiTo16(char16_t* dst, uint32_t capacity, const char* src);

// Four pages of 27 keys; 1 marks the page key, 0 an empty key.
extern const char16_t LDT_BASE_INPUT_KEY[4][27];

struct LdtInputDlgState {
    LdtWindow window = 0;
    LdtInputCheck check = nullptr;
    char16_t text[LDT_INPUT_MAX + 1] = {};
    uint16_t maxLength = 0;
    uint8_t cursor = 0;
    uint8_t page = 0;
    uint8_t masked = 0;
};

class ZIDE_ZEVO_LDT_BASE : public CLdTransIf {
public:
    // The runtime's driver interface.
    bool Init(CLdTransMgrIf* manager, const tag_LT_ST_INIT_PARAM* param) override;                // 1
    bool Shutdown() override;                                                                  // 2
    void ScreenEvent() override;                                                               // 3
    void TouchEvent(tag_ST_LTM_EVENT_INFO* event) override;                                    // 4
    uint32_t GetIfVersion() override;                                                          // 5
    uint32_t LdTransControl(uint8_t code, uint8_t* data, ...) override;                        // 6
    uint32_t LdTransControl_va(uint8_t code, uint8_t* data, va_list args) override;            // 7

    virtual void ChangeScreen(uint16_t screen);  // 8
    virtual void ScreenChanged();                // 9
    virtual void OpenScreenMenu();               // 10
    virtual void DrawScreenMenu();               // 11
    virtual void OpenScreenDriver();             // 12
    virtual void DrawBorderLine();               // 13
    virtual void ClearScreen();                  // 14
    virtual void ClearScreenMenu();              // 15
    virtual void ClearScreenDriver();            // 16
    virtual void AddTouchList(uint16_t list, uint16_t id, int16_t left, int16_t top, int16_t right, int16_t bottom,
                              uint8_t ack, uint16_t window);  // 17
    virtual void DeleteTouchList(uint16_t list, uint16_t id);  // 18
    virtual void TouchEventInputDlg(tag_ST_LTM_EVENT_INFO* event);  // 19
    virtual void CloseInputDlg(bool accepted);                      // 20
    virtual void InputDialogShowKeys();                             // 21
    virtual void InputDlgShowEdit();                                // 22
    virtual void InputDlgAddChar(char16_t c);                       // 23
    virtual bool IsTimedoutError(uint32_t result);                  // 24
    virtual bool IsConnectionError(uint32_t result);                // 25
    // The two flags without a name have no effect.
    virtual void InputDialog(const char16_t* title, const char16_t* text, uint16_t maxLength, LdtInputCheck check,
                             bool flag1, bool masked, bool flag2);  // 26
    // Driver hooks.
    virtual bool InitDriver();                                                      // 27
    virtual bool ShutdownDriver();                                                  // 28
    virtual bool CheckDriverVersion(uint32_t version);                              // 29
    virtual void GetSupportDriverVersion(char16_t* text, uint32_t capacity);        // 30
    virtual void TouchDriverEvent(tag_ST_LTM_EVENT_INFO* event);                    // 31
    virtual void ScreenDriverEvent();                                               // 32
    virtual void MenuSelected();                                                    // 33
    virtual void CloseDriverScreen();                                               // 34
    virtual uint16_t GetMenuCount();                                                // 35
    virtual uint16_t GetMenuName(uint16_t index, char16_t* text, uint32_t capacity);  // 36
    virtual uint16_t GetVersion(char16_t* text, uint32_t capacity);                  // 37
    virtual bool GetEvent(uint16_t list, uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event);  // 38

    // For the transfer screens and tests.
    CLdTransMgrIf* Manager() const { return m_manager; }
    CLdTransHostIf* Host() const { return m_host; }
    const tag_LT_ST_INIT_PARAM& Param() const { return m_param; }
    bool IsJapanese() const { return (m_param.flags & LT_FLAG_JAPANESE) != 0; }
    const char16_t* Text(const char16_t* english, const char16_t* japanese) const
    {
        return IsJapanese() ? japanese : english;
    }
    uint16_t CurrentScreen() const { return m_currentScreen; }
    uint16_t SelectedMenu() const { return m_selectedMenu; }
    uint16_t FirstMenu() const { return m_firstMenu; }
    uint32_t DriverVersion() const { return m_driverVersion; }
    bool IsInputDlgOpen() const { return m_inputDlgOpen != 0; }
    const LdtInputDlgState& InputDlg() const { return m_inputDlg; }
    LdtWindow BaseWindow() const;
    // Draws a text in the normal font (no background unless given).
    void DrawTextAt(LdtWindow window, int x, int y, const char16_t* text, uint32_t color = 0,
                    uint32_t background = LDT_NO_COLOR) const;
    void DrawSmallTextAt(LdtWindow window, int x, int y, const char16_t* text) const;
    void FillRect(LdtWindow window, int left, int top, int right, int bottom, uint32_t color) const;
    void ReportMemoryError(const char* source, int line) const;
    // Folder and file names between the runtime's native text and UTF-16, in
    // the encoding of the user interface language; -1 on failure.
    int32_t NativeToText(const char* native, char16_t* text, uint32_t capacity) const;
    int32_t TextToNative(const char16_t* text, char* native, uint32_t capacity) const;

protected:
    ZIDE_ZEVO_LDT_BASE() = default;
    ~ZIDE_ZEVO_LDT_BASE() = default;

private:
    bool FindListRecords(uint16_t list, uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event);
    void FreeInputLists();
    void DrawButtonAt(LdtWindow window, int left, int top, int right, int bottom, const char16_t* text,
                      int16_t layout) const;

    CLdTransMgrIf* m_manager = nullptr;
    CLdTransHostIf* m_host = nullptr;
    tag_LT_ST_INIT_PARAM m_param{};
    LdtInputDlgState m_inputDlg{};
    OFFTCHINFO m_list1Rect[LDT_LIST1_COUNT]{};
    OFFTCHINFO* m_list2Rect = nullptr;
    tag_ST_LTM_EVENT_INFO m_list1Event[LDT_LIST1_COUNT]{};
    tag_ST_LTM_EVENT_INFO* m_list2Event = nullptr;
    uint32_t m_driverVersion = 0;
    uint16_t m_inputDlgOpen = 0;
    uint16_t m_currentScreen = 0;
    uint16_t m_firstMenu = 0;
    uint16_t m_selectedMenu = 0;
    uint8_t m_screenChangePending = 0;

protected:
    void SetSelectedMenu(uint16_t index) { m_selectedMenu = index; }
};

class ZIDE_ZEVO_LDT final : public ZIDE_ZEVO_LDT_BASE {
public:
    ZIDE_ZEVO_LDT() = default;
    // The runtime shuts the object down first; a screen left open goes anyway.
    ~ZIDE_ZEVO_LDT();

    bool InitDriver() override;
    bool ShutdownDriver() override;
    bool CheckDriverVersion(uint32_t version) override;
    void GetSupportDriverVersion(char16_t* text, uint32_t capacity) override;
    void TouchDriverEvent(tag_ST_LTM_EVENT_INFO* event) override;
    void ScreenDriverEvent() override;
    void MenuSelected() override;
    void CloseDriverScreen() override;
    uint16_t GetMenuCount() override;
    uint16_t GetMenuName(uint16_t index, char16_t* text, uint32_t capacity) override;
    uint16_t GetVersion(char16_t* text, uint32_t capacity) override;
    bool GetEvent(uint16_t list, uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event) override;

    // The request exchange. Transmit sends the buffer's request for the screen
    // of the given kind and step; without a transfer buffer nothing is sent.
    bool Transmit(uint16_t screenKind, uint16_t step);
    bool IsReadyToTransmit() const;
    bool IsReadyToProcessReply();
    bool HasTransferBuffer() const { return m_buffer != nullptr; }
    LdtTransferBuffer TransferBuffer() const { return LdtTransferBuffer(m_buffer); }
    tag_LT_ST_REQUEST_INFO& Request() { return m_request; }
    ZIDE_ZEVO_LDT_SCREEN* Screen() const { return m_screen; }

    // Shows a screen made elsewhere as the driver screen's transfer screen, in
    // place of the one the menu entry makes (tests drive the shared parts with
    // screens of their own); the driver owns and deletes it.
    void ShowScreen(ZIDE_ZEVO_LDT_SCREEN* screen, uint16_t kind);

    static ZIDE_ZEVO_LDT_SCREEN* CreateScreen(uint16_t kind);
    static void DeleteScreen(ZIDE_ZEVO_LDT_SCREEN* screen);

private:
    ZIDE_ZEVO_LDT_SCREEN* m_screen = nullptr;
    uint8_t* m_buffer = nullptr;
    tag_LT_ST_REQUEST_INFO m_request;
};

extern "C" {
__attribute__((visibility("default"))) CLdTransIf* LDT_newZIDE_ZEVO_LDT();
__attribute__((visibility("default"))) void LDT_deleteZIDE_ZEVO_LDT(CLdTransIf* driver);
}
