// A recording stand-in for the panel runtime, for driving the module in tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "LdTransIf.h"
#include "vexa/text.hpp"

// Plays both the manager and the runtime services for the module (GetHostServices returns this
// object), so one instance records every drawing, touch area and request the module makes, and
// serves file calls from real folders on disk.
class FakeHost final : public CLdTransMgrIf, public CLdTransHostIf {
public:
    // One DrawText call; it is dropped again when its window is closed or cleared, or when a fill,
    // button or list box is drawn over its anchor point.
    struct Text {
        LdtWindow window;
        int x, y;
        std::string text;  // UTF-8
        uint32_t color, background;
    };
    // One DrawButton call; the text is converted to UTF-8 and is empty when the module passes
    // none.
    struct Button {
        LdtWindow window;
        LdtRect rect;
        std::string text;
        int16_t layout;
    };
    // Both pointers belong to the module and must stay valid while registered; area and touch look
    // entries up by the event's list and id.
    struct Area {
        OFFTCHINFO* rect;
        tag_ST_LTM_EVENT_INFO* event;
    };
    // Size comes from OpenWindow and title from DrawWindowFrame; both are kept after the window
    // closes.
    struct Popup {
        uint16_t width = 0, height = 0;
        std::string title;
    };
    struct Lamp {
        LdtRect rect;
        bool lit;
    };

    // Settings a test may change.
    uint32_t driverVersion = 0x010C0000;
    // Copied by ReadDriverSetting, cut to fit the module's buffer.
    std::u16string driverName = u"PLC1";
    std::string cfRoot, usbRoot;  // folders standing for the storages; empty: absent
    // Example: with 2, the next allocation succeeds and brings it to 1; the one after brings it to
    // 0 and returns null; later allocations succeed again.
    int failAllocation = 0;  // the Nth allocation from now fails (1 = next); 0 never
    // OpenWindow then returns 0 and records nothing.
    bool windowsFail = false;

    // What the module did.
    std::vector<Text> texts;
    std::vector<Button> buttons;
    std::vector<LdtAreaRecord> fills;
    std::vector<LdtLineRecord> lines;
    std::vector<LdtWindow> openWindows;
    std::vector<Area> areas;  // registered, in order
    std::vector<std::string> errors;  // "source:line:text"
    std::u16string settingSection, settingKey;
    uint32_t settingSize = 0;
    // Each counts calls to SignalAccepted, SignalRejected, BackToDriverSelect, CloseLadderScreen
    // and SendRequest respectively.
    int accepted = 0, rejected = 0, backToSelect = 0, closeLadder = 0, requests = 0;
    // Blocks from MemAlloc not yet given back; the destructor frees any the module leaves.
    std::set<void*> blocks;
    // CloseWindow does not remove entries, so popupTitled checks openWindows as well.
    std::map<LdtWindow, Popup> popups;         // every popup opened, by handle
    std::vector<std::vector<uint8_t>> sent;    // request payloads in order
    // Not owned; reply writes through it, so the request must still exist when a test answers.
    tag_LT_ST_REQUEST_INFO* lastRequest = nullptr;
    std::vector<Lamp> lamps;
    std::vector<bool> radios;                   // the last two radio buttons drawn
    int transferActive = -1;                    // last SetTransferActive, -1 none

