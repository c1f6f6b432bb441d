/*
 * Reads panelsim's line-based configuration text. ParseConfig clears the driver list, then cuts
 * the text into lines and each line into words with Words. It passes every non-empty word list to
 * Line, which sets one PanelConfig field per key with a range check, or appends a driver, or
 * appends a node to the last driver. The first bad line stops parsing with an error holding its
 * number, a reason and the line itself, and settings taken from earlier lines stay in the config.
 * DefaultConfig builds the layout used without a file, and ConfigHelp describes the format.
 */
#include "config.hpp"

#include <charconv>

#include "vexa/format.hpp"
#include "vexa/text.hpp"

namespace panelsim {
namespace {

// Splits a line into words; a word in double quotes may hold spaces.
bool Words(std::string_view line, std::vector<std::string>& words)
{
    // '#' and '"' are only special where a word starts: "a#b" stays one word, and `"ab"cd` gives
    // the two words "ab" and "cd".
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        if (line[i] == '#') break;
        if (line[i] == '"') {
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos) return false;
            words.emplace_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
        words.emplace_back(line.substr(i, end - i));
        i = end;
    }
    return true;
}

// The whole string must be decimal digits whose value is at most `max`. "65536" against 65535,
// "12x", "-1" and "" all fail. The caller picks a `max` that fits T, so the cast keeps the value.
template <typename T>
bool Number(const std::string& s, T& out, uint64_t max)
{
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || v > max) return false;
    out = static_cast<T>(v);
    return true;
}

// Valid only with 1 to 255 UTF-16 units after conversion.
bool Name(const std::string& s, std::u16string& out)
{
    out = vexa::u16(s);
    return !out.empty() && out.size() <= 255;
}

bool Version(const std::string& s, uint8_t (&v)[3])
{
    std::size_t a = s.find('.');
    std::size_t b = a == std::string::npos ? a : s.find('.', a + 1);
    if (b == std::string::npos) return false;
    return Number(s.substr(0, a), v[0], 99) && Number(s.substr(a + 1, b - a - 1), v[1], 99) &&
           Number(s.substr(b + 1), v[2], 99);
}

// An unknown name fails, and the reason then stays "bad value".
bool Fault(const std::string& s, Faults& f)
{
    if (s == "no-connect-answer") f.no_connect_answer = true;
    else if (s == "no-disconnect-answer") f.no_disconnect_answer = true;
    else if (s == "init-without-port") f.init_without_port = true;
    else if (s == "split-greeting") f.split_greeting = true;
    else if (s == "no-greeting") f.no_greeting = true;
    else if (s == "usb-silent") f.usb_silent = true;
    else if (s == "usb-drop") f.usb_drop = true;
    else return false;
    return true;
}

// Takes the words node ID NAME [BACKEND...]. Three words, or a fourth word "echo", keep the
// default backend. tcp needs exactly one HOST:PORT, and serial needs a path with an optional baud
// of up to 4000000.
bool Node(const std::vector<std::string>& w, NodeConfig& n)
{
    if (w.size() < 3 || !Number(w[1], n.id, 255) || !Name(w[2], n.name)) return false;
    if (w.size() == 3 || (w.size() == 4 && w[3] == "echo")) return true;
    if (w[3] == "tcp" && w.size() == 5) {
        n.backend = BackendKind::tcp;
        return vexa::net::parse_endpoint(w[4], n.tcp_peer);
    }
    if (w[3] == "serial" && (w.size() == 5 || w.size() == 6)) {
        n.backend = BackendKind::serial;
        n.device = w[4];
        return w.size() == 5 || Number(w[5], n.baud, 4000000);
    }
    return false;
}

