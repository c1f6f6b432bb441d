// A scripted USB library: records every call, serves reads from a queue and
// lets a test play the panel by answering what was written.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "usb_library.hpp"

namespace linkrelay::testing {

// Device and pipe handles are fixed numbers: device 7, write pipe 8, read pipe 9. Tests match the
// close_handle entries in calls against these.
class FakeUsbLibrary : public vexa::usb::UsbLibrary {
public:
    struct ReadEvent {
        vexa::Bytes bytes;
        uint32_t error = 0;  // nonzero: the read fails with this last error
    };

    // When false, open_device returns -1, as if no device were attached.
    bool device_present = true;
    // When true, every write fails with last error 31 and nothing is recorded or answered.
    bool fail_writes = false;
    // Each call is logged by name, with its arguments for setup and close_handle.
    std::vector<std::string> calls;
    std::vector<vexa::Bytes> writes;
    std::deque<ReadEvent> reads;
    // Called with every successful write; may queue reads.
    std::function<void(const vexa::Bytes&)> panel;

    // Queues one error-free read event holding the text's bytes.
    void queue_text(const std::string& s) { reads.push_back({vexa::Bytes(vexa::as_bytes(s).begin(), vexa::as_bytes(s).end())}); }

    // A panel that answers the handshake lines like the firmware does.
    void answer_handshake(int quit_code = 200, const std::string& init = "200 Command OK,Version=V01.02.03\r\n")
    {
        // Only writes that match a handshake line exactly get an answer. Any other write, such as
        // an envelope, gets none.
        panel = [this, quit_code, init](const vexa::Bytes& b) {
            const std::string text(vexa::as_chars(b));
            if (text == "NOOP\r\n") queue_text("200 OK\r\n");
            if (text == "QUIT\r\n") queue_text(std::to_string(quit_code) + " Bye\r\n");
            if (text == "FTPC 2PRT INIT\r\n") queue_text(init);
        };
    }

    int32_t open_device() override
    {
        calls.push_back("open");
        return device_present ? 7 : -1;
    }
    void close_device(int32_t) override { calls.push_back("close"); }
    int32_t open_pipe(int32_t, int32_t direction) override
    {
        calls.push_back(direction == 1 ? "pipe-w" : "pipe-r");
        return direction == 1 ? 8 : 9;
    }
    void reset(int32_t) override { calls.push_back("reset"); }
    void setup(int32_t, int32_t a, int32_t b) override { calls.push_back("setup " + std::to_string(a) + " " + std::to_string(b)); }
    // An empty queue reports kErrorIoIncomplete, like a pipe with nothing to deliver. An error
    // event is consumed whole, while a data event may span several reads.
    int32_t read(int32_t, vexa::MutableByteSpan into, uint32_t& count) override
    {
        count = 0;
        if (reads.empty()) {
            error_ = vexa::usb::kErrorIoIncomplete;
            return 1;
        }
        ReadEvent& ev = reads.front();
        if (ev.error != 0) {
            error_ = ev.error;
            reads.pop_front();
            return 1;
        }
        const std::size_t n = std::min(into.size(), ev.bytes.size());
        std::copy_n(ev.bytes.begin(), n, into.begin());
        // A read smaller than the event takes its first bytes and leaves the rest at the front for
        // the next read.
        ev.bytes.erase(ev.bytes.begin(), ev.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        if (ev.bytes.empty()) reads.pop_front();
        count = static_cast<uint32_t>(n);
        return 0;
    }
    int32_t write(int32_t, vexa::ByteSpan bytes, uint32_t& written) override
    {
        written = 0;
        if (fail_writes) {
            error_ = 31;
            return 1;
        }
        writes.emplace_back(bytes.begin(), bytes.end());
        written = static_cast<uint32_t>(bytes.size());
        // The panel runs after the write is recorded, so any answer it queues is ready for the
        // link's next read.
        if (panel) panel(writes.back());
        return 0;
    }
    uint32_t last_error() const override { return error_; }
    void close_handle(int32_t h) override { calls.push_back("closehandle " + std::to_string(h)); }

private:
    uint32_t error_ = 0;
};

}  // namespace linkrelay::testing
