/*
 * Rebuilds, from the items stored in the image, the map files that list the items of a type, plus
 * two index files derived from other files. Writes mark maps stale through bits of image.stale,
 * one per entry of kMaps and two more for the module definition and the function index. DeriveMaps
 * rebuilds the flagged files, or all of them, and clears the bits. A rebuilt map keeps its head
 * and its order, appends new items in write order and takes the newest item stamp. EmbedMapEntries
 * works the other way, copying a map's entry into each listed item that lacks its own record.
 */
#include "derive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ldt.h"

using vexa::ByteSpan;
using vexa::Bytes;

namespace plcsim {
namespace {

// One map and the items it lists.
struct MapSpec {
    // The map's path; its last component is the name it is stored under.
    const char* rel;
    // The type shared by the map and its items; record is the record id that both carry.
    uint8_t type;
    uint16_t record;
    std::size_t head;     // bytes before the first entry
    std::size_t entry;    // bytes of one entry
    std::size_t nameAt;   // where an entry holds its item's name
    const char* items;    // the folder its items lie in
};

// Each entry's index is its stale bit, so kFunctionMap must stay the index of the $FUNCMAP entry.
constexpr MapSpec kMaps[] = {
    {"PRG/DWGA/$PROMAPA", 1, 0x1040, 16, 96, 0, "PRG/DWGA/"},
    {"PRG/DWGB/$PROMAPB", 1, 0x1040, 16, 96, 0, "PRG/DWGB/"},
    {"PRG/DWGH/$PROMAPH", 1, 0x1040, 16, 96, 0, "PRG/DWGH/"},
    {"PRG/DWGI/$PROMAPI", 1, 0x1040, 16, 96, 0, "PRG/DWGI/"},
    {"PRG/DWGL/$PROMAPL", 1, 0x1040, 16, 96, 0, "PRG/DWGL/"},
    {"PRG/DWGM/$PROMAPM", 1, 0x1040, 16, 96, 0, "PRG/DWGM/"},
    {"PRG/DWGS/$PROMAPS", 1, 0x1040, 16, 96, 0, "PRG/DWGS/"},
    {"PRG/DWGH/MOTION/$PROMAPT", 9, 0x1040, 16, 112, 0, "PRG/DWGH/MOTION/"},
    {"PRG/FUNCTION/$FUNCMAP", 2, 0x1040, 16, 96, 0, "PRG/FUNCTION/"},
    {"PRG/TBLDATA/$HTBLMAP", 6, 0x1048, 0, 64, 2, "PRG/TBLDATA/"},
    {"PRG/CTASK/$CTSKMAP", 15, 0x1113, 0, 96, 56, "PRG/CTASK/"},
    {"PRG/CFUNC/$CFNCMAP", 15, 0x1114, 0, 96, 56, "PRG/CFUNC/"},
    {"PRG/CTBDATA/$CTBLMAP", 7, 0x10D0, 0, 80, 0, "PRG/CTBDATA/"},
};
constexpr std::size_t kMapCount = std::size(kMaps);
// The two derived indexes take the bits just above the map bits.
constexpr uint32_t kModuleDefinition = 1u << kMapCount;  // "$MODDEF", from "$SLOTCFG"
constexpr uint32_t kFunctionIndex = 1u << (kMapCount + 1);  // "$SFINDEX", from "$FUNCMAP"
// Every bit from 0 through kMapCount+1, that is 15 bits.
constexpr uint32_t kEverything = (1u << (kMapCount + 2)) - 1;
constexpr std::size_t kFunctionMap = 8;

std::string name_of(const char* rel)
{
    const std::string r = rel;
    // The text after the last slash, or the whole string when there is none.
    return r.substr(r.rfind('/') + 1);
}

std::string text_at(ByteSpan b, std::size_t off, std::size_t width)
{
    std::string out;
    for (std::size_t i = off; i < off + width && i < b.size() && b[i] != std::byte{0}; ++i)
        out += static_cast<char>(b[i]);
    return out;
}

bool is_map_name(const std::string& name)
{
    for (const MapSpec& m : kMaps)
        if (name_of(m.rel) == name) return true;
    return name == "$MODDEF" || name == "$SFINDEX";
}

// The head's date and time as one number, newer is larger.
uint32_t stamp(ByteSpan file)
{
    // The date word at 16 forms the high half and the time word at 18 the low half; files under 20
    // bytes give 0.
    return file.size() < 20 ? 0 : uint32_t{vexa::get_le16(file, 16)} << 16 | vexa::get_le16(file, 18);
}

StoredFile* find(Image& image, uint8_t type, const std::string& name)
{
    auto it = image.sources.find({type, name});
    return it == image.sources.end() ? nullptr : &it->second;
}

// Keeps an existing path; the stamp is split back into date and time words.
void put(Image& image, uint8_t type, const char* rel, const std::vector<Record>& records, uint32_t when)
{
    StoredFile& f = image.sources[{type, name_of(rel)}];
    if (f.rel.empty()) f.rel = rel;
    f.data = ComposeLdt(records, static_cast<uint16_t>(when >> 16), static_cast<uint16_t>(when));
}

void derive_map(Image& image, const MapSpec& m)
{
    const std::string mapName = name_of(m.rel);
    struct Item {
        std::string name;
        ByteSpan entry;
        uint64_t written;
        uint32_t when;
    };
    std::vector<Item> items;
    for (const auto& [key, file] : image.sources) {
        // Skips other types, the map itself and items outside the map's folder.
        if (key.first != m.type || key.second == mapName || !file.rel.starts_with(m.items)) continue;
        // Type 1 items must lie directly in the folder, not in a folder below it.
        if (m.type == 1 && file.rel.find('/', std::strlen(m.items)) != std::string::npos) continue;
        Found own;
        // An item is listed only if its own record is exactly one entry long.
        if (!FindRecord(file.data, m.record, -1, own) || own.payload.size() != m.entry) continue;
        items.push_back({key.second, own.payload, file.written, stamp(file.data)});
    }
    StoredFile* old = find(image, m.type, mapName);
    Found listed;
    // A map counts only if it has the record and at least the head bytes.
    const bool hadMap = old && FindRecord(old->data, m.record, -1, listed) && listed.payload.size() >= m.head;
    if (items.empty()) return;  // nothing to list: a map there stays as it is

    // The map's order first, then items new to it as they were written.
    auto position = [&](const Item& item) {
        if (hadMap)
            for (std::size_t at = m.head, i = 0; at + m.entry <= listed.payload.size(); at += m.entry, ++i)
                if (text_at(listed.payload, at + m.nameAt, 8) == item.name) return i;
        // An item the map does not list gets a position past any real one, so it sorts after every
        // listed item.
        return std::size_t{1} << 30;
    };
    // The sort is stable and ties fall back to write order, so new items follow in the order they
    // were first written.
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        const std::size_t pa = position(a), pb = position(b);
        if (pa != pb) return pa < pb;
        return a.written < b.written;
    });
    Bytes payload;
    // The head is kept from the old map, or zeros when there was none.
    if (hadMap)
        payload.assign(listed.payload.begin(), listed.payload.begin() + static_cast<std::ptrdiff_t>(m.head));
    else
        payload.assign(m.head, std::byte{0});
    uint32_t when = 0;
    for (const Item& item : items) {
        payload.insert(payload.end(), item.entry.begin(), item.entry.end());
        when = std::max(when, item.when);
    }
    // One record whose count is the number of items.
    put(image, m.type, m.rel, {{m.record, 0, static_cast<uint16_t>(items.size()), std::move(payload)}}, when);
}

