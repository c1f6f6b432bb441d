/*
 * Keeps one RGB32 image per window handle (created by openWindow, dropped by closeWindow) and
 * paints drawing records into it with QPainter. Each drawing method looks the image up first; for
 * an unknown handle it draws nothing and returns an empty or merely computed rectangle. Text is
 * laid out in cells: each character takes one or two cell widths as isWideCharacter decides, and
 * its glyph is centred in that cell with an unantialiased font sized from the cell, so text width
 * follows the cell count and not the font's metrics. compose stacks the window images onto a black
 * screen in vector order, so later windows cover earlier ones.
 */
#include "renderer.hpp"

#include <QFontDatabase>
#include <QPainter>
#include <QPolygon>
#include <algorithm>

namespace panelhost {

namespace {

const QColor kWindowBack(0xE0, 0xE0, 0xE0);
const QColor kButtonFace(0xD4, 0xD0, 0xC8);
const QColor kShadow(0x80, 0x80, 0x80);
const QColor kTitleBar(0x00, 0x00, 0x80);

// Colours arrive as 0x00BBGGRR.
QColor colour(uint32_t c)
{
    // The top byte is ignored. For example, 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// Rect is inclusive at both ends, as is QRect's two-point constructor, so {0,0,9,9} becomes a
// 10x10 QRect.
QRect qrect(const Rect& r)
{
    return QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom));
}

Rect rect(const LdtRect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

// Gives a raised look. Qt strokes a rectangle one pen width larger than its size, so the width()-1
// and height()-1 outline lands on r's outermost pixels. The white highlight runs along the inner
// top and left, and the shadow runs along the inner bottom and right.
void bevel(QPainter& p, const Rect& r)
{
    p.fillRect(qrect(r), kButtonFace);
    p.setPen(Qt::black);
    p.drawRect(QRect(r.left, r.top, r.width() - 1, r.height() - 1));
    p.setPen(Qt::white);
    p.drawLine(r.left + 1, r.top + 1, r.right - 2, r.top + 1);
    p.drawLine(r.left + 1, r.top + 1, r.left + 1, r.bottom - 2);
    p.setPen(kShadow);
    p.drawLine(r.left + 1, r.bottom - 1, r.right - 1, r.bottom - 1);
    p.drawLine(r.right - 1, r.top + 1, r.right - 1, r.bottom - 1);
}

}  // namespace

// Examples: U+FF71 takes 1 cell, U+3042 takes 2, U+0410 takes 2 only when japanese is set, and
// U+0041 always takes 1.
bool isWideCharacter(char16_t c, bool japanese)
{
    // This test must come before the 0x1100 test, because this range lies above 0x1100.
    if (c >= 0xFF61 && c <= 0xFF9F)  // half-width katakana
        return false;
    if (c >= 0x1100)
        return true;
    // Greek, Cyrillic and the symbols of the Japanese code page are full width there.
    return japanese && c >= 0x0370;
}

int textCells(const std::u16string& text, bool japanese)
{
    // Counts per UTF-16 unit. For example, u"AB" followed by U+3042 gives 1+1+2 = 4 cells.
    int n = 0;
    for (char16_t c : text)
        n += isWideCharacter(c, japanese) ? 2 : 1;
    return n;
}

bool Renderer::loadFont(std::string* error)
{
    // addApplicationFont returns a negative id on failure; both that and an empty family list end
    // in false.
    const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(kFontFile));
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (families.isEmpty()) {
        if (error)
            *error = std::string("cannot load the font ") + kFontFile;
        return false;
    }
    // The monospaced face of the collection: its half-width advance is half
    // the pixel size, which matches the panel's character cells.
    family_ = families.front();
    // The last family whose name contains "Mono" wins. If none does, the first family stays.
    for (const QString& f : families)
        if (f.contains("Mono"))
            family_ = f;
    return true;
}

QFont Renderer::fontFor(int cellWidth, int cellHeight) const
{
    // Twice the cell width gives glyphs that fill the cells, unless the cell is too low.
    const int cellPixels = std::min(2 * cellWidth, cellHeight);
    QFont f(family_);
    f.setPixelSize(std::max(8, cellPixels));
    // Turning off antialiasing and font merging keeps pixels repeatable; with no merging, Qt does
    // not take missing glyphs from other fonts.
    f.setStyleStrategy(static_cast<QFont::StyleStrategy>(QFont::NoAntialias | QFont::NoFontMerging));
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setKerning(false);
    return f;
}

void Renderer::openWindow(uint32_t handle, int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(kWindowBack);
    // operator[] replaces an existing image, so reopening a handle starts again from a blank
    // background.
    images_[handle] = img;
}

void Renderer::closeWindow(uint32_t handle)
{
    images_.erase(handle);
}

QImage* Renderer::image(uint32_t window)
{
    auto it = images_.find(window);
    // The pointer stays valid until closeWindow erases the entry, because std::map nodes do not
    // move.
    return it == images_.end() ? nullptr : &it->second;
}

