// A whole load driven through the module's driver object against the
// controller stand-in's own request handling: the load screen opened from the
// menu, a tree chosen, "Load" touched, the logon and the three questions
// answered, every request answered until the finish message shows.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ZOR_ZEVO_LDT_LOAD.h"
#include "dump_run.h"

namespace loadtest {

using namespace dumptest;

// The operator's answers to the CPU stop, flash save and CPU run questions.
struct Answers {
    bool stop = true;
    bool flash = true;
    bool run = true;
};

// A controller holding only the definition and the users of another.
inline plcsim::Image FreshController(const plcsim::Image& from)
{
    plcsim::Image img;
    for (const char* name : {"$PCDEF", "$USERMNG"}) img.sources[{5, name}] = from.sources.at({5, name});
    std::string error;
    EXPECT_TRUE(plcsim::RefreshFromPcdef(img, error)) << error;
    return img;
}

class LoadRun : public DumpRun {
protected:
    void SetUp() override
    {
        DumpRun::SetUp();
        made = image;
        image = FreshController(made);
    }

    ZIDE_ZEVO_LDT_LOAD& LoadScreen() { return *static_cast<ZIDE_ZEVO_LDT_LOAD*>(Driver().Screen()); }
    fs::path TreeDir() const { return cf / "TREE"; }

    // `made` as a dump writes it, into the folder TREE of the card.
    void WriteTree()
    {
        std::string error;
        ASSERT_TRUE(plcsim::SaveImage(made, TreeDir(), error)) << error;
    }

    void OpenLoad(const std::string& folder = "TREE") { OpenScreen(LDT_KIND_LOAD, folder); }

    // Touches "Load", logs on, answers the questions and runs until the
    // finish message (or the logon cancelled, when it cannot be done); false
    // when the load did not end within `ticks` polls.
    bool Load(Answers answers = {}, uint32_t ticks = 400000)
    {
        for (int i = 0; i < 3; ++i) Tick();
        sent.clear();
        asked.clear();
        Touch(6, LDT_LOAD_START);
        for (uint32_t i = 0; i < ticks; ++i) {
            if (host->area(5, LDT_ID_LOGON_OK) && !Driver().IsInputDlgOpen()) {
                Touch(5, LDT_ID_LOGON_USER);
                if (!Driver().IsInputDlgOpen()) {
                    Touch(5, LDT_ID_LOGON_CANCEL);  // no keyboard to log on with
                    return LoadScreen().Step() == 0;
                }
                Type(u"USER01");
                Touch(5, LDT_ID_LOGON_PASSWORD);
                Type(u"PASS01");
                Touch(5, LDT_ID_LOGON_OK);
                if (host->area(5, LDT_ID_LOGON_OK)) {
                    Touch(5, LDT_ID_LOGON_CANCEL);  // refused: no user table to log on with
                    return LoadScreen().Step() == 0;
                }
            }
            if (LoadScreen().DialogWindow() != 0) {
                const uint16_t step = LoadScreen().Step();
                asked.push_back(step);
                const bool yes = step == LDT_LOAD_STEP_STOP_CHECK ? answers.stop
                                 : step == LDT_LOAD_STEP_FLASH_QUESTION ? answers.flash
                                                                        : answers.run;
                Touch(6, yes ? LDT_LOAD_YES : LDT_LOAD_NO);
            }
            if (LoadScreen().Step() == 0 && LoadScreen().MessageWindow() != 0) return true;
            if (during) during(LoadScreen().Step());
            const std::size_t before = host->requests.size();
            driver->ScreenEvent();
            // What the load sent, not the idle screen's status checks.
            if (LoadScreen().Step() != 0)
                for (std::size_t r = before; r < host->requests.size(); ++r) sent.push_back(host->requests[r]);
            host->Deliver();
            host->tick += 10;
        }
        return false;
    }

    std::vector<std::string> Errors()
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < LoadScreen().GetErrorCount(); ++i)
            out.push_back(vexa::u8(LoadScreen().GetErrorInfo(i)->text));
        return out;
    }
    // Requests of one command that the load sent.
    std::size_t Count(uint8_t command) const
    {
        return static_cast<std::size_t>(
            std::count_if(sent.begin(), sent.end(), [&](const vexa::Bytes& r) { return r[0] == std::byte{command}; }));
    }
    // The names the source file, register and bin file requests carried.
    std::vector<std::string> Names(uint8_t command) const
    {
        std::vector<std::string> out;
        for (const vexa::Bytes& r : sent) {
            if ((static_cast<uint8_t>(r[0]) & 0x7F) != command) continue;
            std::string n;
            for (std::size_t i = 4; i < 12 && r[i] != std::byte{0}; ++i) n += static_cast<char>(r[i]);
            if (out.empty() || out.back() != n) out.push_back(n);
        }
        return out;
    }

    std::function<void(uint16_t step)> during;  // called on every poll of the load
    plcsim::Image made;               // the controller the tree comes from
    std::vector<vexa::Bytes> sent;    // requests of the load
    std::vector<uint16_t> asked;      // the steps whose question was answered
};

}  // namespace loadtest
