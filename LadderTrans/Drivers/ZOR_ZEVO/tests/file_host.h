// Runtime services for file tests: real files in a temporary folder, memory
// that can be told to run out, a fixed local time and a record of error reports.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LdTransIf.h"

namespace filetest {

// One SystemErrorReport call, kept field by field.
struct ErrorReport {
    std::string source;
    int line;
    std::string text;
};

// Backs the module's file work with real files; folder search, short names, storage roots and text
// conversion all answer failure, and the tick never moves.
class FileHost final : public CLdTransHostIf {
public:
    // Returned unchanged by every GetLocalTime call.
    LdtTime now{2009, 3, 2, 13, 5, 7, 0, 1};
    int allocationsLeft = -1;  // -1: never run out
    int liveBlocks = 0;
    uint32_t readChunk = 0;  // most bytes one read returns; 0: as many as asked
    int64_t spaceLeft = -1;  // bytes the card still takes; -1: no end
    std::vector<ErrorReport> errors;

    LdtFile FileOpen(const char* path, uint32_t mode) override
    {
        // Unlike write mode, any other mode opens read-write without creating or truncating.
        int flags = mode == LDT_OPEN_READ ? O_RDONLY : mode == LDT_OPEN_WRITE ? O_WRONLY | O_CREAT | O_TRUNC : O_RDWR;
        int fd = ::open(path, flags | O_CLOEXEC, 0644);
        return fd < 0 ? 0 : fd + 1;
    }
    int32_t FileRead(LdtFile f, void* buf, uint32_t n) override
    {
        // Caps each read, e.g. readChunk 100 with 4096 asked returns at most 100 bytes, so callers
        // must loop.
        return static_cast<int32_t>(::read(f - 1, buf, readChunk && n > readChunk ? readChunk : n));
    }
    int32_t FileWrite(LdtFile f, const void* data, uint32_t n) override
    {
        // Clamps writes to the space left: with 10 bytes left, writing 25 writes 10 and returns
        // 10; every later write returns 0.
        if (spaceLeft >= 0 && n > spaceLeft) n = static_cast<uint32_t>(spaceLeft);
        const auto written = ::write(f - 1, data, n);
        if (spaceLeft >= 0 && written > 0) spaceLeft -= written;
        return static_cast<int32_t>(written);
    }
    int32_t FileSeek(LdtFile f, int32_t off, int origin) override
    {
        int w = origin == LDT_SEEK_SET ? SEEK_SET : origin == LDT_SEEK_CUR ? SEEK_CUR : SEEK_END;
        return static_cast<int32_t>(::lseek(f - 1, off, w));
    }
    bool FileClose(LdtFile f) override { return ::close(f - 1) == 0; }
    int32_t FileSize(LdtFile f) override
    {
        struct stat st {};
        return ::fstat(f - 1, &st) == 0 ? static_cast<int32_t>(st.st_size) : -1;
    }
    LdtFind FindFirst(const char*, LdtFindData*) override { return 0; }
    bool FindNext(LdtFind, LdtFindData*) override { return false; }
    void FindClose(LdtFind) override {}
    bool FileExists(const char* path) override { return ::access(path, F_OK) == 0; }
    bool MakeDirectory(const char* path) override
    {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        return !ec;
    }
    bool DeleteTree(const char* path) override
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        return !ec;
    }
    bool GetShortName(const char*, char*, uint32_t) override { return false; }
    bool IsSeparator(char16_t c) override { return c == u'/'; }
    bool GetCfRoot(char*, uint32_t) override { return false; }
    bool GetUsbRoot(char*, uint32_t) override { return false; }
    // Counts down: once allocationsLeft reaches 0, every further allocation fails. A zero size
    // still gets a one-byte block, so success is never null.
    void* MemAlloc(uint32_t size) override
    {
        if (allocationsLeft == 0) return nullptr;
        if (allocationsLeft > 0) --allocationsLeft;
        ++liveBlocks;
        return std::malloc(size ? size : 1);
    }
    void MemFree(void* block) override
    {
        // Freeing null leaves the count as it is, so liveBlocks returns to 0 when every block is
        // given back.
        if (block) --liveBlocks;
        std::free(block);
    }
    uint32_t GetTick() override { return 0; }
    uint32_t TickDiff(uint32_t from, uint32_t to) override { return to - from; }
    void Sleep(uint32_t) override {}
    int64_t GetTime() override { return 0; }
    void GetLocalTime(LdtTime* out) override { *out = now; }
    // Both conversions always fail with -1.
    int32_t NativeToUtf16(const char*, char16_t*, uint32_t, bool) override { return -1; }
    int32_t Utf16ToNative(const char16_t*, char*, uint32_t, bool) override { return -1; }
    LdtWindow GetBaseWindow() override { return 0; }
    void ClearWindow(LdtWindow) override {}
    void SystemErrorReport(const char* source, int line, const char* text) override
    {
        errors.push_back({source, line, text});
    }
};

}  // namespace filetest