void Renderer::fill(uint32_t window, const Rect& r, uint32_t color)
{
    if (QImage* img = image(window)) {
        QPainter p(img);
        p.fillRect(qrect(r), colour(color));
    }
}

void Renderer::area(uint32_t window, const LdtAreaRecord& rec, bool filled)
{
    QImage* img = image(window);
    if (!img)
        return;
    QPainter p(img);
    const Rect r = rect(rec.rect);
    // Sized one pixel smaller so that the stroked outline covers exactly r, as in bevel.
    const QRect outline(r.left, r.top, r.width() - 1, r.height() - 1);
    if (!filled) {
        p.setPen(colour(rec.color1));
        p.drawRect(outline);
        return;
    }
    // Any pattern other than 3 is a plain fill in color1.
    if (rec.pattern == 3) {  // bar: edge in the first colour, inside the second
        p.fillRect(qrect(r), colour(rec.color2));
        p.setPen(colour(rec.color1));
        p.drawRect(outline);
    } else {
        p.fillRect(qrect(r), colour(rec.color1));
    }
}

void Renderer::line(uint32_t window, const LdtLineRecord& rec)
{
    QImage* img = image(window);
    if (!img)
        return;
    QPainter p(img);
    QPen pen(colour(rec.color1));
    // A zero width would give Qt's cosmetic pen, so widths are clamped to at least 1.
    pen.setWidth(std::max<int>(1, rec.width));
    // With flat caps the line stops at its endpoints instead of running half the pen width past
    // them.
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.drawLine(rec.from.x, rec.from.y, rec.to.x, rec.to.y);
}

void Renderer::drawCells(QImage& img, int x, int y, const std::u16string& text, uint32_t color, int cellWidth,
                         int cellHeight, const Rect* clip)
{
    QPainter p(&img);
    if (clip)
        p.setClipRect(qrect(*clip));
    p.setFont(fontFor(cellWidth, cellHeight));
    p.setPen(colour(color));
    int cx = x;
    // Each character advances by one or two cell widths, whatever its glyph's own advance is.
    // TextDontClip lets a glyph wider than its cell overflow it, and only the optional clip bounds
    // it.
    for (char16_t c : text) {
        const int w = isWideCharacter(c, japanese_) ? 2 * cellWidth : cellWidth;
        // Characters below 0x20 still take up their cell.
        if (c >= 0x20)  // control values (the page key's face) draw nothing
            p.drawText(QRect(cx, y, w, cellHeight), Qt::AlignCenter | Qt::TextDontClip, QString(QChar(c)));
        cx += w;
    }
}

Rect Renderer::text(uint32_t window, int x, int y, const std::u16string& text, uint32_t color, uint32_t background,
                    int cellWidth, int cellHeight)
{
    // Example: x=10, y=20, three narrow characters and 8x16 cells give {10,20,33,35}. Empty text
    // gives right = x-1, an empty Rect, so no background is filled. The rectangle is returned even
    // when the window has no image.
    const Rect r{x, y, x + textCells(text, japanese_) * cellWidth - 1, y + cellHeight - 1};
    QImage* img = image(window);
    if (!img)
        return r;
    // Setting the LDT_NO_COLOR bit in background leaves what lies under the text untouched.
    if (!(background & LDT_NO_COLOR) && !r.empty()) {
        QPainter p(img);
        p.fillRect(qrect(r), colour(background));
    }
    drawCells(*img, x, y, text, color, cellWidth, cellHeight, nullptr);
    return r;
}

void Renderer::polygon(uint32_t window, const LdtPolygonRecord& rec)
{
    QImage* img = image(window);
    // A polygon needs at least two points. Pen and brush share color1, so the shape is drawn
    // filled.
    if (!img || !rec.points || rec.count < 2)
        return;
    QPolygon poly;
    for (uint16_t i = 0; i < rec.count; ++i)
        poly << QPoint(rec.points[i].x, rec.points[i].y);
    QPainter p(img);
    p.setPen(colour(rec.color1));
    p.setBrush(colour(rec.color1));
    p.drawPolygon(poly);
}

Rect Renderer::windowFrame(uint32_t window, int width, int height, const std::u16string& title,
                           const LdtRect* closeBox)
{
    QImage* img = image(window);
    if (!img)
        return {};
    {
        // This painter lives in its own block so that it has ended before text() opens another
        // painter on the same image; Qt allows one active painter per device at a time.
        QPainter p(img);
        p.setPen(Qt::black);
        p.drawRect(0, 0, width - 1, height - 1);
        // The title bar covers rows 1 to 22 inside the black border, across its full inner width.
        p.fillRect(QRect(1, 1, width - 2, 22), kTitleBar);
    }
    // The title is drawn in white at (6,4) on a transparent background, using the normal cells set
    // by setNormalCell.
    const Rect titleRect = text(window, 6, 4, title, 0xFFFFFF, LDT_NO_COLOR, cellWidth_, cellHeight_);
    if (closeBox) {
        const Rect r = rect(*closeBox);
        QPainter p(img);
        bevel(p, r);
        QPen pen(Qt::black);
        pen.setWidth(2);
        p.setPen(pen);
        // The cross is inset 5 pixels from each corner of the bevelled close box.
        p.drawLine(r.left + 5, r.top + 5, r.right - 5, r.bottom - 5);
        p.drawLine(r.right - 5, r.top + 5, r.left + 5, r.bottom - 5);
    }
    return titleRect;
}

