// A transfer screen whose steps a test writes: each step's request and reply
// side are functions, so the base's loop, messages and shared steps can be
// driven without the load or dump sequences.
#pragma once

#include <functional>

#include "ZOR_ZEVO_LDT_SCREEN.h"

class ScriptedScreen final : public ZIDE_ZEVO_LDT_SCREEN {
public:
    using ZIDE_ZEVO_LDT_SCREEN::GetEvent;
    using ZIDE_ZEVO_LDT_SCREEN::m_failed;
    using ZIDE_ZEVO_LDT_SCREEN::m_step;
    using ZIDE_ZEVO_LDT_SCREEN::m_stepDone;
    using ZIDE_ZEVO_LDT_SCREEN::m_subStep;

    static constexpr uint16_t kClose = 9;

    // The request of the current step; false sends nothing this time.
    std::function<bool(ScriptedScreen&)> create = [](ScriptedScreen& s) { return s.CreateCpuControlPacket(true); };
    // The reply of the current step; true finishes the step.
    std::function<bool(ScriptedScreen&)> process = [](ScriptedScreen&) { return true; };
    uint16_t lastStep = 3;
    bool browser = false;  // show the folder browser (with "Make Dir >>")
    int processed = 0;     // replies taken by ProcessReply

    // A transfer starts at step 1, with or without the progress window.
    void Begin(bool progress)
    {
        if (progress)
            InitProgressWindow();
        m_step = 1;
    }

    void Open() override
    {
        controls_.Clear();
        if (browser)
            DrawStrage(true);
    }
    void Close() override
    {
        DeleteScreenTouches(10);
    }
    bool GetEvent(uint16_t id, OFFTCHINFO** rect, tag_ST_LTM_EVENT_INFO** event) override
    {
        return controls_.Get(id, rect, event);
    }
    void TouchEventScreen(tag_ST_LTM_EVENT_INFO* event) override
    {
        if (event->id == kClose)
            CloseMessageFinished();
    }
    void ProcessReply() override
    {
        ++processed;
        if (process(*this))
            m_stepDone = 1;
    }
    bool CreatePacket() override { return create(*this); }
    void IncrementSequence() override
    {
        ++m_step;
        m_subStep = 0;
        SetProgressPos(static_cast<uint16_t>(m_step - 1), lastStep);
        if (m_failed || m_step > lastStep) {
            ShowMessageFinished(kClose, u"Test");
            m_step = 0;
        }
    }

private:
    LdtTouchRecords<10> controls_;
};
