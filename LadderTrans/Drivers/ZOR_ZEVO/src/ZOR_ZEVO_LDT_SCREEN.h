// Transfer screen base: what the load, dump and status screens share. The
// exchange loop (status polling while idle, one request per step, the busy
// retry), the status box and the progress window; the error list, finish
// messages and abort question; the storage and folder browser; and the shared
// controller steps (status check, source files in blocks, CPU and load
// control, flash save, PLC information, logon).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "LdTransIf.h"
#include "ZOR_ZEVO_LDT_DUMP_PLAN.h"
#include "ZOR_ZEVO_LDT_FILE.h"
#include "ZOR_ZEVO_LDT_PACKET.h"

class ZIDE_ZEVO_LDT;
class ZIDE_ZEVO_LDT_BASE;

// Screen kinds, also the menu entries that open them.
inline constexpr uint16_t LDT_KIND_LOAD = 0;
inline constexpr uint16_t LDT_KIND_DUMP = 1;
inline constexpr uint16_t LDT_KIND_STATUS = 2;

inline constexpr uint16_t LDT_LIST_COMMON = 5;  // the base's own controls
inline constexpr uint16_t LDT_LIST_SCREEN = 6;  // the concrete screen's controls

// List 5 ids.
enum : uint16_t {
    LDT_ID_PROGRESS_CANCEL = 0,
    LDT_ID_ERROR_UP = 1,
    LDT_ID_ERROR_DOWN = 2,
    LDT_ID_LOGON_USER = 3,
    LDT_ID_LOGON_PASSWORD = 4,
    LDT_ID_LOGON_OK = 5,
    LDT_ID_LOGON_CANCEL = 6,
    LDT_ID_ABORT_OK = 7,
    LDT_ID_ABORT_CANCEL = 8,
    LDT_LIST5_COUNT = 9,
};

// List 6 ids of the folder browser; a screen's own controls follow them.
enum : uint16_t {
    LDT_ID_STORAGE_CF = 0,
    LDT_ID_STORAGE_USB = 1,
    LDT_ID_FOLDER_ROW0 = 2,
    LDT_ID_FOLDER_UP = 6,
    LDT_ID_FOLDER_DOWN = 7,
};

inline constexpr uint32_t LDT_BACKGROUND = 0xE0E0E0;
inline constexpr uint32_t LDT_BLACK = 0x000000;
inline constexpr uint32_t LDT_WHITE = 0xFFFFFF;
inline constexpr uint32_t LDT_DARK = 0x606060;
inline constexpr uint32_t LDT_BUSY_RETRY_MS = 500;
inline constexpr uint32_t LDT_DOUBLE_TAP_MS = 299;

// One entry of the error list.
inline constexpr std::size_t LDT_ERROR_TEXT = 151;  // 150 characters and the terminator
struct tag_ZOR_ZEVO_LDT_ERROR_INFO {
    char16_t text[LDT_ERROR_TEXT] = {};
    tag_ZOR_ZEVO_LDT_ERROR_INFO* next = nullptr;
};

// Objects kept in the runtime's memory service and given back to it.
struct LdtHostDelete {
    CLdTransHostIf* host = nullptr;
    template <class T>
    void operator()(T* object) const
    {
        object->~T();
        if (host)
            host->MemFree(object);
    }
};
template <class T>
using LdtOwned = std::unique_ptr<T, LdtHostDelete>;

// Null when the runtime has no room.
template <class T, class... Args>
LdtOwned<T> LdtMake(CLdTransHostIf* host, Args&&... args)
{
    void* block = host ? host->MemAlloc(sizeof(T)) : nullptr;
    if (!block)
        return LdtOwned<T>(nullptr, LdtHostDelete{host});
    return LdtOwned<T>(new (block) T(std::forward<Args>(args)...), LdtHostDelete{host});
}

using LdtFilePtr = LdtOwned<ZIDE_ZEVO_LDT_FILE>;

