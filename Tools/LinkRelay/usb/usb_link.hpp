// The USB data link: one panel reached through the USB library, frames
// gathered into envelopes on the way out, envelopes buffered on the way in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <utility>

#include "linkrelay/protocol/command.hpp"
#include "linkrelay/protocol/envelope.hpp"
#include "linkrelay/trace/trace_hook.hpp"
#include "usb_library.hpp"
#include "vexa/bytes.hpp"
#include "vexa/clock.hpp"

namespace linkrelay {

class UsbLink {
public:
    static constexpr uint32_t kSpacingMs = 10;
    static constexpr uint32_t kSilenceMs = 5000;

    // `pump` runs one turn of the owning thread's loop; every wait calls it.
    UsbLink(vexa::usb::UsbLibrary& lib, const vexa::Clock& clock, std::function<void()> pump);
    ~UsbLink();
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    bool Open();
    void Close();
    bool IsOpen() const { return device_ != -1 && read_pipe_ != -1 && write_pipe_ != -1; }
    // Every write (command lines, envelopes) and every command reply read goes
    // to `hook` too; the owner reports the envelopes it reads.
    void SetTrace(TraceHook* hook) { trace_ = hook; }

    bool QueueFrame(vexa::ByteSpan frame, bool send_now);
    bool Flush();
    bool Read(vexa::MutableByteSpan into, uint32_t& count);
    bool WriteRaw(vexa::ByteSpan bytes, uint32_t& written);
    // One command line and its reply code, -1 when none came within 1000 ms.
    int Command(std::string_view text, std::string* reply = nullptr);

    // For an owner that waits on the link: told when the read pipe opens and
    // before it closes; the read pipe's handle (-1 when closed), the tick the
    // last successful read started, and the bytes already taken from the pipe
    // that Read has not handed out yet.
    using PipeWatch = std::function<void(int32_t handle, bool open)>;
    void SetReadPipeWatch(PipeWatch watch) { pipe_watch_ = std::move(watch); }
    int32_t ReadHandle() const { return read_pipe_; }
    uint32_t LastReadTick() const { return last_read_tick_; }
    std::size_t Buffered() const { return received_; }
    // Empties what Buffered() counts without reading the pipe again; the span
    // shows what went, valid until the next Read.
    vexa::ByteSpan TakeBuffered()
    {
        return vexa::ByteSpan(received_bytes_).subspan(std::exchange(head_, 0), std::exchange(received_, 0));
    }
    // For an owner that would rather not wait: whether an envelope waits to
    // go out, and the milliseconds until the spacing lets it (0: now).
    bool Pending() const { return envelope_length_ > 0; }
    uint32_t SpacingLeftMs() const;

    int32_t version() const { return version_; }
    bool handshaken() const { return handshaken_; }
    std::size_t envelope_length() const { return envelope_length_; }
    vexa::ByteSpan envelope() const { return vexa::ByteSpan(envelope_).first(envelope_length_); }

private:
    class Commands;
    bool Refill();
    bool Handshake();
    void ResetBuffers();
    uint32_t Now() const;
    void OpenReadPipe();
    void CloseReadPipe();

    vexa::usb::UsbLibrary& lib_;
    const vexa::Clock& clock_;
    std::function<void()> pump_;
    PipeWatch pipe_watch_;

    int32_t device_ = -1;
    int32_t read_pipe_ = -1;
    int32_t write_pipe_ = -1;
    std::size_t envelope_length_ = 0;
    uint16_t envelope_frames_ = 0;
    std::size_t head_ = 0;      // where the bytes Read has not handed out begin
    std::size_t received_ = 0;  // how many there are
    uint32_t last_send_tick_ = 0;  // 0 = none
    uint32_t last_read_tick_ = 0;
    int32_t version_ = -1;
    bool handshaken_ = false;
    TraceHook* trace_ = nullptr;
    std::array<std::byte, kEnvelopeMax> envelope_{};
    std::array<std::byte, kEnvelopeMax> received_bytes_{};
};

}  // namespace linkrelay