// `one` requires exactly one value, so a missing or extra word fails the same way as an
// out-of-range value, with the reason "bad value".
bool Line(const std::vector<std::string>& w, PanelConfig& c, std::string& why)
{
    const std::string& key = w[0];
    const bool one = w.size() == 2;
    if (key == "version") return one && Version(w[1], c.version);
    if (key == "command-port") return one && Number(w[1], c.command_port, 65535);
    if (key == "data-port") return one && Number(w[1], c.data_port, 65535);
    if (key == "discovery-port") return one && Number(w[1], c.discovery_port, 65535);
    if (key == "poll-ms") return one && Number(w[1], c.poll_ms, 3600000);
    if (key == "answer-delay-ms") return one && Number(w[1], c.answer_delay_ms, 600000);
    if (key == "reply-delay-ms") return one && Number(w[1], c.reply_delay_ms, 600000);
    if (key == "split-gap-ms") return one && Number(w[1], c.split_gap_ms, 60000);
    if (key == "quit-code") return one && Number(w[1], c.quit_code, 999);
    if (key == "fault") return one && Fault(w[1], c.faults);
    if (key == "driver") {
        DriverConfig d;
        if (w.size() != 3 || !Number(w[1], d.id, 255) || !Name(w[2], d.name)) return false;
        for (const auto& other : c.drivers)
            if (other.id == d.id) return why = "driver id used twice", false;
        // Driver ids are unique across the file and capped at 255 entries.
        if (c.drivers.size() >= 255) return why = "too many drivers", false;
        c.drivers.push_back(std::move(d));
        return true;
    }
    if (key == "node") {
        // Nodes attach to the most recently declared driver, so a node line before any driver has
        // nowhere to go.
        if (c.drivers.empty()) return why = "node before any driver", false;
        NodeConfig n;
        if (!Node(w, n)) return false;
        auto& nodes = c.drivers.back().nodes;
        // Node ids only need to be unique within their own driver.
        for (const auto& other : nodes)
            if (other.id == n.id) return why = "node id used twice", false;
        if (nodes.size() >= 255) return why = "too many nodes", false;
        nodes.push_back(std::move(n));
        return true;
    }
    why = "unknown key";
    return false;
}

}  // namespace

// Matches the help text's closing paragraph: driver 1 "PLC1" with echo nodes 1 and 2, and every
// other field at its declared default.
PanelConfig DefaultConfig()
{
    PanelConfig c;
    DriverConfig d{1, u"PLC1", {}};
    for (const uint8_t id : {uint8_t{1}, uint8_t{2}}) {
        NodeConfig n;
        n.id = id;
        n.name = id == 1 ? u"Node1" : u"Node2";
        d.nodes.push_back(std::move(n));
    }
    c.drivers.push_back(std::move(d));
    return c;
}

bool ParseConfig(std::string_view text, PanelConfig& config, std::string& error)
{
    // Only the drivers are cleared, because a file lists every driver itself; other fields keep
    // whatever `config` already held unless a line sets them.
    config.drivers.clear();
    int line_no = 0;
    while (!text.empty()) {
        ++line_no;
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // A last line without a newline is still parsed, and a trailing newline ends the loop
        // without adding an empty line.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        std::vector<std::string> words;
        if (!Words(line, words)) {
            error = vexa::format("line %d: unterminated quote", line_no);
            return false;
        }
        if (words.empty()) continue;
        // Line overwrites this only for failures that carry their own reason.
        std::string why = "bad value";
        if (!Line(words, config, why)) {
            error = vexa::format("line %d: %s: %s", line_no, why.c_str(), std::string(line).c_str());
            return false;
        }
    }
    return true;
}

std::string_view ConfigHelp()
{
    return R"(Configuration file (UTF-8, one setting a line, '#' starts a comment,
a "double-quoted" word may hold spaces):

  version MAJOR.MINOR.BUILD    firmware version in the INIT answer (default 1.0.0)
  command-port N               TCP port of the command exchange (default 21)
  data-port N                  UDP pass-through port (default 0: any free port)
  discovery-port N             UDP port answering find requests (default 8000)
  poll-ms N                    poll every N ms each relay that holds a node,
                               and the USB host while its exchange runs
                               (default 1000; 0 never)
  answer-delay-ms N            delay the answers to I, N, C and D by N ms
  reply-delay-ms N             delay every command reply by N ms
  quit-code N                  reply code to QUIT (default 221)
  fault NAME                   one of:
      no-connect-answer        take C but never answer c
      no-disconnect-answer     take D but never answer d
      init-without-port        INIT answer without the Port field
      split-greeting           send the greeting in two pieces
      no-greeting              send no greeting on the command connection
      usb-silent               USB: fall silent at the first envelope
      usb-drop                 USB: drop the connection at the first envelope
  split-gap-ms N               time between the two pieces (default 200)
  driver ID NAME               a pass-through driver (ID 0-255)
  node ID NAME [BACKEND]       a node of the last driver; BACKEND is
      echo                     (default) sends back what it gets
      tcp HOST:PORT            relays to a TCP peer, connected on C
      serial PATH [BAUD]       relays to a serial device, opened on C

Without --config the panel has driver 1 "PLC1" with node 1 "Node1" and
node 2 "Node2", both echoes. A config file lists every driver itself.
)";
}

}  // namespace panelsim
