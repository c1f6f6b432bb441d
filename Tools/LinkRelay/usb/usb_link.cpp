#include "usb_link.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace linkrelay {

namespace {

constexpr char kEnvelopeTag[] = "FTPC 2PRT CMND\r\n";
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeadSize = 20;
constexpr uint32_t kCommandWaitMs = 1000;
constexpr std::size_t kReplyArea = 4096;

// A reply line is judged alone: it must hold CR LF and start with a number.
int ReplyCode(const char* text)
{
    if (std::strstr(text, "\r\n") == nullptr) return -1;
    if (text[0] < '0' || text[0] > '9') return -1;
    int code = 0;
    for (const char* p = text; *p >= '0' && *p <= '9' && code < 100000; ++p) code = code * 10 + (*p - '0');
    return code;
}

}  // namespace

UsbLink::UsbLink(vexa::usb::UsbLibrary& lib, const vexa::Clock& clock, std::function<void()> pump)
    : lib_(lib), clock_(clock), pump_(std::move(pump))
{
}

UsbLink::~UsbLink() { Close(); }

uint32_t UsbLink::Now() const { return clock_.now_ms(); }

void UsbLink::ResetBuffers()
{
    envelope_length_ = 0;
    received_ = 0;
    last_send_tick_ = 0;
}

bool UsbLink::Open()
{
    if (IsOpen()) return true;
    device_ = lib_.open_device();
    if (device_ == -1) return false;
    lib_.setup(device_, 10000, 100);
    write_pipe_ = lib_.open_pipe(device_, 1);
    read_pipe_ = lib_.open_pipe(device_, 0);
    if (write_pipe_ != -1 && read_pipe_ != -1) {
        last_read_tick_ = Now();
        if (Handshake()) {
            ResetBuffers();
            return true;
        }
    }
    Close();
    return false;
}

void UsbLink::Close()
{
    if (device_ == -1) return;
    if (handshaken_) {
        Command("QUIT\r\n");  // its code is of no interest
        handshaken_ = false;
        last_read_tick_ = 0;
        if (device_ == -1) return;  // the QUIT itself failed and closed the link
    } else {
        last_read_tick_ = std::max<uint32_t>(Now(), 1);
    }
    lib_.reset(device_);
    if (write_pipe_ != -1) lib_.close_handle(write_pipe_);
    if (read_pipe_ != -1) lib_.close_handle(read_pipe_);
    write_pipe_ = read_pipe_ = -1;
    lib_.close_device(device_);
    ResetBuffers();
    device_ = -1;
    version_ = -1;
}

bool UsbLink::QueueFrame(vexa::ByteSpan frame, bool send_now)
{
    if (!IsOpen() || frame.size() > kEnvelopeMax - kHeadSize) return false;
    if (envelope_length_ + frame.size() > kEnvelopeMax && !Flush()) return false;
    if (envelope_length_ == 0) {
        std::memcpy(envelope_.data(), kEnvelopeTag, kTagSize);
        vexa::store_le16(envelope_, 16, 0);
        vexa::store_le16(envelope_, 18, 0);
        envelope_length_ = kHeadSize;
    }
    std::copy(frame.begin(), frame.end(), envelope_.begin() + static_cast<std::ptrdiff_t>(envelope_length_));
    envelope_length_ += frame.size();
    uint16_t frames = 0;
    vexa::load_le16(envelope_, 18, frames);
    vexa::store_le16(envelope_, 16, static_cast<uint16_t>(envelope_length_ - 18));
    vexa::store_le16(envelope_, 18, static_cast<uint16_t>(frames + 1));
    if (send_now || envelope_length_ == kEnvelopeMax) return Flush();
    return true;
}

bool UsbLink::Flush()
{
    if (!IsOpen()) return false;
    if (envelope_length_ == 0) return true;
    if (last_send_tick_ != 0) {
        while (!vexa::ticks_elapsed(last_send_tick_, Now(), kSpacingMs)) pump_();
    }
    const std::size_t length = envelope_length_;
    uint32_t written = 0;
    if (!WriteRaw(vexa::ByteSpan(envelope_).first(length), written)) return false;
    const uint32_t now = Now();
    last_send_tick_ = now == 0 ? 0xFFFFFFFFu : now;
    envelope_length_ = 0;
    return written == length;
}

