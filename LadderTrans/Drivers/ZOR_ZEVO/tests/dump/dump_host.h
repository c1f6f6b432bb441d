// The panel runtime for whole transfers in tests: the test host with the CF
// card in a folder on disk, and the controller stand-in's own request handling
// answering every request in turn. Time is the host's tick, moved on by the
// test.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "controller.h"
#include "test_host.h"

namespace dumptest {

class DumpHost final : public ldthost::TestHost {
public:
    DumpHost(plcsim::Image& image, plcsim::Faults faults, const std::filesystem::path& cf)
        : controller_(image, std::move(faults))
    {
        cfRoot = cf.string();
        driverName.clear();
        tick = 1;
    }

    uint32_t timeoutMs = 3000;  // the host's reply time-out
    uint32_t delayMs = 0;       // how late the controller's slow answers come

    bool pending() const { return pending_ != nullptr; }

    void SendRequest(tag_LT_ST_REQUEST_INFO* request) override
    {
        TestHost::SendRequest(request);
        pending_ = request;
    }

    // Answers the request in flight, as the controller does, once its answer
    // is due: a slow one after `delayMs`, none after the host's time-out.
    void Deliver()
    {
        tag_LT_ST_REQUEST_INFO* r = pending_;
        if (!r) return;
        LdtTransferBuffer b(r->buffer);
        if (!outcome_) {
            outcome_ = controller_.Handle(requests.back());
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

private:
    plcsim::Controller controller_;
    tag_LT_ST_REQUEST_INFO* pending_ = nullptr;
    std::optional<plcsim::Outcome> outcome_;  // the answer to the request in flight
};

}  // namespace dumptest
