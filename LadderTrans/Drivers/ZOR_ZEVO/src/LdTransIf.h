// The panel runtime's side of the module boundary: the driver interface the
// runtime calls, the manager interface and services the module calls, and the
// records both sides share. Layouts of the records are fixed by the runtime.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>

// Start parameters handed to Init (copied by the module).
struct tag_LT_ST_INIT_PARAM {
    uint16_t driverNo;    // runtime's number of the driver that reaches the controller
    uint16_t nodeNo;      // controller node on that driver
    uint16_t font;        // font code of the normal font
    uint16_t charHeight;  // cell height of that font, also the line spacing
    uint16_t charWidth;   // width of one half-width cell
    uint8_t flags;        // bit 1: Japanese user interface
    uint8_t reserved;
};
static_assert(sizeof(tag_LT_ST_INIT_PARAM) == 12);
static_assert(offsetof(tag_LT_ST_INIT_PARAM, flags) == 10);

inline constexpr uint8_t LT_FLAG_JAPANESE = 0x02;

// Touch rectangle; the runtime keeps its own data in the tail.
struct OFFTCHINFO {
    int16_t left, top, right, bottom;  // inclusive
    uint8_t host[8];
};
static_assert(sizeof(OFFTCHINFO) == 16);

// Event record of a touch area; the runtime hands the module's own record back
// with TouchEvent.
struct tag_ST_LTM_EVENT_INFO {
    uint16_t list;
    uint16_t id;
    uint16_t window;     // 0 = base window, else popup handle - 1
    uint8_t ack;         // 1: runtime gives feedback itself
    uint8_t valid;       // set by the module at every registration
    uint8_t registered;  // runtime: non-zero while registered
    uint8_t host;        // runtime's own
};
static_assert(sizeof(tag_ST_LTM_EVENT_INFO) == 10);
static_assert(offsetof(tag_ST_LTM_EVENT_INFO, ack) == 6);
static_assert(offsetof(tag_ST_LTM_EVENT_INFO, registered) == 8);

// ---------------------------------------------------------------------------
// Transfer buffer: one 4108-byte buffer per driver object, holding the request
// and, after the exchange, the reply.
inline constexpr std::size_t LDT_XFER_SIZE = 4108;
inline constexpr std::size_t LDT_XFER_REPLY_LEN = 4;    // 16-bit, runtime
inline constexpr std::size_t LDT_XFER_REQUEST_LEN = 6;  // 16-bit, module
inline constexpr std::size_t LDT_XFER_REQUEST = 8;      // request payload p[0]
inline constexpr std::size_t LDT_XFER_REQUEST_MAX = 2040;
inline constexpr std::size_t LDT_XFER_REPLY_PREFIX = 2048;
inline constexpr std::size_t LDT_XFER_REPLY = 2056;  // reply payload r[0]
inline constexpr std::size_t LDT_XFER_REPLY_MAX = 2048;
inline constexpr std::size_t LDT_XFER_REPLY_ERROR = 4104;  // computed by the module

// Bounded view over a transfer buffer; every access stays inside the 4108 bytes
// and reply reads stay inside the reply length the runtime stored.
class LdtTransferBuffer {
public:
    explicit LdtTransferBuffer(uint8_t* data) : data_(data) {}
    bool valid() const { return data_ != nullptr; }
    uint8_t* data() const { return data_; }

    uint16_t replyLength() const { return get16(LDT_XFER_REPLY_LEN); }
    void setReplyLength(uint16_t n) { set16(LDT_XFER_REPLY_LEN, n); }
    uint16_t requestLength() const { return get16(LDT_XFER_REQUEST_LEN); }
    void setRequestLength(uint16_t n) { set16(LDT_XFER_REQUEST_LEN, n); }

