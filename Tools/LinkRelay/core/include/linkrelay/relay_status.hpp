// The rows of the list with their relays' live counters, for `linkrelay
// status` and the window: one tab-separated line per row, or JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linkrelay/main_view.hpp"
#include "linkrelay/relay_counts.hpp"
#include "linkrelay/relay_service.hpp"
#include "linkrelay/relay_types.hpp"
#include "linkrelay/strings.hpp"

namespace linkrelay {

struct StatusRow {
    std::size_t row = 0;
    uint8_t com = 0;
    std::string panel, driver, node;
    RelayCounts counts;
};

std::vector<StatusRow> status_rows(const SettingsList& settings, const RelayService& service);

// The names of a line's fields, tab-separated (the header of `status --watch`).
std::string status_header();
// state, row, COM<n>, panel, driver, node, then the counters ("-" for a time
// that never was); tabs and line breaks in names become spaces.
std::string status_line(const StatusRow& row);
// A line of status_line back; nothing when it is not one.
std::optional<StatusRow> parse_status_line(std::string_view line);
// {"rows":[{...}, ...]} with the header's names as keys (null for never).
std::string status_json(const std::vector<StatusRow>& rows);

// The list's live columns in the window: each row's state, its bytes each
// way, and a tooltip with the rest, refreshed about once a second.
class LiveStatus {
public:
    static constexpr uint32_t kRefreshMs = 1000;

    LiveStatus(const Texts& texts, const RelayService& service) : texts_(texts), service_(service) {}

    struct Cells {
        std::string state, traffic, tooltip;
    };
    std::vector<ListColumn> columns() const;
    std::vector<Cells> rows(const SettingsList& settings) const;

private:
    const Texts& texts_;
    const RelayService& service_;
};

}  // namespace linkrelay
