// What the runtime stand-in knows about its screen without drawing it: the
// window stack, the texts shown on it and the touch areas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LdTransIf.h"

namespace panelhost {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 240;
inline constexpr uint32_t kBaseWindow = 1;

struct Rect {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    bool empty() const { return right < left || bottom < top; }
    bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    long area() const { return empty() ? 0 : static_cast<long>(width()) * height(); }
    Rect intersect(const Rect& o) const;
    Rect offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
};

struct Window {
    uint32_t handle = 0;
    int x = 0, y = 0, width = 0, height = 0;  // on the screen
    Rect screenRect() const { return {x, y, x + width - 1, y + height - 1}; }
};

struct ShownText {
    uint32_t window = 0;
    Rect rect;  // window coordinates
    std::u16string text;
};

class ScreenModel {
public:
    ScreenModel();

    // Popups are centred on the screen and stacked on top; 0 when the size
    // does not fit.
    uint32_t openPopup(int width, int height);
    bool closePopup(uint32_t handle);
    const Window* window(uint32_t handle) const;
    const std::vector<Window>& windows() const { return windows_; }

    // A text drawn into a window; an opaque text first covers what lies under it.
    void addText(uint32_t window, const Rect& rect, std::u16string text, bool opaque);
    // An opaque drawing: texts mostly under it are no longer shown.
    void cover(uint32_t window, const Rect& rect);
    void clearWindow(uint32_t window);
    // Texts currently visible: of open windows, not hidden by a popup above.
    std::vector<const ShownText*> visibleTexts() const;
    bool shows(const std::u16string& fragment) const;

    void addArea(OFFTCHINFO* rect, tag_ST_LTM_EVENT_INFO* event);
    void removeArea(tag_ST_LTM_EVENT_INFO* event);
    void removeAllAreas();
    // Drops every area without writing to its records (they may be gone).
    void forgetAllAreas() { areas_.clear(); }
    std::size_t areaCount() const { return areas_.size(); }
    // The area under a screen point: topmost window first; a point on a
    // window without an area there goes nowhere.
    tag_ST_LTM_EVENT_INFO* hitTest(int x, int y) const;

private:
    struct Area {
        OFFTCHINFO* rect;
        tag_ST_LTM_EVENT_INFO* event;
    };
    std::vector<Window> windows_;
    std::vector<ShownText> texts_;
    std::vector<Area> areas_;
    uint32_t nextHandle_ = kBaseWindow + 1;
};

}  // namespace panelhost