    std::span<uint8_t> request() const { return {data_ + LDT_XFER_REQUEST, LDT_XFER_REQUEST_MAX}; }
    // The request as the runtime sends it: the first requestLength() bytes.
    std::span<const uint8_t> requestPayload() const
    {
        std::size_t n = requestLength();
        return {data_ + LDT_XFER_REQUEST, n < LDT_XFER_REQUEST_MAX ? n : LDT_XFER_REQUEST_MAX};
    }
    // Where the runtime stores a reply (capacity 2048).
    std::span<uint8_t> replyArea() const { return {data_ + LDT_XFER_REPLY, LDT_XFER_REPLY_MAX}; }
    // The reply as received: the first replyLength() bytes, at most 2048.
    std::span<const uint8_t> reply() const
    {
        std::size_t n = replyLength();
        return {data_ + LDT_XFER_REPLY, n < LDT_XFER_REPLY_MAX ? n : LDT_XFER_REPLY_MAX};
    }
    uint8_t replyError() const { return data_[LDT_XFER_REPLY_ERROR]; }
    void setReplyError(uint8_t code) { data_[LDT_XFER_REPLY_ERROR] = code; }

private:
    uint16_t get16(std::size_t off) const { return static_cast<uint16_t>(data_[off] | (data_[off + 1] << 8)); }
    void set16(std::size_t off, uint16_t v)
    {
        data_[off] = static_cast<uint8_t>(v & 0xFF);
        data_[off + 1] = static_cast<uint8_t>(v >> 8);
    }
    uint8_t* data_;
};

// Request record: handed by address to SendRequest for every exchange. The
// runtime may finish the exchange on another thread; it stores the reply and
// the result code before it sets replyArrived (release), and the module reads
// them only after it has seen replyArrived set (acquire).
struct tag_LT_ST_REQUEST_INFO {
    uint8_t* buffer = nullptr;           // the transfer buffer (module, once)
    uint32_t hostResult = 0;             // 0 = reply received, else failure class
    void* hostArea[4] = {};              // runtime's own; never touched by the module
    std::atomic<uint8_t> replyArrived{0};  // set by the runtime when done
    uint16_t screenKind = 0;             // screen kind at send
    uint16_t step = 0;                   // step at send
    uint8_t pending = 0;                 // exchange pending (module)
};

// Host result codes the runtime stand-in produces (only the low byte is examined).
inline constexpr uint32_t LDT_RESULT_OK = 0x00;
inline constexpr uint32_t LDT_RESULT_CONNECTION = 0x01;
inline constexpr uint32_t LDT_RESULT_TIMEOUT = 0x43;

// ---------------------------------------------------------------------------
// Drawing records. Colours are 24-bit 0x00BBGGRR values; LDT_NO_COLOR as a
// background means none is drawn.
inline constexpr uint32_t LDT_NO_COLOR = 0x80000000u;

struct LdtRect {
    int16_t left, top, right, bottom;  // inclusive
};

struct LdtPoint {
    int16_t x, y;
};

struct LdtTextRecord {
    int16_t x = 0, y = 0;  // top left of the first character
    const char16_t* text = nullptr;  // zero terminated
    uint32_t color = 0;
    uint32_t background = LDT_NO_COLOR;
    uint16_t font = 0;
    uint16_t cellWidth = 0;
    uint16_t cellHeight = 0;
};

struct LdtLineRecord {
    LdtPoint from{}, to{};
    uint32_t color1 = 0, color2 = 0;
    uint16_t width = 1;
    uint16_t style = 1;  // 1 solid, 2 drawn over the lamp (also solid here)
};

// Frame outline or fill. Pattern 1 plain (color1), 3 the progress bar's
// (color1 edge, color2 inside).
struct LdtAreaRecord {
    LdtRect rect{};
    uint16_t pattern = 1;
    uint32_t color1 = 0, color2 = 0;
};

struct LdtPolygonRecord {
    const LdtPoint* points = nullptr;
    uint16_t count = 0;
    uint32_t color1 = 0, color2 = 0;
};

using LdtWindow = uint32_t;  // 0 = none

// ---------------------------------------------------------------------------
// Host services other than the manager's screen operations.
inline constexpr uint32_t LDT_OPEN_READ = 1;
inline constexpr uint32_t LDT_OPEN_WRITE = 2;  // create or truncate
inline constexpr uint32_t LDT_OPEN_READWRITE = 3;

