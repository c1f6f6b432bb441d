// The panel runtime for driving the module in tests: the screen recorder on
// the manager side, the test services (real folders, fault switches) behind
// it. The test answers each request itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "LdTransIf.h"
#include "ZOR_ZEVO_LDT.h"
#include "screen_recorder.h"
#include "test_services.h"

namespace ldthost {

class TestHost : public ScreenRecorder, public TestServices {
public:
    std::vector<uint32_t> sentAt;  // the tick each request went out

    CLdTransHostIf* GetHostServices() override { return this; }
    void ClearWindow(LdtWindow window) override { Clear(window); }
    void SendRequest(tag_LT_ST_REQUEST_INFO* request) override
    {
        ScreenRecorder::SendRequest(request);
        sentAt.push_back(tick);
    }

    // Answers the request in flight: the reply payload and the host's result.
    void reply(const std::vector<uint8_t>& payload, uint32_t result = 0)
    {
        LdtTransferBuffer buffer(lastRequest->buffer);
        std::copy(payload.begin(), payload.end(), buffer.replyArea().begin());
        buffer.setReplyLength(static_cast<uint16_t>(payload.size()));
        lastRequest->hostResult = result;
        lastRequest->replyArrived.store(1);
    }
    bool awaitingReply() const { return lastRequest && lastRequest->pending && !lastRequest->replyArrived.load(); }
    // The payload of request `i` (the last when negative), as bytes.
    std::vector<uint8_t> sent(int i = -1) const
    {
        const vexa::Bytes& p = requests.at(i < 0 ? requests.size() - 1 : static_cast<std::size_t>(i));
        std::vector<uint8_t> out(p.size());
        std::transform(p.begin(), p.end(), out.begin(), [](std::byte b) { return static_cast<uint8_t>(b); });
        return out;
    }
};

// A driver object that is shut down before it is deleted.
struct DriverDeleter {
    void operator()(CLdTransIf* d) const
    {
        if (d)
            d->Shutdown();
        LDT_deleteZIDE_ZEVO_LDT(d);
    }
};
using DriverPtr = std::unique_ptr<CLdTransIf, DriverDeleter>;

}  // namespace ldthost
