// The panel runtime stand-in: hosts one ladder transfer module, lends it the
// screen, touch panel, storage and controller connection, and renders what it
// draws.
#pragma once

#include <QImage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "LdTransIf.h"
#include "host_files.hpp"
#include "plc_link.hpp"
#include "renderer.hpp"
#include "screen_model.hpp"

namespace panelhost {

struct HostOptions {
    std::filesystem::path cfRoot, usbRoot;
    std::optional<Endpoint> plc;
    int timeoutMs = 3000;
    bool japanese = false;
    uint32_t driverVersion = 0x010C0000;
    std::filesystem::path settings;  // INI file of the drivers; empty: none
    uint16_t driverNo = 1, nodeNo = 1;
    int failAllocation = 0;  // the Nth allocation fails; 0 never
    bool verbose = false;
};

class PanelHost final : public CLdTransMgrIf, public CLdTransHostIf {
public:
    explicit PanelHost(HostOptions options);
    ~PanelHost();
    PanelHost(const PanelHost&) = delete;
    PanelHost& operator=(const PanelHost&) = delete;

    // Loads the font; false with a reason when the screen cannot be drawn.
    bool prepare(std::string* error);
    // Starts a module object: Init with the manager and the start parameters.
    void attach(CLdTransIf* module, LDT_DELETE_FN destroy);
    // Shutdown and the delete entry point, after any exchange in flight ended.
    void detach();
    bool attached() const { return module_ != nullptr; }

    void tick();  // one ScreenEvent
    // Waits up to `ms` for a controller reply that came since the last wait;
    // true when one did. Lets the runner poll again at once instead of
    // leaving the link idle until the next tick.
    bool waitForReply(int ms);
    // A touch at a screen point; false when it hit no area.
    bool touch(int x, int y);
    bool shows(const std::string& utf8) const;
    std::vector<std::string> visibleTexts() const;
    QImage screen() const;
    tag_LT_ST_INIT_PARAM startParameters() const;

    // -- manager interface
    void SetTransferActive(bool active) override;
    LdtWindow OpenWindow(uint16_t width, uint16_t height) override;
    void CloseWindow(LdtWindow window) override;
    void AddTouchArea(OFFTCHINFO* rect, tag_ST_LTM_EVENT_INFO* event) override;
    void RemoveTouchArea(OFFTCHINFO* rect, tag_ST_LTM_EVENT_INFO* event) override;
    void SignalAccepted() override;
    void SignalRejected() override;
    void BackToDriverSelect() override;
    void CloseLadderScreen() override;
    void DrawText(LdtWindow window, const LdtTextRecord* text) override;
    void DrawLine(LdtWindow window, const LdtLineRecord* line) override;
    void DrawFrame(LdtWindow window, const LdtAreaRecord* frame) override;
    void FillArea(LdtWindow window, const LdtAreaRecord* fill) override;
    void FillPolygon(LdtWindow window, const LdtPolygonRecord* polygon) override;
    void DrawWindowFrame(LdtWindow window, uint16_t width, uint16_t height, const char16_t* title,
                         const LdtRect* closeBox) override;
    void DrawButton(LdtWindow window, const LdtRect* rect, const char16_t* text, int16_t layout) override;
    void DrawLamp(LdtWindow window, const LdtRect* rect, bool lit, uint32_t color) override;
    void DrawRadioButton(LdtWindow window, const LdtRect* rect, bool selected) override;
    void DrawListBox(LdtWindow window, const LdtRect* rect, uint16_t rows, bool scrollButtons,
                     uint16_t rowHeight) override;
    uint16_t GetTextCells(const char16_t* text) override;
    bool IsWideCharacter(char16_t c, bool japanese) override;
    void ReadDriverSetting(const char16_t* section, const char16_t* key, uint32_t size, char16_t* buffer,
                           const char16_t* defaultText) override;
    void SendRequest(tag_LT_ST_REQUEST_INFO* request) override;
    uint32_t GetDriverVersion() override;
    CLdTransHostIf* GetHostServices() override { return this; }

    // -- services
    LdtFile FileOpen(const char* path, uint32_t mode) override { return files_.open(path, mode); }
    int32_t FileRead(LdtFile f, void* b, uint32_t n) override { return files_.read(f, b, n); }
    int32_t FileWrite(LdtFile f, const void* d, uint32_t n) override { return files_.write(f, d, n); }
    int32_t FileSeek(LdtFile f, int32_t o, int w) override { return files_.seek(f, o, w); }
    bool FileClose(LdtFile f) override { return files_.close(f); }
    int32_t FileSize(LdtFile f) override { return files_.size(f); }
    LdtFind FindFirst(const char* p, LdtFindData* o) override { return files_.findFirst(p, o); }
    bool FindNext(LdtFind f, LdtFindData* o) override { return files_.findNext(f, o); }
    void FindClose(LdtFind f) override { files_.findClose(f); }
    bool FileExists(const char* p) override { return files_.exists(p); }
    bool MakeDirectory(const char* p) override { return files_.makeDirectory(p); }
    bool DeleteTree(const char* p) override { return files_.deleteTree(p); }
    bool GetShortName(const char* p, char* o, uint32_t n) override { return files_.getShortName(p, o, n); }
    bool IsSeparator(char16_t c) override { return c == u'/' || c == u'\\'; }
    bool GetCfRoot(char* out, uint32_t size) override;
    bool GetUsbRoot(char* out, uint32_t size) override;
    void* MemAlloc(uint32_t size) override;
    void MemFree(void* block) override;
    uint32_t GetTick() override;
    uint32_t TickDiff(uint32_t from, uint32_t to) override { return to - from; }
    void Sleep(uint32_t ms) override;
    int64_t GetTime() override;
    void GetLocalTime(LdtTime* out) override;
    int32_t NativeToUtf16(const char* src, char16_t* dst, uint32_t capacity, bool japanese) override;
    int32_t Utf16ToNative(const char16_t* src, char* dst, uint32_t capacity, bool japanese) override;
    LdtWindow GetBaseWindow() override { return kBaseWindow; }
    void ClearWindow(LdtWindow window) override;
    void SystemErrorReport(const char* source, int line, const char* text) override;

    int accepted() const { return accepted_; }
    int rejected() const { return rejected_; }

private:
    void log(const std::string& line) const;
    void leaveModule(const char16_t* message);
    void hostText(const char16_t* text);
    bool knownWindow(LdtWindow window) const { return model_.window(window) != nullptr; }

    HostOptions options_;
    ScreenModel model_;
    Renderer renderer_;
    HostFiles files_;
    std::unique_ptr<PlcLink> link_;
    CLdTransIf* module_ = nullptr;
    LDT_DELETE_FN destroy_ = nullptr;
    const char16_t* leaving_ = nullptr;
    int allocations_ = 0;
    std::mutex replyMutex_;
    std::condition_variable replyCame_;
    std::atomic<bool> replied_{false};
    int accepted_ = 0, rejected_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace panelhost
