// Drives a transfer screen through the driver and the recording runtime:
// opens it from the menu, answers its requests, moves the clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ZOR_ZEVO_LDT.h"
#include "ZOR_ZEVO_LDT_SCREEN.h"
#include "scripted_screen.h"
#include "test_folder.h"
#include "test_host.h"

namespace harness {

namespace fs = std::filesystem;

inline tag_LT_ST_INIT_PARAM Params(bool japanese)
{
    tag_LT_ST_INIT_PARAM p{};
    p.driverNo = 1;
    p.nodeNo = 1;
    p.charHeight = 16;
    p.charWidth = 8;
    p.flags = japanese ? LT_FLAG_JAPANESE : 0;
    return p;
}

// Reply payloads as the controller gives them.
inline std::vector<uint8_t> Reply(uint8_t command, uint8_t blocks = 0, const std::vector<uint8_t>& data = {})
{
    std::vector<uint8_t> r(16, 0);
    r[0] = command;
    r[1] = blocks;
    r[2] = 7;
    r.insert(r.end(), data.begin(), data.end());
    return r;
}
inline std::vector<uint8_t> ErrorReply(uint8_t command, uint8_t code)
{
    std::vector<uint8_t> r = Reply(static_cast<uint8_t>(command | 0x80));
    r[1] = code;
    return r;
}
inline std::vector<uint8_t> StatusReply(bool running)
{
    std::vector<uint8_t> r(26, 0);
    r[0] = 0x14;
    r[2] = 7;
    r.push_back(running ? 2 : 0);
    r.push_back(0);
    return r;
}

// The runtime, the driver and the storage folders of one test.
struct Rig {
    Rig() = default;
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    ~Rig()
    {
        driver.reset();
        if (!folder.empty())
            fs::remove_all(folder);
    }
    // A fresh folder standing for the CF card (and one for USB storage).
    void MakeStorage()
    {
        folder = ldthost::FreshTestFolder("ldt");
        fs::create_directories(folder / "cf");
        fs::create_directories(folder / "usb");
        host.cfRoot = (folder / "cf").string();
        host.usbRoot = (folder / "usb").string();
    }
    void Start(bool japanese = false)
    {
        const auto p = Params(japanese);
        host.japanese = japanese;
        driver->Init(&host, &p);
        driver->ScreenEvent();
    }
    // Opens menu entry `kind` (0 load, 1 dump, 2 status).
    void Open(uint16_t kind)
    {
        ASSERT_TRUE(host.touch(*driver, 1, static_cast<uint16_t>(3 + kind)));
        Tick();
    }
    void Tick() { driver->ScreenEvent(); }
    // Answers the request in flight and lets the screen take the answer.
    void Answer(const std::vector<uint8_t>& reply, uint32_t result = 0)
    {
        ASSERT_TRUE(host.awaitingReply()) << "no request in flight";
        host.reply(reply, result);
        Tick();
    }
    // A scripted screen in place of the status screen, shown as menu entry `kind`.
    ScriptedScreen& Scripted(bool browser = false, uint16_t kind = 1)
    {
        Open(2);
        auto* screen = new ScriptedScreen();
        screen->browser = browser;
        Driver().ShowScreen(screen, kind);
        return *screen;
    }
    // Answers a status poll in flight, so that the next request is the step's.
    void AnswerPoll(bool running = true)
    {
        if (host.awaitingReply() && host.lastRequest->step == 0)
            Answer(StatusReply(running));
    }
    // The request payload of the last request sent.
    std::vector<uint8_t> Last() const { return host.sent(); }
    bool TouchScreen(uint16_t id) { return host.touch(*driver, LDT_LIST_SCREEN, id); }
    bool TouchCommon(uint16_t id) { return host.touch(*driver, LDT_LIST_COMMON, id); }
    uint8_t LastCommand() const { return host.requests.empty() ? 0 : Last()[0]; }
    std::string LastName() const
    {
        const std::vector<uint8_t> last = Last();
        std::string name;
        for (std::size_t i = 4; i < 12 && last[i]; ++i)
            name += static_cast<char>(last[i]);
        return name;
    }
    ZIDE_ZEVO_LDT& Driver() { return *static_cast<ZIDE_ZEVO_LDT*>(driver.get()); }
    ZIDE_ZEVO_LDT_SCREEN& Screen() { return *Driver().Screen(); }
    std::vector<std::string> Errors()
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < Screen().GetErrorCount(); ++i)
            out.push_back(vexa::u8(Screen().GetErrorInfo(i)->text));
        return out;
    }

    ldthost::TestHost host;
    ldthost::DriverPtr driver{LDT_newZIDE_ZEVO_LDT()};
    fs::path folder;
};

class Screens : public ::testing::Test, public Rig {};

}  // namespace harness
