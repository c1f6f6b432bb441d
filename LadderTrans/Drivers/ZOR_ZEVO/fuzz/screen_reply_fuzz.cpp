// What the transfer screens read from controller replies: a scripted dump
// screen reads the PLC information and "$PCDEF", one source file saved to the
// card, then a flash save, each answered with replies from the input. Input:
// chunks of [flags][length u16 LE][bytes]; flags bit 0 a host failure, bit 1
// no answer (the clock moves on), bit 2 a stored length past the reply area.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_SCREEN.h"
#include "scripted_screen.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Storage()
{
    static const fs::path p = fs::temp_directory_path() / ("ladder_screen_fuzz_" + std::to_string(::getpid()));
    return p;
}

bool CreateStep(ScriptedScreen& s)
{
    switch (s.m_step) {
    case 1: return s.CreatePlcInfo();
    case 2: return s.CreateSourceFileRead("PRG/DWGA/", "H01", "", true, true, true);
    default: return s.CreateFlashSave();
    }
}

bool ProcessStep(ScriptedScreen& s)
{
    switch (s.m_step) {
    case 1: return s.ProcessPlcInfo();
    case 2: return s.ProcessSourceFileRead();
    default: return s.ProcessFlashSave();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::error_code ec;
    fs::remove_all(Storage(), ec);
    fs::create_directories(Storage() / "cf" / "DUMP");

    ldthost::TestHost host;
    host.cfRoot = (Storage() / "cf").string();
    ldthost::DriverPtr driver{LDT_newZIDE_ZEVO_LDT()};
    tag_LT_ST_INIT_PARAM p{};
    p.driverNo = 1;
    p.nodeNo = 1;
    p.charHeight = 16;
    p.charWidth = 8;
    driver->Init(&host, &p);
    driver->ScreenEvent();
    if (!host.touch(*driver, 1, 5)) return 0;  // the status screen, replaced below
    driver->ScreenEvent();
    auto* screen = new ScriptedScreen();
    screen->browser = true;
    screen->lastStep = 3;
    screen->create = CreateStep;
    screen->process = ProcessStep;
    static_cast<ZIDE_ZEVO_LDT*>(driver.get())->ShowScreen(screen, 1);
    if (!host.touch(*driver, LDT_LIST_SCREEN, LDT_ID_FOLDER_ROW0)) return 0;
    screen->Begin(true);

    std::size_t at = 0;
    for (int round = 0; round < 256 && at + 3 <= size; ++round) {
        if (!host.awaitingReply()) {
            host.tick += 100;
            driver->ScreenEvent();
            continue;
        }
        const uint8_t flags = data[at];
        const std::size_t len = data[at + 1] | (data[at + 2] << 8);
        at += 3;
        const std::size_t n = std::min({len, size - at, std::size_t{LDT_XFER_REPLY_MAX}});
        if (flags & 2) {
            host.tick += 60000;
        } else {
            LdtTransferBuffer buffer(host.lastRequest->buffer);
            std::copy(data + at, data + at + n, buffer.replyArea().begin());
            buffer.setReplyLength(static_cast<uint16_t>((flags & 4) ? len : n));
            host.lastRequest->hostResult = (flags & 1) ? 1 : 0;
            host.lastRequest->replyArrived.store(1);
        }
        at += n;
        driver->ScreenEvent();
    }
    driver.reset();
    fs::remove_all(Storage(), ec);
    return 0;
}
