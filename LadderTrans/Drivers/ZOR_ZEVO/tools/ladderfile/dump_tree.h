// A whole dump tree as the load reads it: its files, what the load's walks
// would find wrong with them, and the items a user thinks of (programs,
// tables, registers, definitions, D registers, other files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "ZOR_ZEVO_LDT_BLOCK.h"

namespace ladderfile {

struct TreeFile {
    std::string rel;  // below the tree, "PRG/TDEF/$PCDEF"
    std::vector<uint8_t> data;
    bool reached = false;  // a walk took it
};

// Every file below a folder, looked up by relative path ignoring ASCII case
// (dump trees come from case-blind file systems).
class TreeFiles {
public:
    // False, saying why, when the folder cannot be read.
    bool Read(const std::filesystem::path& dir, std::string& error);
    void Add(std::string rel, std::vector<uint8_t> data);
    TreeFile* Find(const std::string& rel);
    const std::map<std::string, TreeFile>& All() const { return files_; }

private:
    std::map<std::string, TreeFile> files_;  // by upper-cased relative path
};

struct Problem {
    std::string rel;
    std::string why;
};

enum class ItemForm : uint8_t {
    Files,      // compared byte by byte, file by file
    Registers,  // 16-bit values by address
    Table,      // cells by row and column
};

struct TreeItem {
    std::string kind;  // "definition", "drawing", "function", "register", "table", "file", ...
    std::string name;
    ItemForm form = ItemForm::Files;
    // Files: the files holding the item ("bin" ones compared by part).
    struct Part {
        std::string rel;
        std::span<const uint8_t> bytes;
        bool bin = false;
    };
    std::vector<Part> parts;
    // Registers: the values, and how an address is named.
    std::span<const uint8_t> values;
    char regLetter = 'M';
    bool hexAddress = false;
    std::string owner;  // D registers: their drawing or function
    // Table: shape, column sizes and data.
    zevo::TableShape shape;
    std::vector<uint32_t> colSizes;
    std::string note;  // why it is only compared as files
};

struct TreeReport {
    std::vector<Problem> problems;  // the tree would not load cleanly
    std::vector<Problem> notes;     // worth saying, no obstacle to a load
    std::vector<TreeItem> items;
};

// Walks the tree as the load does. `files` must outlive the report (items
// point into it).
TreeReport WalkTree(TreeFiles& files);

}  // namespace ladderfile
