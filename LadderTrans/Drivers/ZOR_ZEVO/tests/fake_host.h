// A recording stand-in for the panel runtime, for driving the module in tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "LdTransIf.h"
#include "vexa/text.hpp"

class FakeHost final : public CLdTransMgrIf, public CLdTransHostIf {
public:
    struct Text {
        LdtWindow window;
        int x, y;
        std::string text;  // UTF-8
        uint32_t color, background;
    };
    struct Button {
        LdtWindow window;
        LdtRect rect;
        std::string text;
        int16_t layout;
    };
    struct Area {
        OFFTCHINFO* rect;
        tag_ST_LTM_EVENT_INFO* event;
    };

    // Settings a test may change.
    uint32_t driverVersion = 0x010C0000;
    std::u16string driverName = u"PLC1";
    int failAllocation = 0;  // the Nth allocation from now fails (1 = next); 0 never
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
    int accepted = 0, rejected = 0, backToSelect = 0, closeLadder = 0, requests = 0;
    std::set<void*> blocks;

    // -- manager
    void SetTransferActive(bool) override {}
    LdtWindow OpenWindow(uint16_t, uint16_t) override
    {
        if (windowsFail)
            return 0;
        openWindows.push_back(nextWindow_++);
        return openWindows.back();
    }
    void CloseWindow(LdtWindow window) override
    {
        std::erase(openWindows, window);
        std::erase_if(texts, [&](const Text& t) { return t.window == window; });
        std::erase_if(buttons, [&](const Button& b) { return b.window == window; });
    }
    void AddTouchArea(OFFTCHINFO* rect, tag_ST_LTM_EVENT_INFO* event) override
    {
        RemoveTouchArea(rect, event);
        event->registered = 1;
        areas.push_back({rect, event});
    }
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
    void FillArea(LdtWindow window, const LdtAreaRecord* fill) override
    {
        fills.push_back(*fill);
        cover(window, fill->rect);
    }
    void FillPolygon(LdtWindow, const LdtPolygonRecord*) override {}
    void DrawWindowFrame(LdtWindow, uint16_t, uint16_t, const char16_t*, const LdtRect*) override {}
    void DrawButton(LdtWindow window, const LdtRect* rect, const char16_t* text, int16_t layout) override
    {
        cover(window, *rect);
        buttons.push_back({window, *rect, text ? vexa::u8(text) : std::string(), layout});
    }
    void DrawLamp(LdtWindow, const LdtRect*, bool, uint32_t) override {}
    void DrawRadioButton(LdtWindow, const LdtRect*, bool) override {}
    void DrawListBox(LdtWindow window, const LdtRect* rect, uint16_t, bool, uint16_t) override { cover(window, *rect); }
    uint16_t GetTextCells(const char16_t* text) override
    {
        uint16_t n = 0;
        for (; text && *text; ++text)
            n = static_cast<uint16_t>(n + (*text >= 0x100 ? 2 : 1));
        return n;
    }
    bool IsWideCharacter(char16_t c, bool) override { return c >= 0x100; }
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
    void SendRequest(tag_LT_ST_REQUEST_INFO*) override { ++requests; }
    uint32_t GetDriverVersion() override { return driverVersion; }
    CLdTransHostIf* GetHostServices() override { return this; }

    // -- services
    LdtFile FileOpen(const char*, uint32_t) override { return 0; }
    int32_t FileRead(LdtFile, void*, uint32_t) override { return -1; }
    int32_t FileWrite(LdtFile, const void*, uint32_t) override { return -1; }
    int32_t FileSeek(LdtFile, int32_t, int) override { return -1; }
    bool FileClose(LdtFile) override { return false; }
    int32_t FileSize(LdtFile) override { return -1; }
    LdtFind FindFirst(const char*, LdtFindData*) override { return 0; }
    bool FindNext(LdtFind, LdtFindData*) override { return false; }
    void FindClose(LdtFind) override {}
    bool FileExists(const char*) override { return false; }
    bool MakeDirectory(const char*) override { return false; }
    bool DeleteTree(const char*) override { return false; }
    bool GetShortName(const char*, char*, uint32_t) override { return false; }
    bool IsSeparator(char16_t c) override { return c == u'/' || c == u'\\'; }
    bool GetCfRoot(char*, uint32_t) override { return false; }
    bool GetUsbRoot(char*, uint32_t) override { return false; }
    void* MemAlloc(uint32_t size) override
    {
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
    uint32_t GetTick() override { return tick; }
    uint32_t TickDiff(uint32_t from, uint32_t to) override { return to - from; }
    void Sleep(uint32_t ms) override { tick += ms; }
    int64_t GetTime() override { return 0; }
    void GetLocalTime(LdtTime* out) override { *out = LdtTime{}; }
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
    void ClearWindow(LdtWindow window) override
    {
        std::erase_if(texts, [&](const Text& t) { return t.window == window; });
    }
    void SystemErrorReport(const char* source, int line, const char* text) override
    {
        errors.push_back(std::string(source) + ":" + std::to_string(line) + ":" + text);
    }

    ~FakeHost()
    {
        for (void* p : blocks)
            std::free(p);
    }

    // -- test helpers
    uint32_t tick = 0;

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
        for (auto it = texts.rbegin(); it != texts.rend(); ++it)
            if (it->x == x && it->y == y)
                return &*it;
        return nullptr;
    }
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
};
