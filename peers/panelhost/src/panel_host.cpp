/*
 * Implements the host that one ladder transfer module talks to through the manager and
 * host-services interfaces. Each drawing call goes to the renderer for pixels and to the screen
 * model, which records shown text and covered areas; touch hit tests and text queries then follow
 * what was drawn. Controller requests are passed to a PlcLink worker thread, whose callback writes
 * the reply into the module's transfer buffer, flags it, and wakes waitForReply. Requests to leave
 * the module are only recorded during a callback and carried out after ScreenEvent or TouchEvent
 * returns, since leaving destroys the module.
 */
#include "panel_host.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "vexa/clock.hpp"
#include "vexa/profile.hpp"
#include "vexa/text.hpp"

namespace panelhost {

namespace {

// A null text becomes an empty string, so titles and button faces can be drawn and recorded
// without further checks.
std::u16string text16(const char16_t* t)
{
    return t ? std::u16string(t) : std::u16string();
}

// Copies the corners field for field, with no change of meaning.
Rect rectOf(const LdtRect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

// Microseconds that waitForReply keeps yielding and checking replied_ before it blocks on the
// condition variable.
constexpr int kReplySpinUs = 200;

// Selects code page 932 in Japanese mode and 1252 otherwise for the native text conversions.
vexa::Codepage codepage(bool japanese)
{
    return japanese ? vexa::Codepage::Cp932 : vexa::Codepage::Cp1252;
}

}  // namespace

// The base window is opened at full screen size before any module attaches. The link is built
// last, and its note callback goes through log, so link messages appear only when verbose.
PanelHost::PanelHost(HostOptions options) : options_(std::move(options))
{
    renderer_.setJapanese(options_.japanese);
    // The same 8 by 16 cell that startParameters hands the module.
    renderer_.setNormalCell(8, 16);
    renderer_.openWindow(kBaseWindow, kScreenWidth, kScreenHeight);
    files_.setRoots({options_.cfRoot, options_.usbRoot});
    files_.setJapanese(options_.japanese);
    link_ = std::make_unique<PlcLink>(options_.plc, options_.timeoutMs, LDT_XFER_REPLY_MAX,
                                      [this](const std::string& line) { log(line); });
}

PanelHost::~PanelHost()
{
    detach();
}

bool PanelHost::prepare(std::string* error)
{
    return renderer_.loadFont(error);
}

tag_LT_ST_INIT_PARAM PanelHost::startParameters() const
{
    // Value-initialised so that any field not set below is zero.
    tag_LT_ST_INIT_PARAM p{};
    p.driverNo = options_.driverNo;
    p.nodeNo = options_.nodeNo;
    p.font = 0;
    p.charHeight = 16;
    p.charWidth = 8;
    // LT_FLAG_JAPANESE is the only flag that is ever set.
    p.flags = options_.japanese ? LT_FLAG_JAPANESE : 0;
    return p;
}

// Any current module is detached first, so at most one is hosted at a time. leaving_ is cleared so
// an exit left pending by the old module cannot close the new one. A null module leaves the host
// empty.
void PanelHost::attach(CLdTransIf* module, LDT_DELETE_FN destroy)
{
    detach();
    module_ = module;
    destroy_ = destroy;
    leaving_ = nullptr;
    if (!module_)
        return;
    const tag_LT_ST_INIT_PARAM p = startParameters();
    // Init gets a pointer to a local copy, which is valid only for the duration of the call.
    module_->Init(this, &p);
}

void PanelHost::detach()
{
    if (!module_)
        return;
    // The module frees its transfer buffer at Shutdown; no reply may land there later.
    link_->drain();
    // Touch records are the module's and may be freed at Shutdown: let go of
    // them while they still exist, and write to none of them afterwards.
    model_.removeAllAreas();
    module_->Shutdown();
    model_.forgetAllAreas();
    // When no delete entry point was given, the module object is not deleted here.
    if (destroy_)
        destroy_(module_);
    module_ = nullptr;
    destroy_ = nullptr;
    // Popups the module left open go with it.
    std::vector<uint32_t> popups;
    // Handles are collected first so the window list is not changed while it is being walked.
    for (const Window& w : model_.windows())
        if (w.handle != kBaseWindow)
            popups.push_back(w.handle);
    for (uint32_t h : popups) {
        model_.closePopup(h);
        renderer_.closeWindow(h);
    }
}

// Detaches first, then clears the base window and writes the message, so the screen shows why the
// module left.
void PanelHost::leaveModule(const char16_t* message)
{
    detach();
    ClearWindow(kBaseWindow);
    hostText(message);
}

void PanelHost::hostText(const char16_t* text)
{
    // Black 8 by 16 text at (10, 110) with no background; it is recorded as text without a
    // background of its own.
    const Rect r = renderer_.text(kBaseWindow, 10, 110, text, 0x000000, LDT_NO_COLOR, 8, 16);
    model_.addText(kBaseWindow, r, text, false);
}

void PanelHost::tick()
{
    if (module_)
        module_->ScreenEvent();
    // Handled only after ScreenEvent has returned, because detach deletes the module whose method
    // would otherwise still be running. The exchange clears leaving_ before leaveModule runs.
    if (leaving_)
        leaveModule(std::exchange(leaving_, nullptr));
}

bool PanelHost::touch(int x, int y)
{
    if (!module_)
        return false;
    // hitTest yields the event record the module registered with AddTouchArea, and that same
    // pointer is passed back to TouchEvent.
    tag_ST_LTM_EVENT_INFO* event = model_.hitTest(x, y);
    if (!event)
        return false;
    log("touch list " + std::to_string(event->list) + " id " + std::to_string(event->id));
    module_->TouchEvent(event);
    if (leaving_)
        leaveModule(std::exchange(leaving_, nullptr));
    return true;
}

bool PanelHost::shows(const std::string& utf8) const
{
    // Converts the UTF-8 query to UTF-16 so it can be compared with the model's recorded texts.
    return model_.shows(vexa::u16(utf8));
}

std::vector<std::string> PanelHost::visibleTexts() const
{
    std::vector<std::string> out;
    for (const ShownText* t : model_.visibleTexts())
        out.push_back(vexa::u8(t->text));
    return out;
}

QImage PanelHost::screen() const
{
    return renderer_.compose(model_.windows());
}

void PanelHost::log(const std::string& line) const
{
    if (options_.verbose)
        std::fprintf(stderr, "[panelhost] %s\n", line.c_str());
}

// ---------------------------------------------------------------------------
// Manager interface

void PanelHost::SetTransferActive(bool active)
{
    log(active ? "transfer active" : "transfer ended");
}

LdtWindow PanelHost::OpenWindow(uint16_t width, uint16_t height)
{
    // A handle of 0 means the model refused the window. The renderer gets no window in that case,
    // and the 0 goes back to the module.
    const uint32_t handle = model_.openPopup(width, height);
    if (handle)
        renderer_.openWindow(handle, width, height);
    return handle;
}

void PanelHost::CloseWindow(LdtWindow window)
{
    // The renderer closes only a window that the model agreed to close.
    if (model_.closePopup(window))
        renderer_.closeWindow(window);
}

void PanelHost::AddTouchArea(OFFTCHINFO* rect, tag_ST_LTM_EVENT_INFO* event)
{
    // The model keeps the module's own rect and event pointers, which is why detach releases them
    // before Shutdown.
    model_.addArea(rect, event);
}

void PanelHost::RemoveTouchArea(OFFTCHINFO*, tag_ST_LTM_EVENT_INFO* event)
{
    // Removal is keyed on the event record alone; the rect is ignored.
    model_.removeArea(event);
}

void PanelHost::SignalAccepted()
{
    ++accepted_;
    log("accepted");
}

void PanelHost::SignalRejected()
{
    ++rejected_;
    log("rejected");
}

void PanelHost::BackToDriverSelect()
{
    log("back to driver select");
    // This only records the request; the module is left after its current callback returns to tick
    // or touch. String literals have static storage, so the pointer stays valid until it is used.
    leaving_ = u"Driver Select";
}

void PanelHost::CloseLadderScreen()
{
    log("ladder screen closed");
    leaving_ = u"Ladder screen closed";
}

void PanelHost::DrawText(LdtWindow window, const LdtTextRecord* t)
{
    // Ignored when the record or its text is null, or when the window is not open in the model.
    if (!t || !t->text || !knownWindow(window))
        return;
    const std::u16string s = t->text;
    const Rect r = renderer_.text(window, t->x, t->y, s, t->color, t->background, t->cellWidth, t->cellHeight);
    // The last argument is true when the background has a colour, that is, when the LDT_NO_COLOR
    // bit is clear.
    model_.addText(window, r, s, !(t->background & LDT_NO_COLOR));
}

void PanelHost::DrawLine(LdtWindow window, const LdtLineRecord* line)
{
    // Lines, frames and polygons reach only the renderer; unlike fills, they mark nothing as
    // covered in the model.
    if (line && knownWindow(window))
        renderer_.line(window, *line);
}

void PanelHost::DrawFrame(LdtWindow window, const LdtAreaRecord* frame)
{
    if (frame && knownWindow(window))
        renderer_.area(window, *frame, false);
}

void PanelHost::FillArea(LdtWindow window, const LdtAreaRecord* fill)
{
    if (!fill || !knownWindow(window))
        return;
    renderer_.area(window, *fill, true);
    // After drawing, the filled rectangle is marked as covered in the model.
    model_.cover(window, rectOf(fill->rect));
}

void PanelHost::FillPolygon(LdtWindow window, const LdtPolygonRecord* polygon)
{
    if (polygon && knownWindow(window))
        renderer_.polygon(window, *polygon);
}

void PanelHost::DrawWindowFrame(LdtWindow window, uint16_t width, uint16_t height, const char16_t* title,
                                const LdtRect* closeBox)
{
    if (!knownWindow(window))
        return;
    // Covers the title strip, rows 0 to 22, across the full width. For example, a width of 200
    // gives {0, 0, 199, 22}. The title recorded next is not affected by this cover.
    model_.cover(window, {0, 0, width - 1, 22});
    const std::u16string t = text16(title);
    const Rect r = renderer_.windowFrame(window, width, height, t, closeBox);
    model_.addText(window, r, t, false);
}

void PanelHost::DrawButton(LdtWindow window, const LdtRect* rect, const char16_t* text, int16_t layout)
{
    if (!rect || !knownWindow(window))
        return;
    const Rect r = rectOf(*rect);
    // The area is covered before the face text is added, so the new face text is not hidden by its
    // own button.
    model_.cover(window, r);
    const std::u16string face = text16(text);
    const Rect faceRect = renderer_.button(window, r, face, layout);
    model_.addText(window, faceRect, face, false);
}

void PanelHost::DrawLamp(LdtWindow window, const LdtRect* rect, bool lit, uint32_t color)
{
    if (!rect || !knownWindow(window))
        return;
    renderer_.lamp(window, rectOf(*rect), lit, color);
    model_.cover(window, rectOf(*rect));
}

void PanelHost::DrawRadioButton(LdtWindow window, const LdtRect* rect, bool selected)
{
    if (!rect || !knownWindow(window))
        return;
    renderer_.radio(window, rectOf(*rect), selected);
    model_.cover(window, rectOf(*rect));
}

void PanelHost::DrawListBox(LdtWindow window, const LdtRect* rect, uint16_t rows, bool scrollButtons,
                            uint16_t rowHeight)
{
    if (!rect || !knownWindow(window))
        return;
    renderer_.listBox(window, rectOf(*rect), rows, scrollButtons, rowHeight);
    model_.cover(window, rectOf(*rect));
}

uint16_t PanelHost::GetTextCells(const char16_t* text)
{
    // Counts cells in the host's language and narrows the result to 16 bits.
    return static_cast<uint16_t>(textCells(text16(text), options_.japanese));
}

bool PanelHost::IsWideCharacter(char16_t c, bool japanese)
{
    return isWideCharacter(c, japanese);
}

// Copies at most size - 1 UTF-16 units and always terminates the buffer. For example, with size 4
// the value "ABCDEF" becomes "ABC". The default is used when no settings file is configured, or
// when the section or key is null.
void PanelHost::ReadDriverSetting(const char16_t* section, const char16_t* key, uint32_t size, char16_t* buffer,
                                  const char16_t* defaultText)
{
    if (!buffer || size == 0)
        return;
    const std::string def = vexa::u8(text16(defaultText));
    std::string value = def;
    if (!options_.settings.empty() && section && key)
        value = vexa::profile::get_string(options_.settings, vexa::u8(section), vexa::u8(key), def, 1024);
    const std::u16string v = vexa::u16(value);
    std::size_t n = 0;
    for (; n < v.size() && n + 1 < size; ++n)
        buffer[n] = v[n];
    buffer[n] = 0;
}

void PanelHost::SendRequest(tag_LT_ST_REQUEST_INFO* request)
{
    if (!request)
        return;
    // Without a transfer buffer, the request completes at once as a connection failure, and
    // nothing is queued.
    if (!request->buffer) {
        request->hostResult = LDT_RESULT_CONNECTION;
        request->replyArrived.store(1, std::memory_order_release);
        return;
    }
    const LdtTransferBuffer buffer(request->buffer);
    const auto payload = buffer.requestPayload();
    // The payload is copied, so the worker thread does not read the module's buffer while the
    // module runs. This call returns without waiting for the reply.
    std::vector<uint8_t> bytes(payload.begin(), payload.end());
    log("request " + std::to_string(bytes.size()) + " bytes, command " +
        (bytes.empty() ? std::string("-") : std::to_string(bytes[0])) + " at " + std::to_string(GetTick()) + " ms");
    // Runs on the PlcLink thread and writes into request->buffer; detach therefore drains the link
    // before Shutdown frees that buffer.
    link_->submit(std::move(bytes), [request, this](uint32_t result, const std::vector<uint8_t>& reply) {
        const uint32_t at = GetTick();  // before the module can see the reply
        LdtTransferBuffer b(request->buffer);
        // The reply is capped at LDT_XFER_REPLY_MAX bytes, the same limit PlcLink was given for
        // accepted replies.
        const std::size_t n = reply.size() < LDT_XFER_REPLY_MAX ? reply.size() : LDT_XFER_REPLY_MAX;
        for (std::size_t i = 0; i < 8; ++i)
            b.data()[LDT_XFER_REPLY_PREFIX + i] = 0;
        std::copy(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n), b.replyArea().begin());
        b.setReplyLength(static_cast<uint16_t>(n));
        // The result and reply bytes are written before the release store, so a module that reads
        // replyArrived with acquire ordering sees them complete.
        request->hostResult = result;
        request->replyArrived.store(1, std::memory_order_release);
        // When the reply has at least two bytes and the top bit of the first is set, the second
        // byte is logged as an error code.
        log("reply " + std::to_string(n) + " bytes, result " + std::to_string(result) +
            (n > 1 && (reply[0] & 0x80) ? ", error " + std::to_string(reply[1]) : std::string()) + " at " +
            std::to_string(at) + " ms");
        {
            // replied_ is set under the mutex, so waitForReply cannot test its predicate and then
            // miss this notification.
            std::lock_guard lock(replyMutex_);
            replied_ = true;
        }
        replyCame_.notify_one();
    });
}

// A reply that arrived before the call still counts, once, because replied_ is reset only here.
// The result is false when nothing came within ms.
bool PanelHost::waitForReply(int ms)
{
    // A controller on loopback answers within tens of microseconds: looking a
    // little while before sleeping saves a thread wake-up per request.
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(kReplySpinUs);
    while (!replied_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spinUntil)
        std::this_thread::yield();
    std::unique_lock lock(replyMutex_);
    const bool came =
        replyCame_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return replied_.load(); });
    replied_ = false;
    return came;
}