// Per slot: its module name (16 bytes) and module number, then 15 bytes of 0.
void derive_module_definition(Image& image)
{
    // Reads 96-byte slots from record 0x1084 of $SLOTCFG and writes 32 bytes per slot.
    const StoredFile* cfg = find(image, 4, "$SLOTCFG");
    Found slots;
    if (!cfg || !FindRecord(cfg->data, 0x1084, -1, slots)) return;
    Bytes payload;
    uint16_t count = 0;
    for (std::size_t at = 0; at + 96 <= slots.payload.size(); at += 96, ++count) {
        payload.insert(payload.end(), slots.payload.begin() + static_cast<std::ptrdiff_t>(at + 32),
                       slots.payload.begin() + static_cast<std::ptrdiff_t>(at + 48));
        payload.push_back(slots.payload[at + 2]);
        payload.insert(payload.end(), 15, std::byte{0});
    }
    put(image, 5, "PRG/TDEF/$MODDEF", {{0x1080, 0, count, std::move(payload)}}, stamp(cfg->data));
}

// Per function of the map: its name (8 bytes), its count of local registers, 6 bytes of 0.
void derive_function_index(Image& image)
{
    const StoredFile* map = find(image, 2, "$FUNCMAP");
    Found f;
    if (!map || !FindRecord(map->data, 0x1040, -1, f)) return;
    Bytes payload;
    uint16_t count = 0;
    // Entries follow the map's 16-byte head; each gives 16 bytes: name from bytes 0 to 8, count
    // from 16 to 18, then six zeros.
    for (std::size_t at = 16; at + 96 <= f.payload.size(); at += 96, ++count) {
        payload.insert(payload.end(), f.payload.begin() + static_cast<std::ptrdiff_t>(at),
                       f.payload.begin() + static_cast<std::ptrdiff_t>(at + 8));
        payload.insert(payload.end(), f.payload.begin() + static_cast<std::ptrdiff_t>(at + 16),
                       f.payload.begin() + static_cast<std::ptrdiff_t>(at + 18));
        payload.insert(payload.end(), 6, std::byte{0});
    }
    put(image, 2, "PRG/FUNCTION/$SFINDEX", {{0x1042, 0, count, std::move(payload)}}, stamp(map->data));
}

}  // namespace

