// The synthetic controller that tests dump from and load into.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "derive.h"
#include "image.h"
#include "ldt.h"

using vexa::Bytes;

namespace plcsim {
namespace {

// Recognisable bytes: each file and area gets its own sequence.
Bytes pattern(std::size_t n, uint32_t seed)
{
    Bytes out(n);
    // The seed is spread by a multiplier before the linear congruential steps, so neighbouring
    // seeds such as 30 and 31 start far apart. The same n and seed always give the same bytes.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        // Each byte is bits 16 to 23 of the state, because the low bits of this kind of generator
        // repeat with short periods.
        b = std::byte(static_cast<uint8_t>(x >> 16));
    }
    return out;
}

// Copies the characters without a terminator. The buffer must already reach at + s.size(), and the
// bytes after the text keep whatever the buffer held.
void put_text(Bytes& b, std::size_t at, const std::string& s) { std::memcpy(b.data() + at, s.data(), s.size()); }

// A program or definition file of exactly `total` bytes: one record of filler.
Bytes source_file(uint16_t id, std::size_t total, uint32_t seed)
{
    // The filler is total minus 48 bytes, and the rest of the file is what ComposeLdt puts around
    // the one record. So total must be at least 48.
    return ComposeLdt({{id, 0, 0, pattern(total - 48, seed)}});
}

void add(Image& img, const std::string& rel, Bytes data)
{
    // Splits the path at its last slash: "PRG/TBLDATA/TBLEQ.TDF" gives folder "PRG/TBLDATA/"
    // (slash kept) and name "TBLEQ". With no slash, npos + 1 wraps to 0, so the folder is empty
    // and the whole text is the name.
    const auto slash = rel.rfind('/');
    const std::string folder = rel.substr(0, slash + 1);
    std::string name = rel.substr(slash + 1);
    // The name stops at the first dot, so an extension never reaches the key.
    name = name.substr(0, name.find('.'));
    // The key is the type FileTypeOf picks from folder and name, plus the name. Adding the same
    // key again replaces the earlier file.
    img.sources[{FileTypeOf(folder, name), name}] = {rel, std::move(data)};
}

Bytes entries_record_map(const std::vector<std::pair<std::string, uint16_t>>& programs, std::size_t entryLen)
{
    // A 16-byte head, then one entryLen-byte entry per program, with the name at the entry's start
    // and the 16-bit little-endian local register count 16 bytes in. Three programs of 96 bytes
    // give 16 + 288 = 304 bytes.
    Bytes payload(16 + programs.size() * entryLen);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        put_text(payload, 16 + i * entryLen, programs[i].first);
        vexa::store_le16(payload, 16 + i * entryLen + 16, programs[i].second);
    }
    // The record's count field carries the number of entries.
    return ComposeLdt({{0x1040, 0, static_cast<uint16_t>(programs.size()), payload}});
}

void add_d_regs(Image& img, const std::string& name, uint16_t count, bool drawing, uint32_t seed)
{
    // A program without local registers gets no data item at all.
    if (count == 0) return;
    // Two bytes per register.
    Bytes data = pattern(count * 2u, seed);
    DwgCode code{};
    // A drawing whose name DrawingCode rejects is filed by name with the function registers, as
    // every non-drawing is.
    if (drawing && DrawingCode(name, code))
        img.dwgRegs.push_back({code, std::move(data)});
    else
        img.funcRegs.push_back({name, std::move(data)});
}

void add_drawings(Image& img, char letter, const std::vector<std::pair<std::string, uint16_t>>& programs, uint32_t seed)
{
    // Motion programs ('T') differ in three ways: their own folder, 112-byte map entries instead
    // of 96, and no local register data.
    const bool motion = letter == 'T';
    const std::string folder = motion ? "PRG/DWGH/MOTION/" : std::string("PRG/DWG") + letter + "/";
    add(img, folder + "$PROMAP" + letter, entries_record_map(programs, motion ? 112 : 96));
    for (std::size_t i = 0; i < programs.size(); ++i) {
        add(img, folder + programs[i].first,
            source_file(0x1041, 200 + 700 * (i % 40), seed + static_cast<uint32_t>(i)));
        if (!motion) add_d_regs(img, programs[i].first, programs[i].second, true, seed + 50 + static_cast<uint32_t>(i));
    }
}