uint32_t PanelHost::GetDriverVersion()
{
    return options_.driverVersion;
}

// ---------------------------------------------------------------------------
// Services

bool PanelHost::GetCfRoot(char* out, uint32_t size)
{
    return files_.rootText(options_.cfRoot, out, size);
}

bool PanelHost::GetUsbRoot(char* out, uint32_t size)
{
    return files_.rootText(options_.usbRoot, out, size);
}

void* PanelHost::MemAlloc(uint32_t size)
{
    // Every call is counted. With failAllocation N > 0, only the Nth call fails: for N = 3, calls
    // 1 and 2 succeed, 3 returns null, and 4 onward succeed.
    ++allocations_;
    if (options_.failAllocation > 0 && allocations_ == options_.failAllocation) {
        log("allocation " + std::to_string(allocations_) + " refused");
        return nullptr;
    }
    // A size of 0 allocates one byte, so a successful call never returns null.
    return std::malloc(size ? size : 1);
}

void PanelHost::MemFree(void* block)
{
    std::free(block);
}

uint32_t PanelHost::GetTick()
{
    // Milliseconds since the host was built, wrapping at 2^32; TickDiff's unsigned subtraction
    // still gives the right interval across the wrap.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    return static_cast<uint32_t>(ms);
}

void PanelHost::Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t PanelHost::GetTime()
{
    // Seconds since the Unix epoch.
    return static_cast<int64_t>(std::time(nullptr));
}