// The source file a shared step reads or writes block by block. The dump's
// and the load's own data items keep their counters apart (LdtItem).
struct LdtSourceFileState {
    uint32_t received = 0;  // bytes received by a read
    LdtFilePtr file;        // the current file
    LdtFilePtr second;      // a map file being walked, or the user table
    uint32_t cursor = 0;    // offset into the current file's data
    std::span<uint8_t> record;  // the user table's record payload
    uint8_t blocks = 0;         // blocks still to come
    uint8_t fileType = 0;       // the request's file-type code
    char folder[LDT_MAX_PATH] = {};  // "PRG/TDEF/"
    char name[9] = {};
    char ext[5] = {};  // with its dot, or empty
    uint8_t reportErrors = 0;
    uint8_t releaseAfter = 0;
    uint8_t firstBlock = 0;
    uint8_t saveToFile = 0;
};

// The touch record pairs of one touch list of a screen, ids 0 to N - 1; they
// stay at one address for as long as the runtime may hold them.
template <uint16_t N>
struct LdtTouchRecords {
    OFFTCHINFO rect[N]{};
    tag_ST_LTM_EVENT_INFO event[N]{};

    void Clear()
    {
        for (uint16_t i = 0; i < N; ++i) {
            rect[i] = OFFTCHINFO{};
            event[i] = tag_ST_LTM_EVENT_INFO{};
        }
    }
    bool Get(uint16_t id, OFFTCHINFO** r, tag_ST_LTM_EVENT_INFO** e)
    {
        if (id >= N)
            return false;
        *r = &rect[id];
        *e = &event[id];
        return true;
    }
};

// A message wrapped for the error viewer: at most 5 lines, each at most 30
// half-width cells; `wide` tells which characters take two cells.
inline constexpr int LDT_WRAP_LINES = 5;
inline constexpr int LDT_WRAP_CELLS = 30;
struct LdtWrappedText {
    std::size_t start[LDT_WRAP_LINES] = {};
    std::size_t length[LDT_WRAP_LINES] = {};
    int lines = 0;
};
template <class IsWide>
LdtWrappedText LdtWrapText(const char16_t* text, IsWide&& wide)
{
    LdtWrappedText out;
    std::size_t at = 0;
    while (text && text[at] && out.lines < LDT_WRAP_LINES) {
        int cells = 0;
        std::size_t n = 0;
        while (text[at + n]) {
            const int w = wide(text[at + n]) ? 2 : 1;
            if (cells + w > LDT_WRAP_CELLS)
                break;
            cells += w;
            ++n;
        }
        out.start[out.lines] = at;
        out.length[out.lines] = n;
        ++out.lines;
        at += n;
    }
    return out;
}

// "(  1/  3)    ": the error shown, counted from 1, and the error count.
void LdtFormatErrorCounter(uint32_t shown, uint32_t count, char16_t* out, uint32_t capacity);

class ZIDE_ZEVO_LDT_SCREEN {
public:
    ZIDE_ZEVO_LDT_SCREEN() = default;
    virtual ~ZIDE_ZEVO_LDT_SCREEN();
    ZIDE_ZEVO_LDT_SCREEN(const ZIDE_ZEVO_LDT_SCREEN&) = delete;
    ZIDE_ZEVO_LDT_SCREEN& operator=(const ZIDE_ZEVO_LDT_SCREEN&) = delete;

