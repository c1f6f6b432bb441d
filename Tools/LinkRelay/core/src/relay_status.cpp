/*
 * Turns per-row relay counters from the service into three forms: a tab-separated line per row
 * under a fixed header, a JSON document, and the state and traffic cells with a tooltip for the
 * live status columns. kFields fixes the column order shared by the header, the line writer, the
 * parser and the JSON keys. parse_status_line reads back what status_line writes, with "-" for a
 * missing age.
 */
#include "linkrelay/relay_status.hpp"

#include <array>
#include <charconv>
#include <cstdio>

namespace linkrelay {
namespace {

constexpr std::array<const char*, 17> kFields = {
    "state",           "row",           "com",     "panel",   "driver",  "node",
    "bytes_to_panel",  "bytes_to_port", "frames_to_panel", "frames_from_panel", "dropped", "backlog",
    "relinks",         "ms_since_to_panel", "ms_since_to_port", "ms_since_poll", "lost_to_panel"};

std::string clean(std::string s)
{
    // Tabs and line breaks become spaces, so a name cannot add fields or lines to a status line.
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

std::string age_text(const std::optional<uint32_t>& ms, const char* never)
{
    return ms ? std::to_string(*ms) : std::string(never);
}

template <typename T>
bool number(std::string_view s, T& out)
{
    // The whole text must be a number: "12x" and an empty field both fail.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool age(std::string_view s, std::optional<uint32_t>& out)
{
    // "-" reads back as an empty age, the form status_line writes for it.
    if (s == "-") {
        out.reset();
        return true;
    }
    uint32_t v = 0;
    if (!number(s, v)) return false;
    out = v;
    return true;
}

std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Replaces each "%s" of `pattern` by the next of `values`.
std::string fill(const std::string& pattern, const std::vector<std::string>& values)
{
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A "%s" left over once values run out stays in the text. For example, "a %s b %s" with
        // one value "x" gives "a x b %s".
        if (pattern.compare(i, 2, "%s") == 0 && next < values.size()) {
            out += values[next++];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace

const char* link_state_name(LinkState state)
{
    switch (state) {
    case LinkState::online: return "online";
    case LinkState::linking: return "linking";
    case LinkState::offline: break;
    }
    // Any value not listed also reads as offline.
    return "offline";
}

std::vector<StatusRow> status_rows(const SettingsList& settings, const RelayService& service)
{
    std::vector<StatusRow> rows;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const RelaySetting& s = settings[i];
        // The row index is the setting's position in the list. Counts are looked up by link kind
        // and COM number.
        rows.push_back({i, s.com, s.panel_text, s.driver_name, s.node_name,
                        service.counts(static_cast<uint8_t>(s.link_kind), s.com)});
    }
    return rows;
}

std::string status_header()
{
    std::string out;
    // Fields are joined with tabs and have no trailing tab.
    for (const char* f : kFields) out += (out.empty() ? "" : "\t") + std::string(f);
    return out;
}

std::string status_line(const StatusRow& r)
{
    const RelayCounts& c = r.counts;
    std::string out = std::string(link_state_name(c.state)) + '\t' + std::to_string(r.row) + "\tCOM" +
                      std::to_string(r.com) + '\t' + clean(r.panel) + '\t' + clean(r.driver) + '\t' + clean(r.node);
    // backlog and relinks are widened so the list holds one type. The order here must match
    // kFields.
    for (uint64_t v : {c.bytes_to_panel, c.bytes_to_port, c.frames_to_panel, c.frames_from_panel, c.dropped,
                       uint64_t{c.backlog}, uint64_t{c.relinks}})
        out += '\t' + std::to_string(v);
    for (const auto& a : {c.since_to_panel_ms, c.since_to_port_ms, c.since_poll_ms}) out += '\t' + age_text(a, "-");
    return out + '\t' + std::to_string(c.lost_to_panel);
}

std::optional<StatusRow> parse_status_line(std::string_view line)
{
    std::vector<std::string_view> f;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        // An empty line gives one empty field, and a trailing tab gives an empty last field;
        // either makes the line fail.
        f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    // The third field must start with "COM", and the number after it is parsed as the port.
    if (f.size() != kFields.size() || f[2].substr(0, 3) != "COM") return std::nullopt;
    StatusRow r;
    RelayCounts& c = r.counts;
    if (f[0] == "online")
        c.state = LinkState::online;
    else if (f[0] == "linking")
        c.state = LinkState::linking;
    else if (f[0] != "offline")
        return std::nullopt;
    r.panel = f[3];
    r.driver = f[4];
    r.node = f[5];
    const bool ok = number(f[1], r.row) && number(f[2].substr(3), r.com) && number(f[6], c.bytes_to_panel) &&
                    number(f[7], c.bytes_to_port) && number(f[8], c.frames_to_panel) &&
                    number(f[9], c.frames_from_panel) && number(f[10], c.dropped) && number(f[11], c.backlog) &&
                    number(f[12], c.relinks) && age(f[13], c.since_to_panel_ms) && age(f[14], c.since_to_port_ms) &&
                    age(f[15], c.since_poll_ms) && number(f[16], c.lost_to_panel);
    if (!ok) return std::nullopt;
    return r;
}

std::string status_json(const std::vector<StatusRow>& rows)
{
    std::string out = "{\"rows\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const StatusRow& r = rows[i];
        const RelayCounts& c = r.counts;
        // Missing ages become JSON null, and values follow kFields order as keys. No rows give
        // {"rows":[]}.
        const std::array<std::string, kFields.size()> values = {
            json_string(link_state_name(c.state)), std::to_string(r.row), json_string("COM" + std::to_string(r.com)),
            json_string(r.panel), json_string(r.driver), json_string(r.node), std::to_string(c.bytes_to_panel),
            std::to_string(c.bytes_to_port), std::to_string(c.frames_to_panel), std::to_string(c.frames_from_panel),
            std::to_string(c.dropped), std::to_string(c.backlog), std::to_string(c.relinks),
            age_text(c.since_to_panel_ms, "null"), age_text(c.since_to_port_ms, "null"),
            age_text(c.since_poll_ms, "null"), std::to_string(c.lost_to_panel)};
        out += i == 0 ? "{" : ",{";
        for (std::size_t k = 0; k < values.size(); ++k)
            out += (k == 0 ? "\"" : ",\"") + std::string(kFields[k]) + "\":" + values[k];
        out += "}";
    }
    return out + "]}";
}

namespace {

std::string state_text(const Texts& texts, LinkState state)
{
    switch (state) {
    case LinkState::online: return texts.get(TXT_STATE_ONLINE);
    case LinkState::linking: return texts.get(TXT_STATE_LINKING);
    case LinkState::offline: break;
    }
    return texts.get(TXT_STATE_OFFLINE);
}

std::string status_tooltip(const Texts& texts, const RelayCounts& c)
{
    const std::string never = texts.get(TXT_NEVER);
    // A missing age shows the "never" text; others show seconds with one decimal, for example 1500
    // ms gives "1.5 s".
    auto ago = [&](const std::optional<uint32_t>& ms) {
        if (!ms) return never;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f s", *ms / 1000.0);
        return std::string(buf);
    };
    return fill(texts.get(TXT_STATUS_TIP),
                {std::to_string(c.frames_to_panel), std::to_string(c.frames_from_panel), std::to_string(c.dropped),
                 std::to_string(c.backlog), std::to_string(c.relinks), ago(c.since_to_panel_ms),
                 ago(c.since_to_port_ms), ago(c.since_poll_ms), std::to_string(c.lost_to_panel)});
}

}  // namespace

std::vector<ListColumn> LiveStatus::columns() const
{
    return {{texts_.get(TXT_COL_STATE), 90}, {texts_.get(TXT_COL_TRAFFIC), 130}};
}

std::vector<LiveStatus::Cells> LiveStatus::rows(const SettingsList& settings) const
{
    std::vector<Cells> out;
    for (const StatusRow& r : status_rows(settings, service_)) {
        const RelayCounts& c = r.counts;
        // The traffic cell shows bytes to the panel, then bytes to the port, separated by " / ".
        out.push_back({state_text(texts_, c.state), std::to_string(c.bytes_to_panel) + " / " + std::to_string(c.bytes_to_port),
                       status_tooltip(texts_, c)});
    }
    return out;
}

}  // namespace linkrelay