inline constexpr int LDT_SEEK_SET = 0;
inline constexpr int LDT_SEEK_CUR = 1;
inline constexpr int LDT_SEEK_END = 2;

inline constexpr uint32_t LDT_ATTR_DIRECTORY = 0x10;
inline constexpr std::size_t LDT_MAX_PATH = 260;

struct LdtFindData {
    char path[LDT_MAX_PATH];  // the entry's full path, native text
    char name[LDT_MAX_PATH];  // its last component
    uint32_t attributes;
};

struct LdtTime {
    uint16_t year, month, day;  // month 1..12
    uint16_t hour, minute, second, millisecond;
    uint16_t weekday;  // 0 = Sunday
};

using LdtFile = int32_t;  // 0 = not open
using LdtFind = int32_t;  // 0 = none

// Paths are native byte strings (CP932 for Japanese, CP1252 for English).
class CLdTransHostIf {
public:
    // files
    virtual LdtFile FileOpen(const char* path, uint32_t mode) = 0;
    virtual int32_t FileRead(LdtFile file, void* buffer, uint32_t length) = 0;  // bytes, -1 error
    virtual int32_t FileWrite(LdtFile file, const void* data, uint32_t length) = 0;
    virtual int32_t FileSeek(LdtFile file, int32_t offset, int origin) = 0;  // new position, -1 error
    virtual bool FileClose(LdtFile file) = 0;
    virtual int32_t FileSize(LdtFile file) = 0;  // -1 error
    virtual LdtFind FindFirst(const char* pattern, LdtFindData* out) = 0;  // "*" and "?" in the last component
    virtual bool FindNext(LdtFind find, LdtFindData* out) = 0;
    virtual void FindClose(LdtFind find) = 0;
    virtual bool FileExists(const char* path) = 0;
    virtual bool MakeDirectory(const char* path) = 0;  // with parents
    virtual bool DeleteTree(const char* path) = 0;
    virtual bool GetShortName(const char* path, char* out, uint32_t size) = 0;  // 8.3 name of the last component
    virtual bool IsSeparator(char16_t c) = 0;
    // storage roots (native text; false when the storage is absent)
    virtual bool GetCfRoot(char* out, uint32_t size) = 0;
    virtual bool GetUsbRoot(char* out, uint32_t size) = 0;
    // memory
    virtual void* MemAlloc(uint32_t size) = 0;  // null on failure
    virtual void MemFree(void* block) = 0;
    // time
    virtual uint32_t GetTick() = 0;
    virtual uint32_t TickDiff(uint32_t from, uint32_t to) = 0;
    virtual void Sleep(uint32_t ms) = 0;
    virtual int64_t GetTime() = 0;  // seconds since 1970
    virtual void GetLocalTime(LdtTime* out) = 0;
    // text: native <-> UTF-16 by the language; results are zero terminated and
    // bounded by the capacity; the return is the length written, -1 on error
    virtual int32_t NativeToUtf16(const char* src, char16_t* dst, uint32_t capacity, bool japanese) = 0;
    virtual int32_t Utf16ToNative(const char16_t* src, char* dst, uint32_t capacity, bool japanese) = 0;
    // screen
    virtual LdtWindow GetBaseWindow() = 0;
    virtual void ClearWindow(LdtWindow window) = 0;
    // errors
    virtual void SystemErrorReport(const char* source, int line, const char* text) = 0;

protected:
    ~CLdTransHostIf() = default;
};

