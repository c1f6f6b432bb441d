/*
 * Tracks the screen as data: a stack of windows with the base window first and each popup pushed
 * on top, the texts drawn into each window, and touch areas that point to records the caller owns.
 * Texts are dropped when an opaque drawing covers at least half of them. visibleTexts and hitTest
 * both walk the stack so that upper windows hide or catch what lies below. An area belongs to a
 * window through its record's window field, which holds the handle minus one. Registering or
 * removing an area sets the record's registered flag to match.
 */
#include "screen_model.hpp"

#include <algorithm>

namespace panelhost {

Rect Rect::intersect(const Rect& o) const
{
    // Disjoint rectangles give right < left or bottom < top, which empty() and area() treat as
    // zero.
    return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
}

ScreenModel::ScreenModel()
{
    // The base window stays at index 0, because closePopup refuses its handle.
    windows_.push_back({kBaseWindow, 0, 0, kScreenWidth, kScreenHeight});
}

uint32_t ScreenModel::openPopup(int width, int height)
{
    if (width <= 0 || height <= 0 || width > kScreenWidth || height > kScreenHeight)
        return 0;
    Window w;
    w.handle = nextHandle_++;
    w.width = width;
    w.height = height;
    // Example: a 200x100 popup lands at (60,70). Handles only grow and are never reused.
    w.x = (kScreenWidth - width) / 2;
    w.y = (kScreenHeight - height) / 2;
    windows_.push_back(w);
    return w.handle;
}

bool ScreenModel::closePopup(uint32_t handle)
{
    if (handle == kBaseWindow)
        return false;
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.handle == handle; });
    if (it == windows_.end())
        return false;
    windows_.erase(it);
    std::erase_if(texts_, [&](const ShownText& t) { return t.window == handle; });
    // The runtime forgets areas of a closed window.
    const uint16_t number = static_cast<uint16_t>(handle - 1);
    for (auto& a : areas_)
        if (a.event->window == number)
            a.event->registered = 0;
    std::erase_if(areas_, [&](const Area& a) { return a.event->window == number; });
    return true;
}

const Window* ScreenModel::window(uint32_t handle) const
{
    for (const Window& w : windows_)
        if (w.handle == handle)
            return &w;
    return nullptr;
}

void ScreenModel::addText(uint32_t window, const Rect& rect, std::u16string text, bool opaque)
{
    if (opaque)
        cover(window, rect);
    if (text.empty())
        return;
    texts_.push_back({window, rect, std::move(text)});
}

void ScreenModel::cover(uint32_t window, const Rect& rect)
{
    // Half of a text hidden is as good as gone; a small cursor cell over a
    // long text leaves it readable.
    std::erase_if(texts_, [&](const ShownText& t) {
        // Example: an 80x16 text under an 8x16 cursor overlaps 128 pixels; 256 is below 1280, so
        // the text stays.
        return t.window == window && t.rect.intersect(rect).area() * 2 >= t.rect.area();
    });
}

void ScreenModel::clearWindow(uint32_t window)
{
    std::erase_if(texts_, [&](const ShownText& t) { return t.window == window; });
}

std::vector<const ShownText*> ScreenModel::visibleTexts() const
{
    std::vector<const ShownText*> out;
    for (const ShownText& t : texts_) {
        auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.handle == t.window; });
        if (it == windows_.end())
            continue;
        const Rect onScreen = t.rect.offset(it->x, it->y);
        bool hidden = false;
        // Only windows later in the stack, which lie on top of this one, can hide the text, and
        // half coverage hides it.
        for (auto above = it + 1; above != windows_.end() && !hidden; ++above)
            hidden = onScreen.intersect(above->screenRect()).area() * 2 >= onScreen.area();
        if (!hidden)
            out.push_back(&t);
    }
    return out;
}

bool ScreenModel::shows(const std::u16string& fragment) const
{
    for (const ShownText* t : visibleTexts())
        if (t->text.find(fragment) != std::u16string::npos)
            return true;
    return false;
}

void ScreenModel::addArea(OFFTCHINFO* rect, tag_ST_LTM_EVENT_INFO* event)
{
    if (!rect || !event)
        return;
    // Registering the same record again moves it to the end, which makes it the latest
    // registration for hitTest.
    removeArea(event);
    event->registered = 1;
    areas_.push_back({rect, event});
}

void ScreenModel::removeArea(tag_ST_LTM_EVENT_INFO* event)
{
    if (!event)
        return;
    const auto before = areas_.size();
    std::erase_if(areas_, [&](const Area& a) { return a.event == event; });
    // The flag is cleared only if the record was actually registered here.
    if (areas_.size() != before)
        event->registered = 0;
}

void ScreenModel::removeAllAreas()
{
    for (auto& a : areas_)
        a.event->registered = 0;
    areas_.clear();
}

tag_ST_LTM_EVENT_INFO* ScreenModel::hitTest(int x, int y) const
{
    for (auto w = windows_.rbegin(); w != windows_.rend(); ++w) {
        const uint16_t number = static_cast<uint16_t>(w->handle - 1);
        // Area rectangles are in window coordinates and inclusive.
        const int wx = x - w->x, wy = y - w->y;
        // The latest registration wins where areas overlap.
        for (auto a = areas_.rbegin(); a != areas_.rend(); ++a) {
            if (a->event->window != number)
                continue;
            const OFFTCHINFO& r = *a->rect;
            if (wx >= r.left && wx <= r.right && wy >= r.top && wy <= r.bottom)
                return a->event;
        }
        // A point inside this window with no area of its own is swallowed, so windows below never
        // see it.
        if (w->screenRect().contains(x, y))
            return nullptr;
    }
    return nullptr;
}

}  // namespace panelhost