bool UsbLink::WriteRaw(vexa::ByteSpan bytes, uint32_t& written)
{
    written = 0;
    if (!IsOpen()) return false;
    if (lib_.write(write_pipe_, bytes, written) != 0) {
        lib_.reset(device_);
        handshaken_ = false;
        Close();
        return false;
    }
    return true;
}

bool UsbLink::Read(vexa::MutableByteSpan into, uint32_t& count)
{
    count = 0;
    if (!IsOpen()) return false;
    if (received_ < into.size() && !Refill()) return false;
    if (received_ == 0) return true;
    const std::size_t n = std::min(into.size(), received_);
    std::copy_n(received_bytes_.begin(), n, into.begin());
    std::copy(received_bytes_.begin() + static_cast<std::ptrdiff_t>(n),
              received_bytes_.begin() + static_cast<std::ptrdiff_t>(received_), received_bytes_.begin());
    received_ -= n;
    count = static_cast<uint32_t>(n);
    return true;
}

bool UsbLink::Refill()
{
    const uint32_t t = Now();
    uint32_t got = 0;
    auto free_space = vexa::MutableByteSpan(received_bytes_).subspan(received_);
    if (lib_.read(read_pipe_, free_space, got) == 0) {
        received_ += std::min<std::size_t>(got, free_space.size());
        last_read_tick_ = t;
        return true;
    }
    const uint32_t error = lib_.last_error();
    lib_.reset(device_);
    if (error == vexa::usb::kErrorIoIncomplete) {
        if (vexa::ticks_between(last_read_tick_, t) > kSilenceMs) {
            handshaken_ = false;  // the panel is gone: no QUIT
            Close();
            return false;
        }
        return true;
    }
    lib_.close_handle(read_pipe_);
    read_pipe_ = lib_.open_pipe(device_, 0);
    if (read_pipe_ == -1) {
        handshaken_ = false;
        Close();
    }
    return error == vexa::usb::kErrorIoPending;
}

int UsbLink::Command(const char* text, std::span<char> reply)
{
    if (text != nullptr) {
        const std::size_t length = std::strlen(text);
        uint32_t written = 0;
        if (!WriteRaw(vexa::as_bytes(std::string_view(text, length)), written) || written != length) return -1;
    }
    std::array<char, kReplyArea + 1> area{};
    const uint32_t start = Now();
    while (IsOpen() && !vexa::ticks_elapsed(start, Now(), kCommandWaitMs)) {
        uint32_t got = 0;
        if (!Read(std::as_writable_bytes(std::span(area.data(), kReplyArea)), got)) return -1;
        if (got == 0) {
            pump_();
            continue;
        }
        area[got] = '\0';  // each read replaces the previous one
        const int code = ReplyCode(area.data());
        if (code < 0) continue;
        if (!reply.empty()) {
            const std::size_t n = std::min<std::size_t>(got, reply.size() - 1);
            std::memcpy(reply.data(), area.data(), n);
            reply[n] = '\0';
        }
        return code;
    }
    return -1;
}

bool UsbLink::Handshake()
{
    handshaken_ = false;
    if (Command("NOOP\r\n") != 200) return false;
    const int quit = Command("QUIT\r\n");
    if (quit != 200 && quit != 221) return false;
    std::array<char, kReplyArea> reply{};
    if (Command("FTPC 2PRT INIT\r\n", reply) != 200) return false;
    int major = 0, minor = 0, build = 0;
    if (std::sscanf(reply.data(), "200 Command OK,Version=V%d.%d.%d", &major, &minor, &build) == 3)
        version_ = major * 65536 + minor * 256 + build;
    else
        version_ = 65536;
    handshaken_ = true;
    return true;
}

}  // namespace linkrelay