Rect Renderer::button(uint32_t window, const Rect& r, const std::u16string& face, int layout)
{
    QImage* img = image(window);
    if (!img)
        return {};
    {
        // This block is scoped for the same reason as in windowFrame: drawCells opens its own
        // painter.
        QPainter p(img);
        bevel(p, r);
    }
    const int w = textCells(face, japanese_) * cellWidth_;
    // Layout -1 centres the face; other values are a left margin.
    const int x = layout < 0 ? r.left + (r.width() - w) / 2 : r.left + layout;
    const int y = r.top + (r.height() - cellHeight_) / 2;
    const Rect inner{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    drawCells(*img, x, y, face, 0x000000, cellWidth_, cellHeight_, &inner);
    // The face is clipped to the rectangle 2 pixels inside the bevel. The returned rectangle is
    // clipped the same way, so a face lying wholly outside it gives an empty Rect.
    return Rect{x, y, x + w - 1, y + cellHeight_ - 1}.intersect(inner);
}

void Renderer::lamp(uint32_t window, const Rect& r, bool lit, uint32_t color)
{
    QImage* img = image(window);
    if (!img)
        return;
    QPainter p(img);
    // An unlit lamp is a fixed grey, whatever color is passed.
    p.fillRect(qrect(r), lit ? colour(color) : QColor(0x60, 0x60, 0x60));
    p.setPen(Qt::black);
    p.drawRect(QRect(r.left, r.top, r.width() - 1, r.height() - 1));
}

void Renderer::radio(uint32_t window, const Rect& r, bool selected)
{
    QImage* img = image(window);
    if (!img)
        return;
    QPainter p(img);
    // Example: a 13x17 rect gives d=12, a circle at top+2, and a dot inset by 3 on each side.
    const int d = std::min(r.width(), r.height()) - 1;
    const QRect circle(r.left, r.top + (r.height() - 1 - d) / 2, d, d);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawEllipse(circle);
    if (selected) {
        p.setBrush(Qt::black);
        p.drawEllipse(circle.adjusted(d / 4, d / 4, -d / 4, -d / 4));
    }
}

void Renderer::listBox(uint32_t window, const Rect& r, int rows, bool scrollButtons, int rowHeight)
{
    QImage* img = image(window);
    if (!img)
        return;
    QPainter p(img);
    p.fillRect(qrect(r), Qt::white);
    p.setPen(Qt::black);
    p.drawRect(QRect(r.left, r.top, r.width() - 1, r.height() - 1));
    // Scroll buttons take the right 20 pixels. The row separators stop at that boundary.
    const int right = scrollButtons ? r.right - 20 : r.right;
    p.setPen(QColor(0xC0, 0xC0, 0xC0));
    // This draws rows-1 separators, one every rowHeight pixels, below each row but the last.
    for (int i = 1; i < rows; ++i)
        p.drawLine(r.left + 1, r.top + i * rowHeight, right - 1, r.top + i * rowHeight);
    if (scrollButtons) {
        const int mid = r.top + r.height() / 2;
        bevel(p, {right, r.top, r.right, mid - 1});
        bevel(p, {right, mid, r.right, r.bottom});
        p.setPen(Qt::black);
        p.setBrush(Qt::black);
        const int cx = right + 10;
        // The upper triangle's apex lies above its base, so it points up. The lower one's apex
        // lies below its base, so it points down.
        p.drawPolygon(QPolygon({QPoint(cx - 5, r.top + 14), QPoint(cx + 5, r.top + 14), QPoint(cx, r.top + 8)}));
        p.drawPolygon(
            QPolygon({QPoint(cx - 5, r.bottom - 14), QPoint(cx + 5, r.bottom - 14), QPoint(cx, r.bottom - 8)}));
    }
}

QImage Renderer::compose(const std::vector<Window>& windows) const
{
    QImage screen(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
    screen.fill(Qt::black);
    QPainter p(&screen);
    // Windows with no image are skipped. Parts of windows that fall outside the 320x240 screen are
    // clipped by the painter.
    for (const Window& w : windows) {
        auto it = images_.find(w.handle);
        if (it != images_.end())
            p.drawImage(w.x, w.y, it->second);
    }
    return screen;
}

}  // namespace panelhost