void PanelHost::GetLocalTime(LdtTime* out)
{
    if (!out)
        return;
    const vexa::LocalTime t = vexa::SystemClock::instance().local_time();
    out->year = static_cast<uint16_t>(t.year);
    out->month = static_cast<uint16_t>(t.month);
    out->day = static_cast<uint16_t>(t.day);
    out->hour = static_cast<uint16_t>(t.hour);
    out->minute = static_cast<uint16_t>(t.minute);
    out->second = static_cast<uint16_t>(t.second);
    out->millisecond = static_cast<uint16_t>(t.millisecond);
    out->weekday = static_cast<uint16_t>(t.weekday);
}

int32_t PanelHost::NativeToUtf16(const char* src, char16_t* dst, uint32_t capacity, bool japanese)
{
    // Returns -1 for a null pointer or zero capacity; otherwise returns the count the conversion
    // reports as written.
    if (!src || !dst || capacity == 0)
        return -1;
    const auto info = vexa::to_utf16(src, codepage(japanese), std::span<char16_t>(dst, capacity));
    return static_cast<int32_t>(info.written);
}

int32_t PanelHost::Utf16ToNative(const char16_t* src, char* dst, uint32_t capacity, bool japanese)
{
    if (!src || !dst || capacity == 0)
        return -1;
    const auto info = vexa::from_utf16(src, codepage(japanese), std::span<char>(dst, capacity));
    return static_cast<int32_t>(info.written);
}

void PanelHost::ClearWindow(LdtWindow window)
{
    const Window* w = model_.window(window);
    if (!w)
        return;
    // An unknown window is ignored. The whole window is filled light grey, for example 100 by 50
    // gives {0, 0, 99, 49}, and then its model record is cleared.
    renderer_.fill(window, {0, 0, w->width - 1, w->height - 1}, 0xE0E0E0);
    model_.clearWindow(window);
}

void PanelHost::SystemErrorReport(const char* source, int line, const char* text)
{
    // Always printed, whether verbose or not.
    std::fprintf(stderr, "[system error] %s(%d): %s\n", source ? source : "?", line, text ? text : "");
}

}  // namespace panelhost
