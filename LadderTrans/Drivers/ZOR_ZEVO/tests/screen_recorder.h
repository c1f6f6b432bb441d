// The runtime's manager side as the module's tests see it: what is on the
// screen now (a fill, a clear or a closed window covers what was there), every
// text ever drawn, the touch areas, and the requests sent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "LdTransIf.h"
#include "vexa/bytes.hpp"
#include "vexa/text.hpp"

namespace ldthost {

// Records each manager call the driver makes. Fills, buttons and list boxes cover what lies inside
// their rectangle, and closing or clearing a window drops its texts. Meanwhile `drawn` and
// `popups` keep everything ever shown. Tests read the state through shows, textAt, area and
// popupTitled, and touch feeds a registered event back to the driver.
class ScreenRecorder : public CLdTransMgrIf {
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
    struct Popup {
        uint16_t width = 0, height = 0;
        std::string title;
    };
    struct Lamp {
        LdtRect rect;
        bool lit;
    };

    ScreenRecorder() = default;
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;
    virtual ~ScreenRecorder() = default;

    // Settings a test may change.
    uint32_t driverVersion = 0x010C0000;
    std::u16string driverName = u"PLC1";
    // When set, OpenWindow returns 0 and records no window.
    bool windowsFail = false;

    // What the module did.
    std::vector<Text> texts;      // on the screen now
    std::vector<Button> buttons;  // on the screen now
    std::vector<std::string> drawn;  // every text, window title and button face, in the order drawn
    std::vector<LdtAreaRecord> fills;
    std::vector<LdtLineRecord> lines;
    std::vector<LdtWindow> openWindows;
    std::vector<Area> areas;  // registered, in order
    std::u16string settingSection, settingKey;
    uint32_t settingSize = 0;
    // Counters, one per signal or navigation call.
    int accepted = 0, rejected = 0, backToSelect = 0, closeLadder = 0;
    std::map<LdtWindow, Popup> popups;  // every popup opened, by handle
    std::vector<vexa::Bytes> requests;  // request payloads in order, retries included
    tag_LT_ST_REQUEST_INFO* lastRequest = nullptr;
    std::vector<Lamp> lamps;
    std::vector<bool> radios;  // the last two radio buttons drawn
    int transferActive = -1;   // last SetTransferActive, -1 none

    void SetTransferActive(bool active) override { transferActive = active ? 1 : 0; }
    LdtWindow OpenWindow(uint16_t width, uint16_t height) override
    {
        if (windowsFail)
            return 0;
        // Handles start at 2 and only grow, so 0 never names a recorded window and can mean
        // failure.
        openWindows.push_back(nextWindow_++);
        popups[openWindows.back()] = {width, height, {}};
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
        // The earlier entry for the same event is removed first, so an event appears at most once
        // however often it is registered.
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
        // The text is converted to UTF-8. `drawn` gets it too, and Cover never prunes `drawn`.
        texts.push_back({window, t->x, t->y, vexa::u8(t->text), t->color, t->background});
        drawn.push_back(texts.back().text);
    }
    void DrawLine(LdtWindow, const LdtLineRecord* line) override { lines.push_back(*line); }
    void DrawFrame(LdtWindow, const LdtAreaRecord*) override {}
    void FillArea(LdtWindow window, const LdtAreaRecord* fill) override
    {
        fills.push_back(*fill);
        Cover(window, fill->rect);
    }
    void FillPolygon(LdtWindow, const LdtPolygonRecord*) override {}
    void DrawWindowFrame(LdtWindow window, uint16_t, uint16_t, const char16_t* title, const LdtRect*) override
    {
        // A null title is stored as empty but is not added to `drawn`.
        popups[window].title = title ? vexa::u8(title) : std::string();
        if (title)
            drawn.push_back(popups[window].title);
    }
    void DrawButton(LdtWindow window, const LdtRect* rect, const char16_t* text, int16_t layout) override
    {
        Cover(window, *rect);
        buttons.push_back({window, *rect, text ? vexa::u8(text) : std::string(), layout});
        if (text)
            drawn.push_back(buttons.back().text);
    }
    void DrawLamp(LdtWindow, const LdtRect* rect, bool lit, uint32_t) override { lamps.push_back({*rect, lit}); }
    void DrawRadioButton(LdtWindow, const LdtRect*, bool selected) override
    {
        radios.push_back(selected);
        // Only the last two states are kept: a third draw drops the oldest.
        if (radios.size() > 2)
            radios.erase(radios.begin());
    }
    void DrawListBox(LdtWindow window, const LdtRect* rect, uint16_t, bool, uint16_t) override { Cover(window, *rect); }
    // Characters at or above 0x100 count two cells, the rest one, so "AB" plus one such character
    // is 4. Null text gives 0.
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
        // A size of 0 still records the section, key and size but writes nothing.
        if (size == 0)
            return;
        std::size_t n = 0;
        // At most size - 1 units are copied and then terminated: size 3 with "PLC1" gives "PL".
        for (; n < driverName.size() && n + 1 < size; ++n)
            buffer[n] = driverName[n];
        buffer[n] = 0;
    }
    void SendRequest(tag_LT_ST_REQUEST_INFO* request) override
    {
        // Keeps the request pointer itself, but copies the payload bytes. Each resend is therefore
        // its own entry even when the buffer is reused.
        lastRequest = request;
        const auto p = LdtTransferBuffer(request->buffer).requestPayload();
        requests.emplace_back(reinterpret_cast<const std::byte*>(p.data()),
                              reinterpret_cast<const std::byte*>(p.data()) + p.size());
    }
    uint32_t GetDriverVersion() override { return driverVersion; }

    // The host's clear of a window.
    void Clear(LdtWindow window)
    {
        std::erase_if(texts, [&](const Text& t) { return t.window == window; });
    }

    // Whether a text is on the screen now (text records and button faces).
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
    // Whether a text was drawn at any time.
    bool drew(const std::string& text) const
    {
        return std::ranges::any_of(drawn, [&](const std::string& t) { return t.find(text) != std::string::npos; });
    }
    // Searches newest first, so a spot drawn over twice gives its latest text.
    const Text* textAt(int x, int y) const
    {
        for (auto it = texts.rbegin(); it != texts.rend(); ++it)
            if (it->x == x && it->y == y)
                return &*it;
        return nullptr;
    }
    // Only open windows are searched, so a closed popup with the same title does not match.
    const Popup* popupTitled(const std::string& title) const
    {
        for (LdtWindow w : openWindows) {
            auto it = popups.find(w);
            if (it != popups.end() && it->second.title == title)
                return &it->second;
        }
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
    // A text is covered when its anchor point lies within r, edges included. A button is covered
    // only when its whole rectangle does. A fill from (0,40) to (100,60) removes a text at
    // (10,46).
    void Cover(LdtWindow window, const LdtRect& r)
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

}  // namespace ldthost
