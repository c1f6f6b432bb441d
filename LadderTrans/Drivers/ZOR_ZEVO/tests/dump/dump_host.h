// A panel runtime for driving whole transfers in tests: storage folders on
// disk, the screen as a record of texts and touch areas, and the controller
// stand-in's own request handling answering every request in turn. Time is
// the host's tick, moved on by the test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LdTransIf.h"
#include "controller.h"
#include "vexa/text.hpp"

namespace dumptest {

class DumpHost final : public CLdTransMgrIf, public CLdTransHostIf {
public:
    struct Area {
        OFFTCHINFO* rect;
        tag_ST_LTM_EVENT_INFO* event;
    };

    DumpHost(plcsim::Image& image, plcsim::Faults faults, std::filesystem::path cf)
        : controller_(image, std::move(faults)), cf_(std::move(cf))
    {
    }
    ~DumpHost()
    {
        for (auto& [fd, path] : files_) ::close(fd);
        for (void* p : blocks_) std::free(p);
    }

    // What the module did and asked.
    std::vector<std::string> texts;       // UTF-8, in the order drawn
    std::vector<Area> areas;
    std::vector<vexa::Bytes> requests;     // every payload sent, retries included
    std::vector<uint32_t> sentAt;          // the tick each of them went out
    std::vector<std::string> errorReports;
    int rejected = 0;
    uint32_t tick = 1;
    // Failures a test may set.
    std::function<bool(const std::string& path)> failWrite;  // writes to such a path fail
    std::function<bool(const std::string& path)> failDelete;
    int failAllocation = 0;  // the Nth allocation from now fails
    int64_t spaceLeft = -1;  // bytes the storage still takes (-1: no end)
    uint32_t timeoutMs = 3000;  // the host's reply time-out
    uint32_t delayMs = 0;       // how late the controller's slow answers come

    std::size_t liveBlocks() const { return blocks_.size(); }
    bool pending() const { return pending_ != nullptr; }

    // Answers the request in flight, as the controller does, once its answer
    // is due: a slow one after `delayMs`, none after the host's time-out.
    void Deliver()
    {
        tag_LT_ST_REQUEST_INFO* r = pending_;
        if (!r) return;
        LdtTransferBuffer b(r->buffer);
        if (!outcome_) {
            const auto p = b.requestPayload();
            const vexa::Bytes payload(reinterpret_cast<const std::byte*>(p.data()),
                                      reinterpret_cast<const std::byte*>(p.data()) + p.size());
            outcome_ = controller_.Handle(payload);
        }
        const bool late = outcome_->kind == plcsim::Outcome::Silent ||
                          (outcome_->kind == plcsim::Outcome::Reply && outcome_->slow && delayMs >= timeoutMs);
        const uint32_t wait = late ? timeoutMs : outcome_->slow ? delayMs : 0;
        if (tick - sentAt.back() < wait) return;
        const plcsim::Outcome out = std::move(*outcome_);
        outcome_.reset();
        pending_ = nullptr;
        r->hostResult = LDT_RESULT_OK;
        b.setReplyLength(0);
        if (late) {
            r->hostResult = LDT_RESULT_TIMEOUT;
        } else if (out.kind == plcsim::Outcome::Reply) {
            const std::size_t n = std::min<std::size_t>(out.reply.size(), LDT_XFER_REPLY_MAX);
            std::memcpy(b.replyArea().data(), out.reply.data(), n);
            b.setReplyLength(static_cast<uint16_t>(n));
        } else {
            r->hostResult = LDT_RESULT_CONNECTION;
        }
        r->replyArrived.store(1, std::memory_order_release);
    }