Bytes slot_entry(const std::string& module, uint8_t moduleNo)
{
    // A 96-byte slot entry holds the module number at byte 2 and the module name from byte 32.
    Bytes e(96);
    e[2] = std::byte{moduleNo};
    put_text(e, 32, module);
    return e;
}

Bytes sub_entry(uint8_t number, uint8_t moduleNo, const std::string& module)
{
    Bytes e(96);
    // Same layout as a slot entry, plus the sub-entry's number at byte 1.
    e[1] = std::byte{number};
    e[2] = std::byte{moduleNo};
    put_text(e, 32, module);
    return e;
}

Bytes svb_items(const std::vector<uint8_t>& types)
{
    Bytes p;
    for (std::size_t i = 0; i < types.size(); ++i) {
        // Item i is 20 + i bytes. Byte 16 holds 3 + i, the length of the name area from byte 17 to
        // the item's end, and byte 11 holds the item's type. With three types the items are 20, 21
        // and 22 bytes.
        Bytes item(17 + 3 + i);  // names of differing length
        item[11] = std::byte{types[i]};
        item[16] = std::byte(static_cast<uint8_t>(3 + i));
        p.insert(p.end(), item.begin(), item.end());
    }
    // One record whose count is the number of items.
    return ComposeLdt({{0x10D9, 0, static_cast<uint16_t>(types.size()), p}});
}

Bytes column_list(const std::vector<uint8_t>& sizes)
{
    Bytes p;
    for (std::size_t c = 0; c < sizes.size(); ++c) {
        // Each column is a 30-byte item: its byte size at 14, the value 4 at 25, which is the
        // length of the name area from byte 26, and there the name "C1", "C2" and so on.
        Bytes item(26 + 4);
        item[14] = std::byte{sizes[c]};
        item[25] = std::byte{4};
        char name[24];
        std::snprintf(name, sizeof name, "C%zu", c + 1);
        // put_text copies only the characters, not the terminator that snprintf added.
        put_text(item, 26, name);
        p.insert(p.end(), item.begin(), item.end());
    }
    return ComposeLdt({{0x104A, 0, static_cast<uint16_t>(sizes.size()), p}});
}

// One table to build: its name, its row and column counts, and either one byte size per column or,
// when colSizes is empty, one size shared by every column.
struct TableSpec {
    std::string name;
    uint32_t rows, cols;
    std::vector<uint8_t> colSizes;  // empty: equal columns of `colSize`
    // Read only when colSizes is empty.
    uint32_t colSize;
};

void add_tables(Image& img, unsigned scale)
{
    // Equal columns; differing columns; a row wider than 1792 bytes of each kind.
    std::vector<TableSpec> specs = {
        {"TBLEQ", 20, 4, {}, 4},
        {"TBLDIF", 10, 3, {2, 4, 10}, 0},
        {"TBLWIDE", 3, 8, {}, 240},
        {"TBLWDIF", 2, 10, {250, 250, 200, 250, 250, 200, 250, 250, 100, 10}, 0},
    };
    // Scale 1 adds no extra tables. Scale 3 adds TBX100 with 100 rows and TBX101 with 101, each
    // with 6 columns of 8 bytes, so 48-byte rows.
    for (unsigned i = 0; i + 1 < scale; ++i) specs.push_back({"TBX" + std::to_string(100 + i), 100 + i, 6, {}, 8});
    // One 64-byte map entry per table.
    Bytes map(64 * specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto& s = specs[i];
        uint32_t row = 0;
        // Row width is the sum of the column sizes, or cols * colSize for equal columns. TBLDIF
        // gives 2 + 4 + 10 = 16, TBLWIDE gives 8 * 240 = 1920, and TBLWDIF gives 2010, so its data
        // is 2 * 2010 = 4020 bytes.
        for (auto c : s.colSizes) row += c;
        if (s.colSizes.empty()) row = s.cols * s.colSize;
        const uint32_t size = row * s.rows;
        const std::size_t at = i * 64;
        // Entry layout: name at 2, rows at 10, columns at 14, a flag at 18 that is 1 only for
        // differing columns, and the data size at 20.
        put_text(map, at + 2, s.name);
        vexa::store_le32(map, at + 10, s.rows);
        vexa::store_le32(map, at + 14, s.cols);
        map[at + 18] = std::byte(static_cast<uint8_t>(s.colSizes.empty() ? 0 : 1));
        vexa::store_le32(map, at + 20, size);
        std::vector<uint8_t> sizes = s.colSizes;
        // Equal columns still get a column list, with colSize repeated once per column. colSize is
        // narrowed to a byte here, so it must stay below 256.
        if (sizes.empty()) sizes.assign(s.cols, static_cast<uint8_t>(s.colSize));
        add(img, "PRG/TBLDATA/" + s.name + ".TDF", column_list(sizes));
        Table t;
        t.rows = s.rows;
        t.cols = s.cols;
        t.size = size;
        t.differing = !s.colSizes.empty();
        // Table data is seeded 700 + i, a range kept apart from the file seeds used here.
        t.data = pattern(size, 700 + static_cast<uint32_t>(i));
        img.tables[s.name] = std::move(t);
    }
    // The map is added after the loop, once every entry has been written.
    add(img, "PRG/TBLDATA/$HTBLMAP", ComposeLdt({{0x1048, 0, static_cast<uint16_t>(specs.size()), map}}));
}

