/*
 * Implements the command exchange of CommandSession. Start returns the greeting as chosen by the
 * faults: nothing, the whole text, or its first two bytes followed by the rest `split_gap_ms`
 * later. Receive gathers bytes into `line_` across calls, and each CR LF completes a line that
 * Reply answers, due at now plus `reply_delay_ms`. A line that grows past kMaxLine bytes without a
 * CR LF sets `broken_` and stops all further processing.
 */
#include "command_session.hpp"

#include "vexa/format.hpp"

namespace panelsim {
namespace {

// Worked: a 513th byte that does not complete CR LF breaks the session, while one that does still
// gets its reply.
constexpr std::size_t kMaxLine = 512;
constexpr std::string_view kGreeting = "220 Vexa panel ready\r\n";

}  // namespace

CommandSession::CommandSession(const PanelConfig& config, uint16_t data_port, bool with_port)
    : config_(config), data_port_(data_port), with_port_(with_port)
{
}

std::vector<OutPiece> CommandSession::Start(uint32_t now)
{
    if (config_.faults.no_greeting) return {};
    if (config_.faults.split_greeting)
        return {{now, std::string(kGreeting.substr(0, 2))},
                {now + config_.split_gap_ms, std::string(kGreeting.substr(2))}};
    return {{now, std::string(kGreeting)}};
}

std::vector<OutPiece> CommandSession::Receive(std::string_view bytes, uint32_t now)
{
    std::vector<OutPiece> out;
    for (char c : bytes) {
        // Once broken, the rest of this input and of every later call is dropped.
        if (broken_) break;
        line_.push_back(c);
        if (line_.size() >= 2 && line_.ends_with("\r\n")) {
            // All replies completed by one call share the same due time.
            out.push_back({now + config_.reply_delay_ms, Reply(std::string_view(line_).substr(0, line_.size() - 2))});
            line_.clear();
        } else if (line_.size() > kMaxLine) {
            broken_ = true;
        }
    }
    return out;
}

std::string CommandSession::Reply(std::string_view line)
{
    if (line == "NOOP") return "200 Command OK\r\n";
    if (line == "QUIT") {
        initialised_ = false;
        // The code is padded to three digits, so 221 gives "221 Goodbye".
        return vexa::format("%03d Goodbye\r\n", config_.quit_code);
    }
    if (line == "FTPC 2PRT INIT") {
        initialised_ = true;
        const uint8_t* v = config_.version;
        // Each field takes two digits and the port takes five: version 1.0.0 with data port 8021
        // gives "V01.00.00,Port=08021".
        std::string reply = vexa::format("200 Command OK,Version=V%02d.%02d.%02d", v[0], v[1], v[2]);
        if (with_port_ && !config_.faults.init_without_port) reply += vexa::format(",Port=%05d", data_port_);
        return reply + "\r\n";
    }
    return "500 Command not understood\r\n";
}

}  // namespace panelsim