    bool Shows(const std::string& text) const
    {
        for (const auto& t : texts)
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
    tag_ST_LTM_EVENT_INFO* FindArea(uint16_t list, uint16_t id) const
    {
        for (const Area& a : areas)
            if (a.event->list == list && a.event->id == id) return a.event;
        return nullptr;
    }

    // -- manager
    void SetTransferActive(bool active) override { transferActive = active; }
    bool transferActive = false;
    LdtWindow OpenWindow(uint16_t, uint16_t) override { return nextWindow_++; }
    void CloseWindow(LdtWindow) override {}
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
    void SignalAccepted() override {}
    void SignalRejected() override { ++rejected; }
    void BackToDriverSelect() override {}
    void CloseLadderScreen() override {}
    void DrawText(LdtWindow, const LdtTextRecord* t) override { texts.push_back(vexa::u8(t->text)); }
    void DrawLine(LdtWindow, const LdtLineRecord*) override {}
    void DrawFrame(LdtWindow, const LdtAreaRecord*) override {}
    void FillArea(LdtWindow, const LdtAreaRecord*) override {}
    void FillPolygon(LdtWindow, const LdtPolygonRecord*) override {}
    void DrawWindowFrame(LdtWindow, uint16_t, uint16_t, const char16_t* title, const LdtRect*) override
    {
        if (title) texts.push_back(vexa::u8(title));
    }
    void DrawButton(LdtWindow, const LdtRect*, const char16_t* text, int16_t) override
    {
        if (text) texts.push_back(vexa::u8(text));
    }
    void DrawLamp(LdtWindow, const LdtRect*, bool, uint32_t) override {}
    void DrawRadioButton(LdtWindow, const LdtRect*, bool) override {}
    void DrawListBox(LdtWindow, const LdtRect*, uint16_t, bool, uint16_t) override {}
    uint16_t GetTextCells(const char16_t* text) override
    {
        uint16_t n = 0;
        for (; text && *text; ++text) n = static_cast<uint16_t>(n + (*text >= 0x100 ? 2 : 1));
        return n;
    }
    bool IsWideCharacter(char16_t c, bool) override { return c >= 0x100; }
    void ReadDriverSetting(const char16_t*, const char16_t*, uint32_t size, char16_t* buffer,
                           const char16_t*) override
    {
        if (size) buffer[0] = 0;
    }
    void SendRequest(tag_LT_ST_REQUEST_INFO* request) override
    {
        const auto p = LdtTransferBuffer(request->buffer).requestPayload();
        requests.emplace_back(reinterpret_cast<const std::byte*>(p.data()),
                              reinterpret_cast<const std::byte*>(p.data()) + p.size());
        sentAt.push_back(tick);
        pending_ = request;
    }
    uint32_t GetDriverVersion() override { return 0x010C0000; }
    CLdTransHostIf* GetHostServices() override { return this; }

    // -- files (paths are the module's native text, here plain UTF-8)
    LdtFile FileOpen(const char* path, uint32_t mode) override
    {
        if (mode != LDT_OPEN_READ && failWrite && failWrite(path)) return 0;
        const int flags = mode == LDT_OPEN_READ ? O_RDONLY : mode == LDT_OPEN_WRITE ? O_WRONLY | O_CREAT | O_TRUNC : O_RDWR;
        const int fd = ::open(path, flags | O_CLOEXEC, 0644);
        if (fd < 0) return 0;
        files_[fd] = path;
        return fd + 1;
    }
    int32_t FileRead(LdtFile f, void* buf, uint32_t n) override { return static_cast<int32_t>(::read(f - 1, buf, n)); }
    int32_t FileWrite(LdtFile f, const void* data, uint32_t n) override
    {
        if (spaceLeft >= 0 && n > spaceLeft) n = static_cast<uint32_t>(spaceLeft);  // a full card takes what fits
        const auto written = ::write(f - 1, data, n);
        if (spaceLeft >= 0 && written > 0) spaceLeft -= written;
        return static_cast<int32_t>(written);
    }
    int32_t FileSeek(LdtFile f, int32_t off, int origin) override
    {
        const int w = origin == LDT_SEEK_SET ? SEEK_SET : origin == LDT_SEEK_CUR ? SEEK_CUR : SEEK_END;
        return static_cast<int32_t>(::lseek(f - 1, off, w));
    }
    bool FileClose(LdtFile f) override
    {
        files_.erase(f - 1);
        return ::close(f - 1) == 0;
    }
    int32_t FileSize(LdtFile f) override
    {
        struct stat st {};
        return ::fstat(f - 1, &st) == 0 ? static_cast<int32_t>(st.st_size) : -1;
    }
    LdtFind FindFirst(const char* pattern, LdtFindData* out) override
    {
        const std::filesystem::path p(pattern);
        std::error_code ec;
        std::vector<std::pair<std::string, bool>> names = {{".", true}, {"..", true}};
        for (const auto& e : std::filesystem::directory_iterator(p.parent_path(), ec))
            names.emplace_back(e.path().filename().string(), e.is_directory());
        if (ec) return 0;
        const LdtFind h = nextFind_++;
        finds_[h] = {p.parent_path().string(), std::move(names), 0};
        return FindNext(h, out) ? h : 0;
    }
    bool FindNext(LdtFind find, LdtFindData* out) override
    {
        auto it = finds_.find(find);
        if (it == finds_.end() || it->second.next >= it->second.names.size()) return false;
        const auto& [name, dir] = it->second.names[it->second.next++];
        *out = LdtFindData{};
        std::snprintf(out->name, sizeof out->name, "%s", name.c_str());
        std::snprintf(out->path, sizeof out->path, "%s/%s", it->second.folder.c_str(), name.c_str());
        out->attributes = dir ? LDT_ATTR_DIRECTORY : 0;
        return true;
    }
    void FindClose(LdtFind find) override { finds_.erase(find); }
    bool FileExists(const char* path) override { return ::access(path, F_OK) == 0; }
    bool MakeDirectory(const char* path) override
    {
        if (failWrite && failWrite(path)) return false;
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        return std::filesystem::is_directory(path, ec);
    }
    bool DeleteTree(const char* path) override
    {
        if (failDelete && failDelete(path)) return false;
        std::error_code ec;
        return std::filesystem::remove_all(path, ec) > 0 && !ec;
    }
    bool GetShortName(const char*, char*, uint32_t) override { return false; }
    bool IsSeparator(char16_t c) override { return c == u'/' || c == u'\\'; }
    bool GetCfRoot(char* out, uint32_t size) override
    {
        std::snprintf(out, size, "%s", cf_.c_str());
        return true;
    }
    bool GetUsbRoot(char*, uint32_t) override { return false; }
    int allocations = 0;
    void* MemAlloc(uint32_t size) override
    {
        ++allocations;
        if (failAllocation > 0 && --failAllocation == 0) return nullptr;
        void* p = std::malloc(size ? size : 1);
        blocks_.insert(p);
        return p;
    }
    void MemFree(void* p) override
    {
        blocks_.erase(p);
        std::free(p);
    }
    uint32_t GetTick() override { return tick; }
    uint32_t TickDiff(uint32_t from, uint32_t to) override { return to - from; }
    void Sleep(uint32_t ms) override { tick += ms; }
    int64_t GetTime() override { return 0; }
    void GetLocalTime(LdtTime* out) override { *out = LdtTime{2009, 3, 2, 13, 5, 7, 0, 1}; }
    int32_t NativeToUtf16(const char* src, char16_t* dst, uint32_t capacity, bool) override
    {
        return static_cast<int32_t>(
            vexa::to_utf16(src, vexa::Codepage::Cp1252, std::span<char16_t>(dst, capacity)).written);
    }
    int32_t Utf16ToNative(const char16_t* src, char* dst, uint32_t capacity, bool) override
    {
        return static_cast<int32_t>(
            vexa::from_utf16(src, vexa::Codepage::Cp1252, std::span<char>(dst, capacity)).written);
    }
    LdtWindow GetBaseWindow() override { return 1; }
    void ClearWindow(LdtWindow) override {}
    void SystemErrorReport(const char* source, int line, const char* text) override
    {
        errorReports.push_back(std::string(source) + ":" + std::to_string(line) + ":" + text);
    }

private:
    struct Find {
        std::string folder;
        std::vector<std::pair<std::string, bool>> names;
        std::size_t next = 0;
    };
    plcsim::Controller controller_;
    std::filesystem::path cf_;
    tag_LT_ST_REQUEST_INFO* pending_ = nullptr;
    std::optional<plcsim::Outcome> outcome_;  // the answer to the request in flight
    std::map<int, std::string> files_;
    std::map<LdtFind, Find> finds_;
    LdtFind nextFind_ = 1;
    LdtWindow nextWindow_ = 2;
    std::set<void*> blocks_;
};

}  // namespace dumptest