    // -- manager
    void SetTransferActive(bool active) override { transferActive = active ? 1 : 0; }
    // Handles start at 2 and only grow, since GetBaseWindow answers 1, so no popup handle equals
    // the base window or 0.
    LdtWindow OpenWindow(uint16_t width, uint16_t height) override
    {
        if (windowsFail)
            return 0;
        openWindows.push_back(nextWindow_++);
        popups[openWindows.back()] = {width, height, {}};
        return openWindows.back();
    }
    // Removes the window's texts and buttons only; lamps, fills, lines and the popups entry
    // remain.
    void CloseWindow(LdtWindow window) override
    {
        std::erase(openWindows, window);
        std::erase_if(texts, [&](const Text& t) { return t.window == window; });
        std::erase_if(buttons, [&](const Button& b) { return b.window == window; });
    }
    // Unregistering first keeps one entry per event, so registering an event again moves it to the
    // end instead of duplicating it.
    void AddTouchArea(OFFTCHINFO* rect, tag_ST_LTM_EVENT_INFO* event) override
    {
        RemoveTouchArea(rect, event);
        event->registered = 1;
        areas.push_back({rect, event});
    }
    // Matches by event alone; the rect is ignored.
    void RemoveTouchArea(OFFTCHINFO*, tag_ST_LTM_EVENT_INFO* event) override
    {
        std::erase_if(areas, [&](const Area& a) { return a.event == event; });
        event->registered = 0;
    }
    void SignalAccepted() override { ++accepted; }
    void SignalRejected() override { ++rejected; }
    void BackToDriverSelect() override { ++backToSelect; }
    void CloseLadderScreen() override { ++closeLadder; }
    void DrawText(LdtWindow window, const LdtTextRecord* t) override
    {
        texts.push_back({window, t->x, t->y, vexa::u8(t->text), t->color, t->background});
    }
    void DrawLine(LdtWindow, const LdtLineRecord* line) override { lines.push_back(*line); }
    void DrawFrame(LdtWindow, const LdtAreaRecord*) override {}
    // Recorded, then anything it paints over is erased, as on a real screen.
    void FillArea(LdtWindow window, const LdtAreaRecord* fill) override
    {
        fills.push_back(*fill);
        cover(window, fill->rect);
    }
    void FillPolygon(LdtWindow, const LdtPolygonRecord*) override {}
    // operator[] creates an entry, so a frame drawn on a window not from OpenWindow still gets a
    // title.
    void DrawWindowFrame(LdtWindow window, uint16_t, uint16_t, const char16_t* title, const LdtRect*) override
    {
        popups[window].title = title ? vexa::u8(title) : std::string();
    }
    void DrawButton(LdtWindow window, const LdtRect* rect, const char16_t* text, int16_t layout) override
    {
        cover(window, *rect);
        buttons.push_back({window, *rect, text ? vexa::u8(text) : std::string(), layout});
    }
    void DrawLamp(LdtWindow, const LdtRect* rect, bool lit, uint32_t) override { lamps.push_back({*rect, lit}); }
    // Keeps a window of the two most recent calls; older states are dropped.
    void DrawRadioButton(LdtWindow, const LdtRect*, bool selected) override
    {
        radios.push_back(selected);
        if (radios.size() > 2)
            radios.erase(radios.begin());
    }
    void DrawListBox(LdtWindow window, const LdtRect* rect, uint16_t, bool, uint16_t) override { cover(window, *rect); }
    // Counts screen cells: each code unit at or above 0x100 takes two, others one, e.g. "A"
    // followed by one kanji gives 3; a null text gives 0.
    uint16_t GetTextCells(const char16_t* text) override
    {
        uint16_t n = 0;
        for (; text && *text; ++text)
            n = static_cast<uint16_t>(n + (*text >= 0x100 ? 2 : 1));
        return n;
    }
    bool IsWideCharacter(char16_t c, bool) override { return c >= 0x100; }
    // Records what was asked for and copies driverName, leaving room for the terminator: with size
    // 3 the buffer gets "PL".
    void ReadDriverSetting(const char16_t* section, const char16_t* key, uint32_t size, char16_t* buffer,
                           const char16_t*) override
    {
        settingSection = section;
        settingKey = key;
        settingSize = size;
        std::size_t n = 0;
        for (; n < driverName.size() && n + 1 < size; ++n)
            buffer[n] = driverName[n];
        buffer[n] = 0;
    }
    // Only records; the module waits until a test calls reply. The payload is copied, so later
    // changes to the module's buffer do not alter sent.
    void SendRequest(tag_LT_ST_REQUEST_INFO* request) override
    {
        ++requests;
        lastRequest = request;
        const LdtTransferBuffer buffer(request->buffer);
        const auto p = buffer.requestPayload();
        sent.emplace_back(p.begin(), p.end());
    }
    uint32_t GetDriverVersion() override { return driverVersion; }
    CLdTransHostIf* GetHostServices() override { return this; }