    // Slots in the order of the screen family.
    virtual bool Init(ZIDE_ZEVO_LDT* driver);                                                              // 1
    virtual bool Shutdown();                                                                               // 2
    virtual bool GetEvent(uint16_t list, uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event);  // 3
    virtual void TouchEvent(tag_ST_LTM_EVENT_INFO* event);                                                 // 4
    virtual void ScreenEvent();                                                                            // 5
    virtual void DrawStrage(bool makeDirAllowed);                                                          // 6
    virtual void EventStrageChanged();                                                                     // 7
    virtual void EventPathChanged();                                                                       // 8
    virtual void EventListChanged();                                                                       // 9
    virtual void DrawFileList();                                                                           // 10
    virtual void DrawStatusBox();                                                                          // 11
    virtual void DrawStatusBoxCurrent();                                                                   // 12
    virtual void EventListScrolled(bool up);                                                               // 13
    virtual void EventListSelected(uint8_t row);                                                           // 14
    virtual bool EventCheckInputForDirectory(const char16_t* text, bool accepted);                         // 15
    virtual bool SetDirSelect(const char* path);                                                           // 16
    virtual void IncrementSequence();                                                                      // 17
    virtual bool MakeNewDirectory(const char* path);                                                       // 18
    virtual uint32_t GetPathLenFromRoot(const char* path);                                                 // 19
    virtual uint8_t GetFileType(const char* folder, const char* name);                                     // 20
    virtual bool CreateSourceFileWrite(const char* folder, const char* name, const char* ext, bool releaseAfter,
                                       bool reportErrors);  // 21
    virtual bool CreateSourceFileWrite();                   // 22
    virtual bool CreateSourceFileWritePacket(uint8_t block, uint8_t fixed, uint8_t fileType, const char* name,
                                             uint32_t size, uint32_t length, const uint8_t* data, bool flag);  // 23
    virtual bool ProcessSourceFileWrite();                                                                    // 24
    virtual bool CreateSourceFileRead(const char* folder, const char* name, const char* ext, bool releaseAfter,
                                      bool saveToFile, bool reportErrors);  // 25
    virtual bool CreateSourceFileRead();                                    // 26
    virtual bool CreateSourceFileReadPacket(uint8_t block, uint8_t fixed, uint8_t fileType, const char* name);  // 27
    virtual bool ProcessSourceFileRead();                                                                       // 28
    virtual bool CreateStatusCheckPacket();                                                                     // 29
    virtual void ProcessStatusCheckPacket();                                                                    // 30
    virtual bool CreateCpuControlPacket(bool run);                                                              // 31
    virtual bool CreateLoadControlPacket(bool open);                                                            // 32
    virtual bool CreateLoadControlPacket(uint8_t operation, uint8_t phase);                                     // 33
    virtual bool CreateFlashSave();                                                                             // 34
    virtual bool ProcessFlashSave();                                                                            // 35
    virtual bool CreatePlcInfo();                                                                               // 36
    virtual bool CreatePlcInfoPacket();                                                                         // 37
    virtual bool ProcessPlcInfo();                                                                              // 38
    virtual bool ProcessPlcInfoPacket();                                                                        // 39
    virtual bool CreateLogon();                                                                                 // 40
    virtual bool ProcessLogon();                                                                                // 41
    virtual bool GetRegFileName(uint8_t kind, char* name, uint32_t capacity);                                   // 42
    virtual uint16_t GetRegPktId(uint8_t kind);                                                                 // 43
    virtual uint32_t GetRegDataCount(uint8_t kind);                                                             // 44
    virtual void InitProgressWindow();                                                                          // 45
    virtual void SetProgressPos(uint16_t position, uint16_t total);                                             // 46
    virtual void CloseProgressWindow();                                                                         // 47
    virtual void ShowLogonWindow();                                                                             // 48
    virtual void DrowLogonInput();                                                                              // 49
    virtual void EnterLogon();                                                                                  // 50
    virtual void CloseLogon(bool accepted);                                                                     // 51
    virtual void AddErrorInfo(const tag_ZOR_ZEVO_LDT_ERROR_INFO& info);                                         // 52
    virtual uint32_t GetErrorCount();                                                                           // 53
    virtual const tag_ZOR_ZEVO_LDT_ERROR_INFO* GetErrorInfo(uint32_t index);                                    // 54
    virtual void ClearError();                                                                                  // 55
    virtual void AddFileOpenError(const char* name, const char* ext);                                           // 56
    virtual void AddFileFormatError(const char* name, const char* ext);                                         // 57
    virtual void AddFileSaveError(const char* name, const char* ext);                                           // 58
    virtual void AddFileDumpError(const char* name, const char* ext);                                           // 59
    virtual void AddReplyError(const char* name, const char* ext, uint8_t code);                                // 60
    virtual void ShowMessageFinished(uint16_t touchId, const char16_t* title);                                  // 61
    virtual void ShowMessageFinishedSuccess(uint16_t touchId, const char16_t* title);                           // 62
    virtual void ShowMessageFinishedError(uint16_t touchId, const char16_t* title);                             // 63
    virtual void ShowMessageFinishedErrorList();                                                                // 64
    virtual void EventErrorListScrolled(bool up);                                                               // 65
    virtual void ShowMessageFinishedAborted(uint16_t touchId, const char16_t* title);                           // 66
    virtual void CloseMessageFinished();                                                                        // 67
    virtual void ShowAbortMessage();                                                                            // 68
    virtual void CloseAbortMessage(bool abort);                                                                 // 69
    // What each concrete screen supplies.
    virtual void Open() = 0;                                                                        // 70
    virtual void Close() = 0;                                                                       // 71
    virtual bool GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event) = 0;      // 72
    virtual void TouchEventScreen(tag_ST_LTM_EVENT_INFO* event) = 0;                               // 73
    virtual void ProcessReply() = 0;                                                                // 74
    virtual bool CreatePacket() = 0;                                                                // 75

    // Adds an error of a fixed text in the language shown.
    void AddErrorText(const char16_t* english, const char16_t* japanese);

    uint16_t Kind() const { return m_kind; }
    void SetKind(uint16_t kind) { m_kind = kind; }

    // State, for the concrete screens and for tests.
    uint16_t Step() const { return m_step; }
    uint16_t SubStep() const { return m_subStep; }
    bool IsFailed() const { return m_failed != 0; }
    bool IsAbortShown() const { return m_abortShown != 0; }
    bool IsCpuKnown() const { return m_cpuKnown != 0; }
    bool IsCpuRunning() const { return m_cpuRunning != 0; }
    bool IsRetryWaiting() const { return m_state.retryWaiting; }
    LdtWindow ProgressWindow() const { return m_state.progressWindow; }
    LdtWindow MessageWindow() const { return m_state.msgWindow; }
    LdtWindow LogonWindow() const { return m_state.logonWindow; }
    LdtWindow FlashWindow() const { return m_state.flashWindow; }
    uint32_t ErrorShown() const { return m_state.msgShown; }
    const uint8_t* PlcInfo() const { return m_state.plcInfo; }
    // The register counts read from "$PCDEF" (the dump cuts I and O reads at their boundary).
    const zevo::RegCounts& RegCounts() const { return m_state.regCounts; }
    const LdtSourceFileState& SourceFile() const { return m_file; }
    // Folder browser.
    uint8_t Storage() const { return m_state.storage; }
    const char* StorageRoot() const { return m_root; }
    const char* CurrentFolder() const { return m_currentFolder; }
    int32_t SelectedEntry() const { return m_selected; }
    // The selected entry's name (the chosen folder), empty when none.
    const char* SelectedName() const { return m_selectedName; }
    // A folder is chosen to transfer: an entry is selected and it is not "..".
    bool IsFolderChosen() const;
    uint32_t EntryCount() const { return m_entryCount; }
    uint32_t FirstVisibleEntry() const { return m_firstVisible; }
    const char* VisibleName(uint8_t row) const { return row < 4 ? m_visibleNames[row] : ""; }
    // A transfer runs or its finish message is still open: start controls wait.
    bool IsBusy() const { return m_step != 0 || m_state.msgWindow != 0; }

    // The chosen folder's path and the path of an item below it.
    bool GetChosenFolder(char* out, uint32_t capacity) const;
    bool GetItemPath(const char* folder, const char* name, const char* ext, char* out, uint32_t capacity) const;

