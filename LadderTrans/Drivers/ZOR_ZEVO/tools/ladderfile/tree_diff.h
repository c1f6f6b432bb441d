// What differs between two dump trees, item by item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dump_tree.h"

namespace ladderfile {

enum class DiffStatus : uint8_t { OnlyA, OnlyB, Changed };

struct DiffEntry {
    DiffStatus status = DiffStatus::Changed;
    std::string kind;  // "register", "table", "drawing", "file", ...
    std::string name;  // "MW00012", "TBLEQ row 3 column 2", "$GA01"
    std::string summary;
};

// Entries ordered by kind, then name.
std::vector<DiffEntry> DiffTrees(const TreeReport& a, const TreeReport& b);

enum class DiffStyle : uint8_t { Text, Brief, Json };
std::string FormatDiff(const std::vector<DiffEntry>& entries, DiffStyle style, std::string_view dirA,
                       std::string_view dirB);

// A JSON string literal, quotes included; bytes that are not printable ASCII
// are written as \u00XX so any name stays valid JSON.
std::string JsonString(std::string_view s);

}  // namespace ladderfile
