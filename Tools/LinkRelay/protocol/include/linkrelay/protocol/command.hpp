// The text command exchange that opens a link to a panel: CR LF terminated
// commands, replies that start with a three-digit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vexa/bytes.hpp"
#include "vexa/clock.hpp"

namespace linkrelay {

inline constexpr std::string_view kNoop = "NOOP\r\n";
inline constexpr std::string_view kQuit = "QUIT\r\n";
inline constexpr std::string_view kInit = "FTPC 2PRT INIT\r\n";
inline constexpr uint32_t kCommandTimeoutMs = 1000;
inline constexpr std::size_t kReplyArea = 4096;
inline constexpr uint32_t kUnknownVersion = 65536;  // 1.0.0

// The byte link a command exchange runs over: a TCP command connection or
// the USB pipes.
class CommandLink {
public:
    virtual ~CommandLink() = default;
    // Sends every byte, or fails.
    virtual bool Write(vexa::ByteSpan bytes) = 0;
    // Takes what has arrived without waiting; true with count 0 when nothing
    // is there, false when the link failed.
    virtual bool Read(vexa::MutableByteSpan buffer, std::size_t& count) = 0;
    // Whether a read may be attempted now (the TCP link: connected and writable).
    virtual bool CanRead() { return true; }
    // Lets the owning thread's loop run for up to `ms`; returns early on news.
    virtual void Wait(uint32_t ms) = 0;
};

// One read of a reply, judged alone (nothing is kept across reads): of its
// first kReplyArea - 1 bytes, up to the first zero byte, the leading decimal
// number when that text holds CR LF and begins with one; -1 otherwise. The
// reply text goes to `reply` when there is a number.
int JudgeReply(vexa::ByteSpan read, std::string* reply = nullptr);

// Sends `text` (none when empty), then waits up to 1000 ms for a read that
// JudgeReply accepts. Returns the number, or -1. The reply text goes to
// `reply` when given.
int Command(CommandLink& link, const vexa::Clock& clock, std::string_view text, std::string* reply = nullptr);

// major * 65536 + minor * 256 + build.
constexpr uint32_t PackVersion(uint32_t major, uint32_t minor, uint32_t build)
{
    return major * 65536 + minor * 256 + build;
}

// "200 Command OK,Version=Vmm.nn.bb,Port=ppppp": all four numbers needed.
bool ParseEthernetInitAnswer(std::string_view reply, uint32_t& version, uint16_t& port);
// "200 Command OK,Version=Vmm.nn.bb": false when the numbers cannot be read.
bool ParseUsbInitAnswer(std::string_view reply, uint32_t& version);

struct HandshakeResult {
    uint32_t version = 0;
    uint16_t data_port = 0;
};

// The Ethernet exchange as steps, for a caller that does its own waiting:
// greeting 220, NOOP 200, INIT 200 with version and port. The caller sends
// command() as a step begins (nothing for the greeting), gives the step's
// reply to OnReply (-1 when none came within 1000 ms) and goes on until the
// step is done or failed.
class EthernetDialog {
public:
    enum class Step : uint8_t { greeting, noop, init, done, failed };

    Step step() const { return step_; }
    bool finished() const { return step_ == Step::done || step_ == Step::failed; }
    std::string_view command() const;
    // Moves on by the reply's code; returns the new step.
    Step OnReply(int code, std::string_view reply);
    const HandshakeResult& result() const { return result_; }

private:
    Step step_ = Step::greeting;
    HandshakeResult result_;
};

// The whole dialog over a connected command connection, each reply waited for
// with Command. Closing the connection is the caller's.
bool EthernetExchange(CommandLink& link, const vexa::Clock& clock, HandshakeResult& result);

// NOOP 200, QUIT 200 or 221, INIT 200; the version is 65536 when the answer
// does not carry it.
bool UsbHandshake(CommandLink& link, const vexa::Clock& clock, uint32_t& version);

}  // namespace linkrelay