void MarkWritten(Image& image, uint8_t type, const std::string& name)
{
    // A map written directly marks nothing stale.
    if (is_map_name(name)) return;  // a map sent as it is stays as it is
    if (type == 4 && name == "$SLOTCFG") image.stale |= kModuleDefinition;
    // Every map that lists this type is flagged.
    for (std::size_t i = 0; i < kMapCount; ++i)
        if (kMaps[i].type == type) image.stale |= 1u << i;
    if (type == 2) image.stale |= kFunctionIndex;
}

void DeriveMaps(Image& image, bool all)
{
    const uint32_t stale = all ? kEverything : image.stale;
    // Cleared before deriving, so bits set while maps are being rebuilt are not lost.
    image.stale = 0;
    for (std::size_t i = 0; i < kMapCount; ++i)
        if (stale & (1u << i)) derive_map(image, kMaps[i]);
    if (stale & kModuleDefinition) derive_module_definition(image);
    // The index follows the function map, derived just before.
    if (stale & (kFunctionIndex | (1u << kFunctionMap))) derive_function_index(image);
}

void EmbedMapEntries(Image& image)
{
    for (const MapSpec& m : kMaps) {
        const StoredFile* map = find(image, m.type, name_of(m.rel));
        Found listed;
        if (!map || !FindRecord(map->data, m.record, -1, listed)) continue;
        for (std::size_t at = m.head; at + m.entry <= listed.payload.size(); at += m.entry) {
            const ByteSpan entry = listed.payload.subspan(at, m.entry);
            StoredFile* item = find(image, m.type, text_at(entry, m.nameAt, 8));
            Found own;
            // Skips items that are missing or already hold the record.
            if (!item || FindRecord(item->data, m.record, -1, own)) continue;
            // The entry goes in as one more record; the head counts it.
            Bytes& d = item->data;
            // The file head holds the record count at 10 and the total size at 12; both are
            // updated after the append.
            const uint16_t records = static_cast<uint16_t>(vexa::get_le16(d, 10) + 1);
            vexa::ByteBuilder r;
            // Record id, 8 zero bytes, a count of 1, the length including the 16-byte record head,
            // then the entry.
            r.le16(m.record).fill(std::byte{0}, 8).le16(1).le32(static_cast<uint32_t>(16 + m.entry)).put(entry);
            d.insert(d.end(), r.bytes().begin(), r.bytes().end());
            vexa::store_le16(d, 10, records);
            vexa::store_le32(d, 12, static_cast<uint32_t>(d.size()));
        }
    }
}

bool TableFromDefinition(ByteSpan tdf, Table& out)
{
    Found own;
    // The definition must hold a 0x1048 record of exactly 64 bytes.
    if (!FindRecord(tdf, 0x1048, -1, own) || own.payload.size() != 64) return false;
    out = TableFromEntry(own.payload, tdf);
    return true;
}

}  // namespace plcsim
