// What the dump reads out of the controller's map files, and the names and
// folders it forms from them: pure functions over the maps' bytes, so the
// walks can be tested and checked without a screen or a controller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vexa/bytes.hpp"

namespace zevo {

// Records the dump walks, with their entry layouts.
enum : uint16_t {
    kRecProgramMap = 0x1040,  // "$PROMAP%c", "$FUNCMAP": 16 bytes, then entries
    kRecTableMap = 0x1048,    // "$HTBLMAP"
    kRecColumns = 0x104A,     // a table's ".TDF"
    kRecTableData = 0x104B,   // a table's ".TDT"
    kRecSlots = 0x1084,       // "$SLOTCFG"
    kRecSubModules = 0x1085,  // "$SLOTCFG", sub-id = slot index
    kRecCTableMap = 0x10D0,   // "$CTBLMAP"
    kRecSvbItems = 0x10D9,    // "$ESLT"
    kRecCTaskMap = 0x1113,    // "$CTSKMAP"
    kRecCFuncMap = 0x1114,    // "$CFNCMAP"
};
inline constexpr std::size_t kProgramMapHead = 16;
inline constexpr std::size_t kProgramEntry = 96;
inline constexpr std::size_t kMotionEntry = 112;
inline constexpr std::size_t kSlotEntry = 96;
inline constexpr std::size_t kTableEntry = 64;
inline constexpr std::size_t kCTableEntry = 80;
inline constexpr std::size_t kCProgramEntry = 96;

// The folders made below the chosen folder before anything is read. Every
// controller model has the same tree.
std::span<const char* const> DumpFolderTree();

// A fixed-width text field of an entry, up to its first zero byte; empty
// when the field does not lie inside the entry.
std::string_view EntryText(std::span<const uint8_t> entry, std::size_t offset, std::size_t width);

// One entry after another of a record's payload: `skip` leading bytes, then
// entries of `length` bytes; only whole entries are handed out.
class MapWalk {
public:
    MapWalk() = default;
    MapWalk(std::span<const uint8_t> payload, std::size_t skip, std::size_t length)
        : payload_(payload), skip_(skip), at_(skip), length_(length)
    {
    }
    bool HasEntry() const { return length_ > 0 && at_ <= payload_.size() && payload_.size() - at_ >= length_; }
    // The entry at the cursor (empty when none is whole) and its position.
    std::span<const uint8_t> Entry() const { return HasEntry() ? payload_.subspan(at_, length_) : decltype(payload_){}; }
    std::size_t Position() const { return length_ ? (at_ - skip_) / length_ : 0; }
    void Advance() { at_ += length_; }

private:
    std::span<const uint8_t> payload_;
    std::size_t skip_ = 0;
    std::size_t at_ = 0;
    std::size_t length_ = 0;
};

// Slot entries: a slot without a module is "UNDEFINED" or "RESERVED".
bool IsEmptySlot(std::span<const uint8_t> slot);
// Sub-module entries: an "SVB" module may have parameter files.
bool IsSvbModule(std::span<const uint8_t> subModule);
// The next item of type 2 (one with a "$SVP" parameter file) at or after
// position `from` of an item list; false when there is none before the list
// (`count` items) or the payload ends.
bool NextSvbParamItem(std::span<uint8_t> items, uint32_t count, uint32_t from, uint32_t& position);

// Program map entry: name and count of local D registers.
struct ProgramEntry {
    std::string_view name;
    uint16_t localRegs = 0;
};
bool ReadProgramEntry(std::span<const uint8_t> entry, ProgramEntry& out);

struct TableInfo {
    std::string_view name;
    uint32_t rows = 0;
    uint32_t cols = 0;
    uint8_t columnFlag = 0;  // 0: columns of one size, else from the ".TDF" column list
    uint32_t size = 0;       // bytes of the whole table
};
bool ReadTableInfo(std::span<const uint8_t> entry, TableInfo& out);

// The first reply of a bin file part: blocks still to come, parts after
// this one, the part's size and the data it carries.
struct BinPartHead {
    uint8_t blocks = 0;
    uint8_t parts = 0;
    uint32_t size = 0;
    vexa::ByteSpan data;
};
bool ReadBinPartHead(vexa::ByteSpan buffer, BinPartHead& out);

// An entry's name as the terminated text a request is built from; false
// when it is longer than 8 characters.
bool CopyName(std::string_view name, char (&out)[9]);
// Item names and the folders built from them come from the controller's maps
// or the tree's: a ".." or a separator of their own would lead out of the
// chosen folder.
bool IsPlainName(std::string_view name);

// Names of the items the walks form; false when the name would not fit the
// 8 characters a request carries.
bool EsltName(uint32_t slot, uint8_t subModule, char (&out)[9]);
bool SvpName(uint8_t module, uint32_t item, char (&out)[9]);
bool TraceName(uint32_t number, char (&out)[9]);

// The drawing steps: folder, map name and entry length of a drawing letter
// (T: the motion programs), as the step table has them; empty for a letter
// without a step.
struct DrawingKind {
    char folder[20];
    char map[9];
    std::size_t entryLength;
    bool localRegs;  // motion programs have none
};
DrawingKind DrawingKindOf(char letter);

}  // namespace zevo
