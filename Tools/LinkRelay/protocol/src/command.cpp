/*
 * Runs the text exchange that opens a link. JudgeReply judges a single read for a leading number
 * and a CR LF, and Command sends a command and polls the link until such a read comes or 1000 ms
 * pass. The INIT parsers read the version and port after a fixed prefix. EthernetDialog steps
 * through greeting, NOOP and INIT by reply codes, EthernetExchange drives it with Command, and
 * UsbHandshake sends NOOP, QUIT and INIT in a row.
 */
#include "linkrelay/protocol/command.hpp"

#include <algorithm>
#include <array>

namespace linkrelay {
namespace {

constexpr int kNoCode = -1;

// The leading decimal number of a reply, or -1.
int LeadingNumber(std::string_view s)
{
    if (s.empty() || s[0] < '0' || s[0] > '9') return kNoCode;
    int value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        // Checked before the next digit is added, so at most nine digits pass and the value stays
        // within int: once it is 999999999, any tenth digit gives -1.
        if (value > 99999999) return kNoCode;  // no code is that long
        value = value * 10 + (c - '0');
    }
    return value;
}

// Reads 1 to `max_digits` decimal digits at `pos`.
bool Digits(std::string_view s, std::size_t& pos, std::size_t max_digits, uint32_t& value)
{
    value = 0;
    std::size_t n = 0;
    // Stops after max_digits even when more digits follow, so "V123." read with two leaves the 3
    // for the next literal, which then fails.
    while (pos < s.size() && n < max_digits && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + static_cast<uint32_t>(s[pos] - '0');
        ++pos;
        ++n;
    }
    return n > 0;
}

bool Literal(std::string_view s, std::size_t& pos, std::string_view lit)
{
    if (s.substr(pos, lit.size()) != lit) return false;
    pos += lit.size();
    return true;
}

bool ParseVersion(std::string_view s, std::size_t& pos, uint32_t& version)
{
    uint32_t major = 0, minor = 0, build = 0;
    // The answer must start with this exact text, code 200 included, and each part may have one or
    // two digits. "V1.2.3" and "V01.02.03" both give 1*65536 + 2*256 + 3 = 66051.
    if (!Literal(s, pos, "200 Command OK,Version=V") || !Digits(s, pos, 2, major) || !Literal(s, pos, ".") ||
        !Digits(s, pos, 2, minor) || !Literal(s, pos, ".") || !Digits(s, pos, 2, build))
        return false;
    version = PackVersion(major, minor, build);
    return true;
}

}  // namespace

int JudgeReply(vexa::ByteSpan read, std::string* reply)
{
    // One byte of the area is kept free, as the reply is handled as a terminated string.
    read = read.first(std::min(read.size(), kReplyArea - 1));
    std::string_view got = vexa::as_chars(read);
    // Text after a zero byte is ignored, so a CR LF behind it does not count; with no zero byte,
    // find gives npos and the whole text stays.
    got = got.substr(0, got.find('\0'));
    const int code = LeadingNumber(got);
    // The CR LF may sit anywhere in the text, not only at its end.
    if (got.find("\r\n") == std::string_view::npos || code < 0) return kNoCode;
    if (reply) reply->assign(got);
    return code;
}

int Command(CommandLink& link, const vexa::Clock& clock, std::string_view text, std::string* reply)
{
    if (!text.empty() && !link.Write(vexa::as_bytes(text))) return kNoCode;
    std::array<std::byte, kReplyArea> area{};
    const uint32_t start = clock.now_ms();
    for (;;) {
        if (link.CanRead()) {
            std::size_t count = 0;
            // Each read is judged on its own, so a reply split across two reads is never joined.
            if (!link.Read(vexa::MutableByteSpan(area).first(kReplyArea - 1), count)) return kNoCode;
            const int code = JudgeReply(vexa::ByteSpan(area).first(std::min(count, kReplyArea - 1)), reply);
            if (code >= 0) return code;
        }
        const uint32_t spent = vexa::ticks_between(start, clock.now_ms());
        if (spent >= kCommandTimeoutMs) return kNoCode;
        // Waits in steps of at most 10 ms and never past the deadline: 995 ms spent gives a 5 ms
        // wait.
        link.Wait(std::min<uint32_t>(kCommandTimeoutMs - spent, 10));
    }
}

bool ParseEthernetInitAnswer(std::string_view reply, uint32_t& version, uint16_t& port)
{
    std::size_t pos = 0;
    uint32_t v = 0, p = 0;
    if (!ParseVersion(reply, pos, v) || !Literal(reply, pos, ",Port=") || !Digits(reply, pos, 5, p) || p > 0xFFFF)
        return false;
    version = v;
    port = static_cast<uint16_t>(p);
    return true;
}

bool ParseUsbInitAnswer(std::string_view reply, uint32_t& version)
{
    std::size_t pos = 0;
    return ParseVersion(reply, pos, version);
}

std::string_view EthernetDialog::command() const
{
    switch (step_) {
    case Step::noop: return kNoop;
    case Step::init: return kInit;
    default: return {};
    }
}

EthernetDialog::Step EthernetDialog::OnReply(int code, std::string_view reply)
{
    switch (step_) {
    case Step::greeting: step_ = code == 220 ? Step::noop : Step::failed; break;
    case Step::noop: step_ = code == 200 ? Step::init : Step::failed; break;
    case Step::init:
        // The version and port reach result_ only when the whole answer parses.
        step_ = code == 200 && ParseEthernetInitAnswer(reply, result_.version, result_.data_port) ? Step::done
                                                                                               : Step::failed;
        break;
    default: break;
    }
    return step_;
}

bool EthernetExchange(CommandLink& link, const vexa::Clock& clock, HandshakeResult& result)
{
    EthernetDialog dialog;
    std::string reply;
    while (!dialog.finished()) {
        // The greeting step sends nothing. When Command gives -1, reply keeps an earlier text, but
        // OnReply reads it only on code 200 at INIT, when Command has just set it.
        const int code = Command(link, clock, dialog.command(), &reply);
        dialog.OnReply(code, reply);
    }
    if (dialog.step() != EthernetDialog::Step::done) return false;
    result = dialog.result();
    return true;
}

bool UsbHandshake(CommandLink& link, const vexa::Clock& clock, uint32_t& version)
{
    if (Command(link, clock, kNoop) != 200) return false;
    const int quit = Command(link, clock, kQuit);
    if (quit != 200 && quit != 221) return false;
    std::string reply;
    if (Command(link, clock, kInit, &reply) != 200) return false;
    // An INIT 200 whose version cannot be read still succeeds, with version 1.0.0.
    if (!ParseUsbInitAnswer(reply, version)) version = kUnknownVersion;
    return true;
}

}  // namespace linkrelay
