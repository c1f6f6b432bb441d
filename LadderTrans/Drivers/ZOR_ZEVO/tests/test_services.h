// The runtime's services for the module's tests: the panel stand-in's own file
// services over real folders, wrapped in switches that make the card or the
// memory fail, and a clock, a local time and error reports the test holds.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "LdTransIf.h"
#include "host_files.hpp"
#include "vexa/text.hpp"

namespace ldthost {

class TestServices : public CLdTransHostIf {
public:
    TestServices() = default;
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;
    virtual ~TestServices()
    {
        for (void* p : blocks_) std::free(p);
    }

    // The storage folders; empty: that storage is absent. A test may take
    // one out between calls.
    std::string cfRoot, usbRoot;
    bool japanese = false;  // the language of native paths

    // Card faults.
    std::function<bool(const std::string& path)> failWrite;   // opening there for writing, or making it, fails
    std::function<bool(const std::string& path)> failDelete;  // deleting it fails
    int64_t spaceLeft = -1;  // bytes the card still takes, a write taking what fits; -1: no end
    uint32_t readChunk = 0;  // most bytes one read hands over; 0: as many as asked

    // Memory faults.
    int failAllocation = 0;    // the Nth allocation from now fails, once (1: the next); 0: none
    int allocationsLeft = -1;  // allocations granted before memory runs out for good; -1: never
    int allocations = 0;       // allocations asked for

    uint32_t tick = 0;
    LdtTime now{2009, 3, 2, 13, 5, 7, 0, 1};
    std::vector<std::string> errors;  // "source:line:text"

    std::size_t liveBlocks() const { return blocks_.size(); }

    // -- files
    LdtFile FileOpen(const char* path, uint32_t mode) override
    {
        if (mode != LDT_OPEN_READ && failWrite && failWrite(path))
            return 0;
        return Files().open(path, mode);
    }
    int32_t FileRead(LdtFile f, void* buffer, uint32_t n) override
    {
        return files_.read(f, buffer, readChunk && n > readChunk ? readChunk : n);
    }
    int32_t FileWrite(LdtFile f, const void* data, uint32_t n) override
    {
        if (spaceLeft >= 0 && n > spaceLeft)
            n = static_cast<uint32_t>(spaceLeft);
        const int32_t written = files_.write(f, data, n);
        if (spaceLeft >= 0 && written > 0)
            spaceLeft -= written;
        return written;
    }
    int32_t FileSeek(LdtFile f, int32_t offset, int origin) override { return files_.seek(f, offset, origin); }
    bool FileClose(LdtFile f) override { return files_.close(f); }
    int32_t FileSize(LdtFile f) override { return files_.size(f); }
    LdtFind FindFirst(const char* pattern, LdtFindData* out) override { return Files().findFirst(pattern, out); }
    bool FindNext(LdtFind find, LdtFindData* out) override { return files_.findNext(find, out); }
    void FindClose(LdtFind find) override { files_.findClose(find); }
    bool FileExists(const char* path) override { return Files().exists(path); }
    bool MakeDirectory(const char* path) override
    {
        return !(failWrite && failWrite(path)) && Files().makeDirectory(path);
    }
    bool DeleteTree(const char* path) override
    {
        return !(failDelete && failDelete(path)) && Files().deleteTree(path);
    }
    bool GetShortName(const char* path, char* out, uint32_t size) override
    {
        return Files().getShortName(path, out, size);
    }
    bool IsSeparator(char16_t c) override { return c == u'/' || c == u'\\'; }
    bool GetCfRoot(char* out, uint32_t size) override { return files_.rootText(cfRoot, out, size); }
    bool GetUsbRoot(char* out, uint32_t size) override { return files_.rootText(usbRoot, out, size); }

    // -- memory
    void* MemAlloc(uint32_t size) override
    {
        ++allocations;
        if (failAllocation > 0 && --failAllocation == 0)
            return nullptr;
        if (allocationsLeft == 0)
            return nullptr;
        if (allocationsLeft > 0)
            --allocationsLeft;
        void* p = std::malloc(size ? size : 1);
        blocks_.insert(p);
        return p;
    }
    void MemFree(void* p) override
    {
        blocks_.erase(p);
        std::free(p);
    }

    // -- time: the test moves the clock; a sleep passes at once
    uint32_t GetTick() override { return tick; }
    uint32_t TickDiff(uint32_t from, uint32_t to) override { return to - from; }
    void Sleep(uint32_t ms) override { tick += ms; }
    int64_t GetTime() override { return 0; }
    void GetLocalTime(LdtTime* out) override { *out = now; }

    // -- text
    int32_t NativeToUtf16(const char* src, char16_t* dst, uint32_t capacity, bool inJapanese) override
    {
        return static_cast<int32_t>(vexa::to_utf16(src, Page(inJapanese), std::span<char16_t>(dst, capacity)).written);
    }
    int32_t Utf16ToNative(const char16_t* src, char* dst, uint32_t capacity, bool inJapanese) override
    {
        return static_cast<int32_t>(vexa::from_utf16(src, Page(inJapanese), std::span<char>(dst, capacity)).written);
    }

    // -- screen (the recorder's, where there is one) and errors
    LdtWindow GetBaseWindow() override { return 1; }
    void ClearWindow(LdtWindow) override {}
    void SystemErrorReport(const char* source, int line, const char* text) override
    {
        errors.push_back(std::string(source) + ":" + std::to_string(line) + ":" + text);
    }

private:
    static vexa::Codepage Page(bool inJapanese) { return inJapanese ? vexa::Codepage::Cp932 : vexa::Codepage::Cp1252; }
    // The file services over the storages as they are now.
    panelhost::HostFiles& Files()
    {
        files_.setRoots({cfRoot, usbRoot});
        files_.setJapanese(japanese);
        return files_;
    }

    panelhost::HostFiles files_;
    std::set<void*> blocks_;
};

}  // namespace ldthost
