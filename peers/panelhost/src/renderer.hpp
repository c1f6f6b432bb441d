// Draws the module's drawing records into one image per window and composes
// the 320x240 screen. Aliased text from one fixed font file, so that the same
// drawing gives the same pixels on every run.
#pragma once

#include <QFont>
#include <QImage>
#include <map>
#include <string>
#include <vector>

#include "screen_model.hpp"

namespace panelhost {

inline constexpr const char* kFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// Cells of one character: 2 for full-width characters, 1 otherwise.
bool isWideCharacter(char16_t c, bool japanese);
int textCells(const std::u16string& text, bool japanese);

class Renderer {
public:
    // false when the font file cannot be loaded (needs a Qt Gui application).
    bool loadFont(std::string* error);

    void setJapanese(bool japanese) { japanese_ = japanese; }
    void setNormalCell(int width, int height) { cellWidth_ = width; cellHeight_ = height; }

    void openWindow(uint32_t handle, int width, int height);
    void closeWindow(uint32_t handle);

    void fill(uint32_t window, const Rect& rect, uint32_t color);
    void area(uint32_t window, const LdtAreaRecord& rec, bool filled);
    void line(uint32_t window, const LdtLineRecord& rec);
    // Returns the rectangle the text's cells take.
    Rect text(uint32_t window, int x, int y, const std::u16string& text, uint32_t color, uint32_t background,
              int cellWidth, int cellHeight);
    void polygon(uint32_t window, const LdtPolygonRecord& rec);
    // Returns the title's rectangle.
    Rect windowFrame(uint32_t window, int width, int height, const std::u16string& title, const LdtRect* closeBox);
    // Returns the face text's rectangle.
    Rect button(uint32_t window, const Rect& rect, const std::u16string& text, int layout);
    void lamp(uint32_t window, const Rect& rect, bool lit, uint32_t color);
    void radio(uint32_t window, const Rect& rect, bool selected);
    void listBox(uint32_t window, const Rect& rect, int rows, bool scrollButtons, int rowHeight);

    QImage compose(const std::vector<Window>& windows) const;

private:
    QImage* image(uint32_t window);
    QFont fontFor(int cellWidth, int cellHeight) const;
    void drawCells(QImage& img, int x, int y, const std::u16string& text, uint32_t color, int cellWidth,
                   int cellHeight, const Rect* clip);

    std::map<uint32_t, QImage> images_;
    QString family_;
    bool japanese_ = false;
    int cellWidth_ = 8, cellHeight_ = 16;
};

}  // namespace panelhost