protected:
    // Sends the buffer's request, stamped with this screen's kind and step.
    bool Transmit();
    // The transfer buffer.
    vexa::MutableByteSpan Buffer() const;
    CLdTransHostIf* Host() const;
    bool IsJapanese() const;
    const char16_t* Text(const char16_t* english, const char16_t* japanese) const
    {
        return IsJapanese() ? japanese : english;
    }
    LdtWindow BaseWindow() const;
    uint16_t WindowNumber(LdtWindow window) const;
    // Drawing in the normal font and plain shapes.
    void DrawTextAt(LdtWindow window, int x, int y, const char16_t* text, uint32_t color = LDT_BLACK,
                    uint32_t background = LDT_NO_COLOR) const;
    void FillRect(LdtWindow window, int left, int top, int right, int bottom, uint32_t color) const;
    void DrawButtonAt(LdtWindow window, int left, int top, int right, int bottom, const char16_t* text) const;
    void AddTouch(uint16_t list, uint16_t id, int left, int top, int right, int bottom, uint8_t ack,
                  LdtWindow window) const;
    void DeleteTouch(uint16_t list, uint16_t id) const;
    // Removes list 6 ids 0 to count - 1.
    void DeleteScreenTouches(uint16_t count) const;
    // The load and dump screens' start: a prompt, the folder browser and the
    // start button (list 6 id 8).
    void DrawFolderChoice(const char16_t* prompt, bool makeDirAllowed, const char16_t* button);
    // A popup of the given size with its frame and title (no close box); 0 when none.
    LdtWindow OpenPopup(uint16_t width, uint16_t height, const char16_t* title) const;
    void ClosePopup(LdtWindow& window) const;
    // A question: a popup 312 wide with its lines and the buttons "Yes" and
    // "No" at `buttonY`, registered as list 6 `yesId` and `yesId` + 1; 0 when
    // no window opened. Closing removes both areas and the window.
    LdtWindow OpenQuestion(uint16_t height, const char16_t* title, const char16_t* const* lines, const int* ys,
                           int count, int buttonY, uint16_t yesId) const;
    void CloseQuestion(LdtWindow& window, uint16_t yesId) const;

    // What a step's request side did this poll.
    enum class Poll {
        Sent,  // a request is in the buffer
        Next,  // moved on without sending: ask the step again
        Done,  // the step is complete
        Wait,  // nothing to send now (the operator is asked, or the step failed)
    };
    // Asks `create` for the step's request until one is sent (true) or the
    // step waits or completes (marked done).
    template <class Create>
    bool CreateStepPacket(Create&& create)
    {
        for (;;) {
            switch (create()) {
            case Poll::Sent:
                return true;
            case Poll::Done:
                m_stepDone = 1;
                return false;
            case Poll::Wait:
                return false;
            case Poll::Next:
                break;
            }
        }
    }

    // The progress window opened for the transfer's own steps: it starts a
    // fresh error list, yet what the PLC information and the checks before it
    // listed stays, or a transfer without register counts would pass for complete.
    void OpenProgressKeepingErrors();

    // The module walk the dump and the load share, from sub-step 3 on, over the
    // slot map in `m_file.second`: what the screen does next.
    enum class ModuleMove : uint8_t {
        Over,    // no slot left: the walk ends
        Next,    // moved on without a file: ask the step again
        Module,  // the sub-module's file `name`, then sub-step 5
        Param,   // an SVB module's parameter file `name`, then sub-step 6 again
    };
    // `kept` holds an SVB module's file while its items (`items` passed) are walked.
    ModuleMove StepModuleWalk(zevo::MapWalk& walk, LdtFilePtr& kept, uint32_t& items, char (&name)[9]);

    ZIDE_ZEVO_LDT* m_driver = nullptr;
    CLdTransMgrIf* m_manager = nullptr;
    LdtSourceFileState m_file;
    uint16_t m_step = 0;
    uint16_t m_subStep = 0;
    uint8_t m_failed = 0;
    uint8_t m_stepDone = 0;
    uint8_t m_abortShown = 0;
    uint8_t m_aborted = 0;
    uint8_t m_cpuKnown = 0;
    uint8_t m_cpuRunning = 0;

