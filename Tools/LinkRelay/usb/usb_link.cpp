/*
 * Drives one USB panel link through a library of device and pipe calls. Open opens the device and
 * two pipes, then runs the text handshake through the Commands adapter. QueueFrame batches frames
 * into one envelope, and Flush writes it no sooner than kSpacingMs after the previous one, pumping
 * while it waits. Read serves a receive buffer that Refill tops up from the read pipe, and closes
 * the link after kSilenceMs without data. A failed write or an unrecoverable read closes the link,
 * and Close sends QUIT only after a successful handshake.
 */
#include "usb_link.hpp"

#include <algorithm>

namespace linkrelay {

namespace {

constexpr std::size_t kHeadSize = kEnvelopeHead;

}  // namespace

// The command exchange runs over the link's own raw write and buffered read.
class UsbLink::Commands final : public CommandLink {
public:
    explicit Commands(UsbLink& link) : link_(link) {}
    bool Write(vexa::ByteSpan bytes) override
    {
        uint32_t written = 0;
        // A short write counts as a failure.
        return link_.WriteRaw(bytes, written) && written == bytes.size();
    }
    bool Read(vexa::MutableByteSpan buffer, std::size_t& count) override
    {
        uint32_t got = 0;
        const bool ok = link_.Read(buffer, got);
        count = got;
        // Only command replies are traced here; envelope reads through UsbLink::Read are not.
        if (ok && got > 0) Trace(link_.trace_, UsbTracePoint(TraceDirection::from_panel), buffer.first(got));
        return ok;
    }
    // The requested time is ignored, and each Wait runs the pump exactly once.
    void Wait(uint32_t) override { link_.pump_(); }

private:
    UsbLink& link_;
};

UsbLink::UsbLink(vexa::usb::UsbLibrary& lib, const vexa::Clock& clock, std::function<void()> pump)
    : lib_(lib), clock_(clock), pump_(std::move(pump))
{
}

UsbLink::~UsbLink() { Close(); }

uint32_t UsbLink::Now() const { return clock_.now_ms(); }

void UsbLink::OpenReadPipe()
{
    read_pipe_ = lib_.open_pipe(device_, 0);
    // pipe_watch_ hears true for each new read pipe, and false before that pipe is closed.
    if (read_pipe_ != -1 && pipe_watch_) pipe_watch_(read_pipe_, true);
}

void UsbLink::CloseReadPipe()
{
    if (read_pipe_ == -1) return;
    if (pipe_watch_) pipe_watch_(read_pipe_, false);
    lib_.close_handle(read_pipe_);
    read_pipe_ = -1;
}

void UsbLink::ResetBuffers()
{
    envelope_length_ = 0;
    head_ = 0;
    received_ = 0;
    // A last_send_tick_ of 0 means nothing has been sent yet, so the next Flush skips the spacing
    // wait.
    last_send_tick_ = 0;
}

bool UsbLink::Open()
{
    if (IsOpen()) return true;
    device_ = lib_.open_device();
    if (device_ == -1) return false;
    lib_.setup(device_, 10000, 100);
    write_pipe_ = lib_.open_pipe(device_, 1);
    OpenReadPipe();
    if (write_pipe_ != -1 && read_pipe_ != -1) {
        // The silence timer starts at open, so the handshake's reads are measured from here.
        last_read_tick_ = Now();
        if (Handshake()) {
            // Any bytes left over from the handshake replies are discarded before the link is
            // used.
            ResetBuffers();
            return true;
        }
    }
    // Close releases whatever was opened. handshaken_ is false at this point, so no QUIT is sent.
    Close();
    return false;
}

void UsbLink::Close()
{
    if (device_ == -1) return;
    if (handshaken_) {
        // If the QUIT write fails, WriteRaw clears the handshake and runs a nested Close that
        // releases everything and sets device_ to -1.
        Command(kQuit);  // its code is of no interest
        handshaken_ = false;
        last_read_tick_ = 0;
        if (device_ == -1) return;  // the QUIT itself failed and closed the link
    } else {
        last_read_tick_ = std::max<uint32_t>(Now(), 1);
    }
    lib_.reset(device_);
    if (write_pipe_ != -1) lib_.close_handle(write_pipe_);
    CloseReadPipe();
    write_pipe_ = -1;
    lib_.close_device(device_);
    ResetBuffers();
    device_ = -1;
    version_ = -1;
}

bool UsbLink::QueueFrame(vexa::ByteSpan frame, bool send_now)
{
    // A frame larger than the envelope minus its head can never fit, so it is rejected outright.
    if (!IsOpen() || frame.size() > kEnvelopeMax - kHeadSize) return false;
    // An envelope that would overflow is flushed first. For example, 24614 pending bytes plus an
    // 8198-byte frame would exceed 0x7FFF.
    if (envelope_length_ + frame.size() > kEnvelopeMax && !Flush()) return false;
    if (envelope_length_ == 0) {
        // A new envelope starts as a head with zero frames, and its length is whatever
        // WriteEnvelopeHead returns.
        envelope_length_ = WriteEnvelopeHead(envelope_, kHeadSize, 0);
        envelope_frames_ = 0;
    }
    std::copy(frame.begin(), frame.end(), envelope_.begin() + static_cast<std::ptrdiff_t>(envelope_length_));
    envelope_length_ += frame.size();
    // The head is rewritten after every frame with the running length and count, so the envelope
    // can be sent at any point.
    WriteEnvelopeHead(envelope_, envelope_length_, ++envelope_frames_);
    // A full envelope goes at once, since no further frame could join it.
    if (send_now || envelope_length_ == kEnvelopeMax) return Flush();
    return true;
}

uint32_t UsbLink::SpacingLeftMs() const
{
    if (last_send_tick_ == 0) return 0;
    const uint32_t since = vexa::ticks_between(last_send_tick_, Now());
    // For example, with the last send at tick 1000 and now 1004, 6 ms are left.
    return since >= kSpacingMs ? 0 : kSpacingMs - since;
}

bool UsbLink::Flush()
{
    if (!IsOpen()) return false;
    if (envelope_length_ == 0) return true;
    // Waits, pumping, until kSpacingMs has passed since the last send. The first envelope after
    // open or close does not wait.
    if (last_send_tick_ != 0) {
        while (!vexa::ticks_elapsed(last_send_tick_, Now(), kSpacingMs)) pump_();
    }
    const std::size_t length = envelope_length_;
    uint32_t written = 0;
    if (!WriteRaw(vexa::ByteSpan(envelope_).first(length), written)) return false;
    const uint32_t now = Now();
    // Tick 0 is reserved for "never sent", so a send at tick 0 is stored as 0xFFFFFFFF.
    last_send_tick_ = now == 0 ? 0xFFFFFFFFu : now;
    // The envelope is cleared even after a short write, but a short write still returns false.
    envelope_length_ = 0;
    return written == length;
}

bool UsbLink::WriteRaw(vexa::ByteSpan bytes, uint32_t& written)
{
    written = 0;
    if (!IsOpen()) return false;
    // Any write failure resets the device and closes the link without QUIT.
    if (lib_.write(write_pipe_, bytes, written) != 0) {
        lib_.reset(device_);
        handshaken_ = false;
        Close();
        return false;
    }
    // Only the bytes reported as written are traced.
    Trace(trace_, UsbTracePoint(TraceDirection::to_panel), bytes.first(std::min<std::size_t>(written, bytes.size())));
    return true;
}

bool UsbLink::Read(vexa::MutableByteSpan into, uint32_t& count)
{
    count = 0;
    if (!IsOpen()) return false;
    // Refill runs only when fewer bytes are buffered than asked for. A refill that brings nothing
    // leaves received_ at 0, which returns success with count 0.
    if (received_ < into.size() && !Refill()) return false;
    if (received_ == 0) return true;
    const std::size_t n = std::min(into.size(), received_);
    std::copy_n(received_bytes_.begin() + static_cast<std::ptrdiff_t>(head_), n, into.begin());
    received_ -= n;
    // head_ returns to 0 once the buffer is drained, so the next Refill has nothing to move.
    head_ = received_ == 0 ? 0 : head_ + n;
    count = static_cast<uint32_t>(n);
    return true;
}

bool UsbLink::Refill()
{
    // The few bytes left over move to the front only when the pipe is read again.
    if (head_ > 0) {
        // For example, with head_ 2 and received_ 3, bytes 2 through 4 move to 0 through 2 before
        // new bytes are appended after them.
        const auto from = received_bytes_.begin() + static_cast<std::ptrdiff_t>(head_);
        std::copy(from, from + static_cast<std::ptrdiff_t>(received_), received_bytes_.begin());  // toward the front: overlap allowed
        head_ = 0;
    }
    const uint32_t t = Now();
    uint32_t got = 0;
    auto free_space = vexa::MutableByteSpan(received_bytes_).subspan(received_);
    if (lib_.read(read_pipe_, free_space, got) == 0) {
        // The count is clamped to the free space that was offered.
        received_ += std::min<std::size_t>(got, free_space.size());
        // t is taken before the read, so silence is measured from the start of the last successful
        // read.
        last_read_tick_ = t;
        return true;
    }
    const uint32_t error = lib_.last_error();
    lib_.reset(device_);
    // Incomplete means nothing arrived, which is tolerated until strictly more than kSilenceMs has
    // passed since the last data.
    if (error == vexa::usb::kErrorIoIncomplete) {
        if (vexa::ticks_between(last_read_tick_, t) > kSilenceMs) {
            handshaken_ = false;  // the panel is gone: no QUIT
            Close();
            return false;
        }
        return true;
    }
    // Any other error reopens the read pipe, and a reopen that fails closes the link. Only
    // kErrorIoPending counts as success.
    CloseReadPipe();
    OpenReadPipe();
    if (read_pipe_ == -1) {
        handshaken_ = false;
        Close();
    }
    return error == vexa::usb::kErrorIoPending;
}

int UsbLink::Command(std::string_view text, std::string* reply)
{
    Commands commands(*this);
    // A fresh Commands adapter is built for each command and bound to this link.
    return linkrelay::Command(commands, clock_, text, reply);
}

bool UsbLink::Handshake()
{
    // handshaken_ is cleared first, so a failed handshake leaves it false and no QUIT is sent at
    // close.
    handshaken_ = false;
    Commands commands(*this);
    uint32_t version = 0;
    if (!UsbHandshake(commands, clock_, version)) return false;
    version_ = static_cast<int32_t>(version);
    handshaken_ = true;
    return true;
}

}  // namespace linkrelay
