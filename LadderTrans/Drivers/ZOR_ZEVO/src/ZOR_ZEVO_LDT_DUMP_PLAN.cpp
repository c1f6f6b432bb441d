/*
 * Turns the byte layouts of the controller's map files and replies into values and names for the
 * dump's walks. Each reader checks that an entry is long enough before it takes a field, and
 * returns false or an empty view instead of reading past the bytes. Text fields stop at their
 * first zero byte and come back as views into the entry, so they last only as long as those bytes.
 * Names are formed with snprintf into nine-byte buffers and refused when they would be cut short.
 */
#include "ZOR_ZEVO_LDT_DUMP_PLAN.h"

#include <cstdio>
#include <cstring>

#include "ZOR_ZEVO_LDT_FILE.h"
#include "ZOR_ZEVO_LDT_PACKET.h"
#include "ZOR_ZEVO_LDT_SEQUENCE.h"

namespace zevo {

namespace {

// Made in this order, each below the chosen folder; "PRG/DWGH" comes before its child
// "PRG/DWGH/MOTION".
constexpr const char* kFolderTree[] = {
    "CMT/CCREG",    "CMT/CDWGA",   "CMT/CDWGB",       "CMT/CDWGH",    "CMT/CDWGI",   "CMT/CDWGL",   "CMT/CDWGM",
    "CMT/CDWGS",    "CMT/CFUNC",   "CMT/CIREG",       "CMT/CMREG",    "CMT/COREG",   "CMT/CSCAD",   "CMT/CSREG",
    "CMT/CTEMP",    "CMT/CTITLE",  "PRG/CFUNC",       "PRG/CTASK",    "PRG/CTBDATA", "PRG/DEFTBL",  "PRG/DWGA",
    "PRG/DWGB",     "PRG/DWGH",    "PRG/DWGH/MOTION", "PRG/DWGI",     "PRG/DWGL",    "PRG/DWGM",    "PRG/DWGS",
    "PRG/FUNCTION", "PRG/IOMAP",   "PRG/RXDATA",      "PRG/TBLDATA",  "PRG/TDEF",
};

// An item is these fixed bytes, then a length byte, then that many more bytes: a length byte of 5
// makes the item 16 + 1 + 5 = 22 bytes (see LdtItemAt).
constexpr std::size_t kSvbItemFixed = 16;  // the length byte follows
// Index of the item's type byte inside its fixed bytes; NextSvbParamItem looks for type 2.
constexpr std::size_t kSvbItemType = 11;

template <std::size_t N, class... Args>
bool format_name(char (&out)[N], const char* pattern, Args... args)
{
    // snprintf returns the length the whole text would have had, so n < N means nothing was cut:
    // slot 3 and sub-module 1 give "$ESLT031", 8 characters in 9 bytes, while slot 100 would need
    // 9 and is refused. The n > 0 test also refuses an encoding error.
    const int n = std::snprintf(out, N, pattern, args...);
    return n > 0 && static_cast<std::size_t>(n) < N;
}

uint32_t le32(std::span<const uint8_t> b, std::size_t off)
{
    return vexa::get_le32(std::as_bytes(b), off);
}

}  // namespace

std::span<const char* const> DumpFolderTree()
{
    return kFolderTree;
}

std::string_view EntryText(std::span<const uint8_t> entry, std::size_t offset, std::size_t width)
{
    // Written as a subtraction so that a large offset cannot overflow offset + width.
    if (offset > entry.size() || entry.size() - offset < width) return {};
    const auto* text = reinterpret_cast<const char*>(entry.data() + offset);  // NOLINT: text bytes
    std::size_t n = 0;
    while (n < width && text[n] != '\0') ++n;
    return {text, n};
}

bool IsEmptySlot(std::span<const uint8_t> slot)
{
    const std::string_view name = EntryText(slot, 32, 16);
    return name == "UNDEFINED" || name == "RESERVED";
}

bool IsSvbModule(std::span<const uint8_t> subModule)
{
    return EntryText(subModule, 32, 16).starts_with("SVB");
}

bool NextSvbParamItem(std::span<uint8_t> items, uint32_t count, uint32_t from, uint32_t& position)
{
    std::size_t offset = 0;
    // Items differ in length, so every search starts at the first item and only skips those before
    // `from`; a truncated item ends the search with false.
    for (uint32_t i = 0; i < count; ++i) {
        const std::span<uint8_t> item = LdtItemAt(items, offset, kSvbItemFixed);
        if (item.empty()) return false;
        if (i >= from && item[kSvbItemType] == 2) {
            position = i;
            return true;
        }
        offset += item.size();
    }
    return false;
}

bool ReadProgramEntry(std::span<const uint8_t> entry, ProgramEntry& out)
{
    // The name fills bytes 0-7 and the local register count is a little-endian 16-bit value at
    // bytes 16-17.
    if (entry.size() < 18) return false;
    out.name = EntryText(entry, 0, 8);
    out.localRegs = vexa::get_le16(std::as_bytes(entry), 16);
    return true;
}

bool ReadTableInfo(std::span<const uint8_t> entry, TableInfo& out)
{
    // Name at bytes 2-9, rows at 10 and columns at 14 as 32-bit little-endian values, the column
    // flag at 18 and the table size at 20-23.
    if (entry.size() < 24) return false;
    out.name = EntryText(entry, 2, 8);
    out.rows = le32(entry, 10);
    out.cols = le32(entry, 14);
    out.columnFlag = entry[18];
    out.size = le32(entry, 20);
    return true;
}

bool ReadBinPartHead(vexa::ByteSpan buffer, BinPartHead& out)
{
    const vexa::ByteSpan head = ReplyData(buffer, 0);
    // The part head is 32 bytes; whatever follows it in the reply is the first of the part's data.
    if (head.size() < 32) return false;
    out.blocks = static_cast<uint8_t>(head[1]);
    out.parts = static_cast<uint8_t>(head[18]);
    out.size = vexa::get_le32(head, 22);
    out.data = head.subspan(32);
    return true;
}

bool CopyName(std::string_view name, char (&out)[9])
{
    // Emptied first, so a name that does not fit leaves no half name; nine bytes hold at most 8
    // characters and the terminator.
    out[0] = '\0';
    if (name.size() >= sizeof out) return false;
    std::memcpy(out, name.data(), name.size());
    out[name.size()] = '\0';
    return true;
}

bool IsPlainName(std::string_view name)
{
    return name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

bool EsltName(uint32_t slot, uint8_t subModule, char (&out)[9])
{
    return format_name(out, "$ESLT%02u%01u", slot, unsigned{subModule});
}

bool SvpName(uint8_t module, uint32_t item, char (&out)[9])
{
    return format_name(out, "$SVP%02u%02u", unsigned{module}, item);
}

bool TraceName(uint32_t number, char (&out)[9])
{
    return format_name(out, "$TRACE%02u", number);
}

DrawingKind DrawingKindOf(char letter)
{
    // The drawing steps' rows hold them; a map's name ends in its letter.
    DrawingKind k{};
    // Every row is checked, so a later matching row overwrites an earlier one; with no match, k
    // stays value-initialized, with empty texts and a zero length.
    for (const TransferStep& row : kTransferSteps) {
        const std::string_view map = row.name;
        if (row.what != StepWhat::Drawings || map.empty() || map.back() != letter)
            continue;
        std::snprintf(k.folder, sizeof k.folder, "%s", row.folder);
        std::snprintf(k.map, sizeof k.map, "%s", row.name);
        k.entryLength = row.entry;
        k.localRegs = row.localRegs;
    }
    return k;
}

}  // namespace zevo