private:
    // Modules: the slot walked, its sub-module and its module number.
    uint32_t m_slot = 0;
    uint32_t m_subModule = 0;
    uint8_t m_moduleNo = 0;
    bool m_svb = false;

    void ProcessArrivedReply();
    void ResendAfterBusy();
    bool SourceReadFinished();
    void FreeErrors();
    void AddItemError(const char* name, const char* ext, const char16_t* english, const char16_t* japanese,
                      int code);
    void CloseAllWindows();
    void CloseMessageWindow();
    // The success and the aborted message: the quoted title and a suffix.
    void ShowMessageFinishedLine(uint16_t touchId, const char16_t* title, uint16_t width, const char16_t* english,
                                 const char16_t* japanese, int closeLeft);
    // Keeps an accepted user name or password and shows it.
    static bool TakeLogonField(ZIDE_ZEVO_LDT_BASE* driver, const char16_t* text, bool accepted, bool password);
    void DrawStorageChoice();
    // Walks the current folder's entries: `visit(index, name, fullPath)`; the
    // "Make Dir >>" entry is visited with a null path. Returns the count.
    template <class Visit>
    uint32_t WalkFolder(Visit&& visit);
    bool IsMakeDirEntry(uint32_t index) const;
    bool EnterOrLeaveFolder(const char* name);
    static bool CheckInputForDirectory(ZIDE_ZEVO_LDT_BASE* driver, const char16_t* text, bool accepted);
    static bool CheckInputForUserName(ZIDE_ZEVO_LDT_BASE* driver, const char16_t* text, bool accepted);
    static bool CheckInputForPassword(ZIDE_ZEVO_LDT_BASE* driver, const char16_t* text, bool accepted);
    LdtFilePtr NewFile(const char* path, int line);

    uint16_t m_kind = 0;
    uint16_t m_font = 0, m_charWidth = 8, m_charHeight = 16;

    tag_ZOR_ZEVO_LDT_ERROR_INFO* m_errorHead = nullptr;
    tag_ZOR_ZEVO_LDT_ERROR_INFO* m_errorTail = nullptr;
    uint32_t m_errorCount = 0;
    // The last error a status poll added while idle, and its code.
    const tag_ZOR_ZEVO_LDT_ERROR_INFO* m_pollError = nullptr;
    uint8_t m_pollErrorCode = 0;

    // What a screen starts from (Init): its windows, the finish message, the
    // logon, what the controller told of itself and the browser's switches.
    struct State {
        LdtTouchRecords<LDT_LIST5_COUNT> list5;
        LdtWindow progressWindow = 0;
        LdtWindow msgWindow = 0;
        uint32_t msgErrorCount = 0;
        uint32_t msgShown = 0;
        uint16_t msgCloseId = 0;
        LdtWindow logonWindow = 0;
        char16_t userName[17] = {};
        char16_t password[17] = {};
        uint8_t plcInfo[zevo::kPlcInfoSize] = {};
        zevo::RegCounts regCounts{};
        LdtWindow abortWindow = 0;
        LdtWindow flashWindow = 0;
        bool retryWaiting = false;  // the busy retry waits without holding the runtime's thread
        uint8_t storage = 0;
        uint8_t folderListShown = 0;
        uint8_t makeDirAllowed = 0;
    };
    State m_state;

    // The busy retry's step and start.
    uint16_t m_retryStep = 0;
    uint32_t m_busyTick = 0;

    // Folder browser.
    uint32_t m_lastTap = 0;
    int32_t m_selected = -1;
    uint32_t m_entryCount = 0;
    uint32_t m_firstVisible = 0;
    char m_visibleNames[4][16] = {};
    char m_selectedName[16] = {};
    char m_currentFolder[LDT_MAX_PATH] = {};
    char m_root[LDT_MAX_PATH] = {};
};