    // -- services: real files below the test's folders
    LdtFile FileOpen(const char* path, uint32_t mode) override
    {
        // Read opens read-only, write creates and truncates, any other mode opens read-write and
        // creates the file if absent.
        const int flags = mode == LDT_OPEN_READ    ? O_RDONLY
                          : mode == LDT_OPEN_WRITE ? O_WRONLY | O_CREAT | O_TRUNC
                                                   : O_RDWR | O_CREAT;
        const int fd = ::open(path, flags | O_CLOEXEC, 0644);
        // Handles are descriptor plus one so that 0 stays the failure value even for descriptor 0;
        // every file call subtracts the one again.
        return fd < 0 ? 0 : fd + 1;
    }
    int32_t FileRead(LdtFile f, void* b, uint32_t n) override { return static_cast<int32_t>(::read(f - 1, b, n)); }
    int32_t FileWrite(LdtFile f, const void* d, uint32_t n) override
    {
        return static_cast<int32_t>(::write(f - 1, d, n));
    }
    int32_t FileSeek(LdtFile f, int32_t off, int origin) override
    {
        const int w = origin == LDT_SEEK_SET ? SEEK_SET : origin == LDT_SEEK_CUR ? SEEK_CUR : SEEK_END;
        return static_cast<int32_t>(::lseek(f - 1, off, w));
    }
    bool FileClose(LdtFile f) override { return ::close(f - 1) == 0; }
    int32_t FileSize(LdtFile f) override
    {
        struct stat st {};
        return ::fstat(f - 1, &st) == 0 ? static_cast<int32_t>(st.st_size) : -1;
    }
    // Entries sorted by name, "." and ".." first, as a find over "*.*" gives them.
    LdtFind FindFirst(const char* pattern, LdtFindData* out) override
    {
        // The folder is everything up to and including the last '/'; the name part of the pattern
        // is not matched. With no '/' the folder is empty and the find fails.
        const std::string p = pattern;
        const std::string folder = p.substr(0, p.rfind('/') + 1);
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec))
            return 0;
        std::vector<std::pair<std::string, bool>> entries = {{".", true}, {"..", true}};
        std::vector<std::pair<std::string, bool>> names;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            names.emplace_back(e.path().filename().string(), e.is_directory());
        // Pairs sort by name, then by the directory flag.
        std::sort(names.begin(), names.end());
        entries.insert(entries.end(), names.begin(), names.end());
        const LdtFind handle = nextFind_++;
        finds_[handle] = {folder, entries, 0};
        // The first entry is delivered here, as the caller expects from a find.
        if (!FindNext(handle, out)) {
            finds_.erase(handle);
            return 0;
        }
        return handle;
    }
    bool FindNext(LdtFind find, LdtFindData* out) override
    {
        // The cursor only advances; an exhausted find keeps its handle until FindClose.
        auto it = finds_.find(find);
        if (it == finds_.end() || it->second.next >= it->second.entries.size())
            return false;
        const auto& [name, dir] = it->second.entries[it->second.next++];
        std::memset(out, 0, sizeof *out);
        std::snprintf(out->name, sizeof out->name, "%s", name.c_str());
        // The path is the folder as taken from the pattern, trailing '/' included, followed by the
        // name.
        std::snprintf(out->path, sizeof out->path, "%s%s", it->second.folder.c_str(), name.c_str());
        out->attributes = dir ? LDT_ATTR_DIRECTORY : 0;
        return true;
    }
    void FindClose(LdtFind find) override { finds_.erase(find); }
    bool FileExists(const char* path) override { return ::access(path, F_OK) == 0; }
    bool MakeDirectory(const char* path) override
    {
        // Counts every call, failed ones too.
        ++madeDirectories;
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        // Succeeds also when the folder already existed.
        return !ec && std::filesystem::is_directory(path, ec);
    }
    bool DeleteTree(const char*) override { return false; }
    // "LONGFOLDERNAME" -> "LONGFO~1"
    bool GetShortName(const char* path, char* out, uint32_t size) override
    {
        // Takes the first six characters of the last path component and upper-cases them; false
        // when the result does not fit in out.
        std::string name = std::filesystem::path(path).filename().string().substr(0, 6);
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return std::snprintf(out, size, "%s~1", name.c_str()) < static_cast<int>(size);
    }
    bool IsSeparator(char16_t c) override { return c == u'/' || c == u'\\'; }
    bool GetCfRoot(char* out, uint32_t size) override { return root(cfRoot, out, size); }
    bool GetUsbRoot(char* out, uint32_t size) override { return root(usbRoot, out, size); }
    void* MemAlloc(uint32_t size) override
    {
        // The counter is decremented only while positive, so the failure happens once.
        if (failAllocation > 0 && --failAllocation == 0)
            return nullptr;
        void* p = std::malloc(size);
        blocks.insert(p);
        return p;
    }
    void MemFree(void* p) override
    {
        blocks.erase(p);
        std::free(p);
    }
    // The clock moves only through Sleep or a test setting tick, so waits take no real time.
    uint32_t GetTick() override { return tick; }
    // Unsigned subtraction wraps: from 0xFFFFFFF0 to 0x10 gives 0x20.
    uint32_t TickDiff(uint32_t from, uint32_t to) override { return to - from; }
    void Sleep(uint32_t ms) override { tick += ms; }
    int64_t GetTime() override { return 0; }
    void GetLocalTime(LdtTime* out) override { *out = LdtTime{}; }
    // Code page 932 when japanese is set, else 1252; returns the count of units written.
    int32_t NativeToUtf16(const char* src, char16_t* dst, uint32_t capacity, bool japanese) override
    {
        return static_cast<int32_t>(vexa::to_utf16(src, page(japanese), std::span<char16_t>(dst, capacity)).written);
    }
    int32_t Utf16ToNative(const char16_t* src, char* dst, uint32_t capacity, bool japanese) override
    {
        return static_cast<int32_t>(vexa::from_utf16(src, page(japanese), std::span<char>(dst, capacity)).written);
    }
    static vexa::Codepage page(bool japanese) { return japanese ? vexa::Codepage::Cp932 : vexa::Codepage::Cp1252; }
    LdtWindow GetBaseWindow() override { return 1; }
    // Clears texts only; buttons on the window stay.
    void ClearWindow(LdtWindow window) override
    {
        std::erase_if(texts, [&](const Text& t) { return t.window == window; });
    }
    // Stored as "source:line:text" so tests compare one string.
    void SystemErrorReport(const char* source, int line, const char* text) override
    {
        errors.push_back(std::string(source) + ":" + std::to_string(line) + ":" + text);
    }

    // Frees blocks the module allocated and never gave back.
    ~FakeHost()
    {
        for (void* p : blocks)
            std::free(p);
    }

    // -- test helpers
    uint32_t tick = 0;
    int madeDirectories = 0;

    // Answers the request in flight: the reply payload and the host's result.
    void reply(const std::vector<uint8_t>& payload, uint32_t result = 0)
    {
        // The payload must fit the request's reply area; nothing checks its length.
        LdtTransferBuffer buffer(lastRequest->buffer);
        std::copy(payload.begin(), payload.end(), buffer.replyArea().begin());
        buffer.setReplyLength(static_cast<uint16_t>(payload.size()));
        lastRequest->hostResult = result;
        // Set last, so a module polling the flag finds payload, length and result already in
        // place.
        lastRequest->replyArrived.store(1);
    }
    bool awaitingReply() const { return lastRequest && lastRequest->pending && !lastRequest->replyArrived.load(); }
    // Looks only at windows still open, in opening order; the first match wins.
    const Popup* popupTitled(const std::string& title) const
    {
        for (LdtWindow w : openWindows) {
            auto it = popups.find(w);
            if (it != popups.end() && it->second.title == title)
                return &it->second;
        }
        return nullptr;
    }

    // True when any recorded text or button label contains the string as a substring.
    bool shows(const std::string& text) const
    {
        for (const Text& t : texts)
            if (t.text.find(text) != std::string::npos)
                return true;
        for (const Button& b : buttons)
            if (b.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    const Text* textAt(int x, int y) const
    {
        // Newest first, so the latest text drawn at a position wins.
        for (auto it = texts.rbegin(); it != texts.rend(); ++it)
            if (it->x == x && it->y == y)
                return &*it;
        return nullptr;
    }
    // The first registered entry matching list and id, or null.
    tag_ST_LTM_EVENT_INFO* area(uint16_t list, uint16_t id) const
    {
        for (const Area& a : areas)
            if (a.event->list == list && a.event->id == id)
                return a.event;
        return nullptr;
    }
    const OFFTCHINFO* areaRect(uint16_t list, uint16_t id) const
    {
        for (const Area& a : areas)
            if (a.event->list == list && a.event->id == id)
                return a.rect;
        return nullptr;
    }
    // Touches a registered area; false when there is none.
    bool touch(CLdTransIf& driver, uint16_t list, uint16_t id)
    {
        tag_ST_LTM_EVENT_INFO* event = area(list, id);
        if (!event)
            return false;
        driver.TouchEvent(event);
        return true;
    }

private:
    // A find in progress: the folder, its sorted entries and the cursor FindNext reads from.
    struct Find {
        std::string folder;
        std::vector<std::pair<std::string, bool>> entries;
        std::size_t next = 0;
    };
    // False when the storage is absent (empty folder) or its path does not fit in out.
    static bool root(const std::string& folder, char* out, uint32_t size)
    {
        return !folder.empty() && std::snprintf(out, size, "%s", folder.c_str()) < static_cast<int>(size);
    }

    // A text goes when its anchor point lies inside r, edges included; a button goes only when its
    // whole rect lies inside r.
    void cover(LdtWindow window, const LdtRect& r)
    {
        std::erase_if(texts, [&](const Text& t) {
            return t.window == window && t.x >= r.left && t.x <= r.right && t.y >= r.top && t.y <= r.bottom;
        });
        std::erase_if(buttons, [&](const Button& b) {
            return b.window == window && b.rect.left >= r.left && b.rect.right <= r.right && b.rect.top >= r.top &&
                   b.rect.bottom <= r.bottom;
        });
    }

    LdtWindow nextWindow_ = 2;
    std::map<LdtFind, Find> finds_;
    // Starts at 1 so that 0 stays the failure value of FindFirst.
    LdtFind nextFind_ = 1;
};