// ---------------------------------------------------------------------------
// The runtime's manager interface, in slot order. Slots the module never calls
// keep their place with runtime-private operations.
class CLdTransMgrIf {
public:
    virtual void SetTransferActive(bool active) = 0;                                // 1
    virtual LdtWindow OpenWindow(uint16_t width, uint16_t height) = 0;              // 2
    virtual void CloseWindow(LdtWindow window) = 0;                                 // 3
    virtual void AddTouchArea(OFFTCHINFO* rect, tag_ST_LTM_EVENT_INFO* event) = 0;  // 4
    virtual void RemoveTouchArea(OFFTCHINFO* rect, tag_ST_LTM_EVENT_INFO* event) = 0;  // 5
    virtual void HostSlot6() {}                                                     // 6
    virtual void SignalAccepted() = 0;                                              // 7
    virtual void SignalRejected() = 0;                                              // 8
    virtual void BackToDriverSelect() = 0;                                          // 9
    virtual void CloseLadderScreen() = 0;                                           // 10
    virtual void DrawText(LdtWindow window, const LdtTextRecord* text) = 0;         // 11
    virtual void DrawLine(LdtWindow window, const LdtLineRecord* line) = 0;         // 12
    virtual void DrawFrame(LdtWindow window, const LdtAreaRecord* frame) = 0;       // 13
    virtual void FillArea(LdtWindow window, const LdtAreaRecord* fill) = 0;         // 14
    virtual void HostSlot15() {}                                                    // 15
    virtual void HostSlot16() {}                                                    // 16
    virtual void HostSlot17() {}                                                    // 17
    virtual void FillPolygon(LdtWindow window, const LdtPolygonRecord* polygon) = 0;  // 18
    virtual void DrawWindowFrame(LdtWindow window, uint16_t width, uint16_t height, const char16_t* title,
                                 const LdtRect* closeBox) = 0;  // 19
    virtual void DrawButton(LdtWindow window, const LdtRect* rect, const char16_t* text, int16_t layout) = 0;  // 20
    virtual void DrawLamp(LdtWindow window, const LdtRect* rect, bool lit, uint32_t color) = 0;               // 21
    virtual void DrawRadioButton(LdtWindow window, const LdtRect* rect, bool selected) = 0;                   // 22
    virtual void DrawListBox(LdtWindow window, const LdtRect* rect, uint16_t rows, bool scrollButtons,
                             uint16_t rowHeight) = 0;                        // 23
    virtual uint16_t GetTextCells(const char16_t* text) = 0;                 // 24
    virtual bool IsWideCharacter(char16_t c, bool japanese) = 0;             // 25
    virtual void HostSlot26() {}                                             // 26
    virtual void HostSlot27() {}                                             // 27
    // section, key, default and buffer are UTF-16; size counts characters with the terminator
    virtual void ReadDriverSetting(const char16_t* section, const char16_t* key, uint32_t size, char16_t* buffer,
                                   const char16_t* defaultText) = 0;  // 28
    virtual void SendRequest(tag_LT_ST_REQUEST_INFO* request) = 0;   // 29
    virtual uint32_t GetDriverVersion() = 0;                         // 30
    // Beyond the table: the runtime's other services.
    virtual CLdTransHostIf* GetHostServices() = 0;  // 31

protected:
    ~CLdTransMgrIf() = default;
};

// ---------------------------------------------------------------------------
// The driver interface the runtime calls, in slot order.
class CLdTransIf {
public:
    virtual bool Init(CLdTransMgrIf* manager, const tag_LT_ST_INIT_PARAM* param) = 0;  // 1
    virtual bool Shutdown() = 0;                                                       // 2
    virtual void ScreenEvent() = 0;                                                    // 3
    virtual void TouchEvent(tag_ST_LTM_EVENT_INFO* event) = 0;                         // 4
    virtual uint32_t GetIfVersion() = 0;                                               // 5
    virtual uint32_t LdTransControl(uint8_t code, uint8_t* data, ...) = 0;             // 6
    virtual uint32_t LdTransControl_va(uint8_t code, uint8_t* data, va_list args) = 0;  // 7

protected:
    ~CLdTransIf() = default;
};

// Entry points of a module (C linkage, looked up by name).
extern "C" {
typedef CLdTransIf* (*LDT_NEW_FN)();
typedef void (*LDT_DELETE_FN)(CLdTransIf*);
}
inline constexpr const char* LDT_NEW_SYMBOL = "LDT_newZIDE_ZEVO_LDT";
inline constexpr const char* LDT_DELETE_SYMBOL = "LDT_deleteZIDE_ZEVO_LDT";