void add_c_programs(Image& img, bool tasks, const std::vector<std::pair<std::string, std::size_t>>& items)
{
    const std::string folder = tasks ? "PRG/CTASK/" : "PRG/CFUNC/";
    // 96-byte map entries, each holding only the program's name, at byte 56.
    Bytes map(96 * items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& [name, binSize] = items[i];
        put_text(map, i * 96 + 56, name);
        // Each program gets a folder of its own holding its configuration file. Tasks and
        // functions use different source ids and extensions.
        add(img, folder + name + "/" + name + (tasks ? ".CTG" : ".CFG"),
            source_file(tasks ? 0x1115 : 0x1116, 300, 900 + static_cast<uint32_t>(i)));
        const uint16_t id = tasks ? 0x1110 : 0x1111;
        // The binary image is stored apart from the sources, under its id and name, at the path
        // BinPathFor gives. Its size comes from the caller, and its seed is 1000 + i for tasks and
        // 1050 + i for functions.
        img.bins[{id, name}] = {BinPathFor(id, name), pattern(binSize, 1000 + static_cast<uint32_t>(i) + (tasks ? 0 : 50))};
    }
    add(img, folder + (tasks ? "$CTSKMAP" : "$CFNCMAP"),
        ComposeLdt({{static_cast<uint16_t>(tasks ? 0x1113 : 0x1114), 0, static_cast<uint16_t>(items.size()), map}}));
}


// A program list with `extra` more entries named by `pattern` from a running
// number, their local register counts spread over 0 to 499.
std::vector<std::pair<std::string, uint16_t>> more(std::vector<std::pair<std::string, uint16_t>> list,
                                                   const char* pattern, unsigned extra)
{
    for (unsigned i = 0; i < extra; ++i) {
        char name[16];
        // The two numbers passed are 2 + i / 99 and 1 + i % 99, so i = 0 gives "FN0201", i = 98
        // gives "FN0299" and i = 99 gives "FN0301". Because the first number starts at 2,
        // generated names stay clear of hand-listed ones such as "$GA01_01".
        std::snprintf(name, sizeof name, pattern, 2 + i / 99, 1 + i % 99);
        // Register counts step by 37 modulo 500: 0, 37, 74, and so on. At i = 14 the count is 518
        // % 500 = 18.
        list.emplace_back(name, static_cast<uint16_t>((i * 37) % 500));
    }
    return list;
}

}  // namespace

Image MakeImage(const std::string& model, unsigned scale)
{
    Image img;
    // Scale 0 is treated as 1, the smallest image.
    if (scale == 0) scale = 1;
    // Each generated program list grows by 8 per scale step above 1, so scale 3 adds 16 to each.
    const unsigned extra = 8 * (scale - 1);
    // Scales a count but caps it: with scale 20, 2000 becomes 40000 and is capped to 30000. The
    // cap comes before the narrowing to 16 bits, so the stored value is never cut short.
    auto scaled = [&](unsigned base, unsigned cap) { return static_cast<uint16_t>(std::min(base * scale, cap)); };

    // Definitions. Register counts: S 64, I 1000 + 2000, O 100 + 300, M 2000, C 100.
    Bytes pcdef = pattern(1024, 1);
    // Clears the head that holds the register counts, so fields not set below read as zero rather
    // than pattern bytes.
    std::memset(pcdef.data(), 0, 0xB0);
    vexa::store_le16(pcdef, 0x80, 64);
    vexa::store_le16(pcdef, 0x82, 1000);
    vexa::store_le16(pcdef, 0xA7, scaled(2000, 30000));
    vexa::store_le16(pcdef, 0x84, 100);
    vexa::store_le16(pcdef, 0xAB, scaled(300, 30000));
    vexa::store_le16(pcdef, 0x86, scaled(2000, 32768));
    vexa::store_le16(pcdef, 0x8A, 0);
    vexa::store_le16(pcdef, 0x8E, scaled(100, 16384));
    // One record with a zero item count.
    add(img, "PRG/TDEF/$PCDEF", ComposeLdt({{0x1000, 0, 0, pcdef}}));

    // One user: name "USER01", password "PASS01", each byte of the text complemented.
    Bytes users(48);
    const std::string user = "USER01", pass = "PASS01";
    // The name goes from byte 0 and the password from byte 16 of the 48-byte record.
    for (std::size_t i = 0; i < user.size(); ++i) users[i] = std::byte(static_cast<uint8_t>(~user[i]));
    for (std::size_t i = 0; i < pass.size(); ++i) users[16 + i] = std::byte(static_cast<uint8_t>(~pass[i]));
    add(img, "PRG/TDEF/$USERMNG", ComposeLdt({{0x1030, 0, 1, users}}));
    add(img, "PRG/DEFTBL/$SYSDEF", source_file(0x1010, 1792, 3));   // exactly one block
    add(img, "PRG/DEFTBL/$SCAN_TB", source_file(0x1011, 1793, 4));  // one byte into a second block
    add(img, "PRG/DEFTBL/$APINFO", source_file(0x1012, 300, 5));
    add(img, "PRG/DEFTBL/$TRACE01", source_file(0x1013, 400, 6));
    add(img, "PRG/DEFTBL/$TRACE03", source_file(0x1013, 400, 7));  // 02 and 04 absent
    add(img, "PRG/DWGH/MOTION/$GRPDEF", source_file(0x1020, 600, 8));

    // Modules: slots with UNDEFINED and RESERVED entries, SVB modules with and
    // without parameter files.
    Bytes slots;
    // Five 96-byte slot entries go into one record of count 5, with UNDEFINED and RESERVED at
    // positions 1 and 3.
    for (const auto& e : {slot_entry("CPU-03", 1), slot_entry("UNDEFINED", 0), slot_entry("SVB-01", 2),
                          slot_entry("RESERVED", 0), slot_entry("LIO-01", 4)})
        slots.insert(slots.end(), e.begin(), e.end());
    Bytes sub0 = sub_entry(1, 1, "CPU");
    Bytes sub0b = sub_entry(2, 1, "SVB");
    sub0.insert(sub0.end(), sub0b.begin(), sub0b.end());
    // The second field of the sub-entry records, 0, 2 and 4, matches the positions of CPU-03,
    // SVB-01 and LIO-01 among the slots. The first of these records holds two sub-entries, so its
    // count is 2, and the empty slots get none.
    add(img, "PRG/IOMAP/$SLOTCFG",
        ComposeLdt({{0x1084, 0, 5, slots},
                    {0x1085, 0, 2, sub0},
                    {0x1085, 2, 1, sub_entry(1, 2, "SVB-01")},
                    {0x1085, 4, 1, sub_entry(1, 4, "LIO-01")}}));
    add(img, "PRG/IOMAP/$ESLT001", source_file(0x10D8, 200, 10));
    add(img, "PRG/IOMAP/$ESLT002", svb_items({1, 2, 2}));  // parameter files 2 and 3
    add(img, "PRG/IOMAP/$SVP0102", source_file(0x10DA, 250, 11));
    add(img, "PRG/IOMAP/$SVP0103", source_file(0x10DA, 260, 12));
    add(img, "PRG/IOMAP/$ESLT021", svb_items({1, 3}));  // SVB without parameter files
    add(img, "PRG/IOMAP/$ESLT041", source_file(0x10D8, 220, 13));

    // C tasks and C functions whose images span several parts.
    add_c_programs(img, true, {{"CTASK1", 2 * 131056 + 100}, {"CTASK2", 1000}});
    // The function's size is one byte past 131056, and the first task's size is twice 131056 plus
    // 100.
    add_c_programs(img, false, {{"CFUNC1", 131057}});

    add_tables(img, scale);

    // Functions: one with local registers, one without.
    add(img, "PRG/FUNCTION/$FINDEX_", source_file(0x1043, 100, 21));
    const auto functions = more({{"FUNC01", 10}, {"FUNC02", 0}}, "FN%02u%02u", extra);
    add(img, "PRG/FUNCTION/$FUNCMAP", entries_record_map(functions, 96));
    add(img, "PRG/FUNCTION/FUNC01", source_file(0x1041, 5000, 22));  // three blocks
    add(img, "PRG/FUNCTION/FUNC02", source_file(0x1041, 300, 23));
    add_d_regs(img, "FUNC01", 10, false, 24);
    for (std::size_t i = 2; i < functions.size(); ++i) {
        const auto n = static_cast<uint32_t>(i);
        add(img, "PRG/FUNCTION/" + functions[i].first, source_file(0x1041, 300 + 500 * (i % 20), 100 + n));
        add_d_regs(img, functions[i].first, functions[i].second, false, 300 + n);
    }

    // Drawings of each letter, with and without local registers; motion programs.
    add_drawings(img, 'A', more({{"$GA", 5}, {"$GA01", 0}, {"$GA01_01", 400}}, "$GA%02u_%02u", extra), 30);
    add_drawings(img, 'H', more({{"$GH", 3}, {"$GH01", 0}}, "$GH%02u_%02u", extra), 40);
    add_drawings(img, 'I', more({{"$GI", 0}, {"$GI01", 4}}, "$GI%02u_%02u", extra), 50);
    add_drawings(img, 'L', more({{"$GL01", 2}, {"$GL02", 0}}, "$GL%02u_%02u", extra), 60);
    add_drawings(img, 'T', {{"MPM001", 7}, {"MPM002", 0}}, 70);

    // C tables.
    Bytes ctbl(80 * 2);
    put_text(ctbl, 0, "CTBL1");
    put_text(ctbl, 80, "CTBL2");
    add(img, "PRG/CTBDATA/$CTBLMAP", ComposeLdt({{0x10D0, 0, 2, ctbl}}));
    add(img, "PRG/CTBDATA/CTBL1.CTF", source_file(0x10D1, 700, 80));
    add(img, "PRG/CTBDATA/CTBL2.CTF", source_file(0x10D1, 900, 81));

    // Every item carries its map entry; "$MODDEF" and "$SFINDEX" are the
    // controller's own, as it derives them again after a load.
    EmbedMapEntries(img);

    // Heads dated 2 March 2009, 12:00:00, as a controller would have left them.
    for (auto& [key, file] : img.sources) {
        // Every source gets the same two 16-bit head fields at bytes 16 and 18. The first packs 2,
        // 3 and 29 at bits 0, 5 and 9, and the second holds 12 at bit 11. Only sources present at
        // this point are stamped.
        vexa::store_le16(file.data, 16, static_cast<uint16_t>(2 | (3 << 5) | (29 << 9)));
        vexa::store_le16(file.data, 18, static_cast<uint16_t>(12 << 11));
    }
    DeriveMaps(img, true);

    std::string error;
    RefreshFromPcdef(img, error);
    SetModel(img, model);
    uint32_t seed = 500;
    // Each register in each bank gets the low 16 bits of a running product. The first is 500 *
    // 7919 = 3959500, stored as 3959500 mod 65536 = 27340.
    for (auto& regs : img.regs)
        for (auto& r : regs) r = static_cast<uint16_t>(seed++ * 7919u);
    if (img.regs[0].size() > 40) img.regs[0][40] = 0x0002;  // RUN
    // Keep the table shapes that go with the map; their data is set above.
    auto tables = img.tables;
    RefreshTables(img);
    for (auto& [name, t] : img.tables)
        if (auto it = tables.find(name); it != tables.end() && it->second.size == t.size) t.data = it->second.data;
    return img;
}

}  // namespace plcsim
