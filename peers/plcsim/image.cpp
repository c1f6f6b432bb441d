/*
 * Loads a controller memory from a folder tree under PRG and writes it back. During the walk each
 * regular file is sorted by folder and extension into register files, table data, C task and
 * function bins, or source files keyed by file-type code and name. After the walk, the counts in
 * "$PCDEF" size the register areas, which the RXDATA files then fill. "$DREG" supplies the local
 * registers, and the table map with the ".TDF" files gives each table its shape before its ".TDT"
 * data is copied in. Saving reverses this: sources and bins are written as held, while tables,
 * register areas and local registers are composed again as ladder data files.
 */
#include "image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ldt.h"

namespace fs = std::filesystem;
using vexa::ByteSpan;
using vexa::Bytes;

namespace plcsim {
namespace {

// Upper-cases byte by byte, going through unsigned char so that bytes above 127 never reach
// toupper as negative values.
std::string upper(std::string s)
{
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// rfind starting at position 0 can only match there, so this is a prefix test; an empty prefix
// always matches.
bool starts(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Reads at most width bytes from off and stops early at the first zero byte or at the end of the
// span. A zero-padded fixed-width field therefore yields only its text, and an off past the end
// yields an empty string.
std::string text_at(ByteSpan b, std::size_t off, std::size_t width)
{
    std::string out;
    for (std::size_t i = off; i < off + width && i < b.size() && b[i] != std::byte{0}; ++i)
        out += static_cast<char>(b[i]);
    return out;
}

uint16_t le16(ByteSpan b, std::size_t off) { return vexa::get_le16(b, off); }
uint32_t le32(ByteSpan b, std::size_t off) { return vexa::get_le32(b, off); }

// Reads the whole file. It returns false only when the file cannot be opened or the stream went
// bad, so an empty file gives empty bytes and true; memcpy is skipped then because an empty vector
// may have no data pointer.
bool read_file(const fs::path& p, Bytes& out)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::vector<char> c{std::istreambuf_iterator<char>(in), {}};
    out.resize(c.size());
    if (!c.empty()) std::memcpy(out.data(), c.data(), c.size());
    return !in.bad();
}

// Creates the parent folders first and ignores their error code; if that step fails, the open or
// write below fails too and becomes the one error reported.
bool write_file(const fs::path& p, ByteSpan data, std::string& error)
{
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) {
        error = "cannot write " + p.string();
        return false;
    }
    return true;
}

// Register kinds that have a file in PRG/RXDATA, with the file's name; kinds 4 to 6 have none
// here, so their areas are neither loaded from nor saved to files.
constexpr std::array<std::pair<uint8_t, const char*>, 5> kRegFiles = {
    {{0, "$SREG"}, {1, "$IREG"}, {2, "$OREG"}, {3, "$MREG"}, {7, "$CREG"}}};

// Record id that holds a register file's words; any kind not listed, which here means kind 7, uses
// 1037H.
uint16_t reg_record_id(uint8_t kind)
{
    switch (kind) {
    case 0: return 0x1038;
    case 1: return 0x1039;
    case 2: return 0x103A;
    case 3: return 0x103B;
    default: return 0x1037;
    }
}

// Little-endian words, at most count of them and never past the end of the vector.
Bytes regs_bytes(const std::vector<uint16_t>& regs, std::size_t count)
{
    vexa::ByteBuilder b;
    for (std::size_t i = 0; i < count && i < regs.size(); ++i) b.le16(regs[i]);
    return b.take();
}

// Reads two records. 103CH lists drawing registers: a 16-byte head of counters, then 12-byte
// entries with the code in bytes 0 to 2, the offset at 4 and the length at 8. 103DH lists function
// registers in 16-byte entries: an 8-byte name, the offset at 8 and the length at 12. Each offset
// is relative to the payload and points at an 8-byte name that comes before the data.
void load_dreg(Image& image, ByteSpan file)
{
    Found f;
    if (FindRecord(file, 0x103C, -1, f)) {
        for (uint16_t i = 0; i < f.count; ++i) {
            const std::size_t at = 16 + std::size_t{i} * 12;
            if (f.payload.size() < at + 12) break;
            const uint32_t off = le32(f.payload, at + 4);
            const uint16_t len = le16(f.payload, at + 8);
            // A len below 8 would wrap len - 8, and the difference form keeps off + len from
            // overflowing. The first entry that fails either test ends the list, and the entries
            // before it are kept.
            if (len < 8 || off > f.payload.size() || f.payload.size() - off < len) break;
            // The data starts after the 8-byte name, so it is len - 8 bytes long.
            auto data = f.payload.subspan(off + 8, len - 8u);
            image.dwgRegs.push_back({{static_cast<uint8_t>(f.payload[at]), static_cast<uint8_t>(f.payload[at + 1]),
                                      static_cast<uint8_t>(f.payload[at + 2])},
                                     Bytes(data.begin(), data.end())});
        }
    }
    if (FindRecord(file, 0x103D, -1, f)) {
        for (uint16_t i = 0; i < f.count; ++i) {
            const std::size_t at = std::size_t{i} * 16;
            if (f.payload.size() < at + 16) break;
            const uint32_t off = le32(f.payload, at + 8);
            const uint16_t len = le16(f.payload, at + 12);
            if (len < 8 || off > f.payload.size() || f.payload.size() - off < len) break;
            auto data = f.payload.subspan(off + 8, len - 8u);
            image.funcRegs.push_back({text_at(f.payload, at, 8), Bytes(data.begin(), data.end())});
        }
    }
}

// Builds "$DREG" in the layout load_dreg reads. Offsets start right after the entry table: two
// drawings give a first offset of 16 + 2 * 12 = 40, and each entry moves the next offset on by its
// data size plus 8 for the name written before the data.
Bytes compose_dreg(const Image& image)
{
    // Counters: total, then A, I, H, M, L, B, S.
    const char letters[] = "AIHMLBS";
    vexa::ByteBuilder d;
    d.le16(static_cast<uint16_t>(image.dwgRegs.size()));
    for (int i = 0; i < 7; ++i) {
        uint16_t n = 0;
        // Counts the drawings whose first code byte is this letter; a code with any other letter
        // counts only toward the total.
        for (const auto& [code, data] : image.dwgRegs) n = static_cast<uint16_t>(n + (code[0] == letters[i]));
        d.le16(n);
    }
    uint32_t off = static_cast<uint32_t>(16 + 12 * image.dwgRegs.size());
    for (const auto& [code, data] : image.dwgRegs) {
        // The fourth byte and the trailing word are zero, and the length includes the 8-byte name.
        d.u8(code[0]).u8(code[1]).u8(code[2]).u8(0).le32(off).le16(static_cast<uint16_t>(data.size() + 8)).le16(0);
        off += static_cast<uint32_t>(data.size() + 8);
    }
    for (const auto& [code, data] : image.dwgRegs) {
        std::string name = DrawingName(code);
        name.resize(8, '\0');
        d.put(vexa::as_bytes(name)).put(data);
    }
    vexa::ByteBuilder fn;
    // Function blocks start right after their 16-byte entries, because this record has no head of
    // counters.
    off = static_cast<uint32_t>(16 * image.funcRegs.size());
    for (const auto& [name, data] : image.funcRegs) {
        std::string n8 = name;
        n8.resize(8, '\0');
        fn.put(vexa::as_bytes(n8)).le32(off).le16(static_cast<uint16_t>(data.size() + 8)).le16(0);
        off += static_cast<uint32_t>(data.size() + 8);
    }
    for (const auto& [name, data] : image.funcRegs) {
        std::string n8 = name;
        n8.resize(8, '\0');
        fn.put(vexa::as_bytes(n8)).put(data);
    }
    // Both records are written even when empty, in which case they carry a count of zero and no
    // entries.
    return ComposeLdt({{0x103C, 0, static_cast<uint16_t>(image.dwgRegs.size()), d.take()},
                       {0x103D, 0, static_cast<uint16_t>(image.funcRegs.size()), fn.take()}});
}

}  // namespace

// The folder is compared upper-cased, but the name is not. "$GRPDEF" is type 3 in any folder, and
// "$SLOTCFG" is type 4 only in PRG/IOMAP/. A drawing folder is exactly "PRG/DWG" plus one letter
// and a slash, so "PRG/DWGA/" gives 1, while "PRG/DWGH/MOTION/" has already matched as 9. Any
// other folder gives 0.
uint8_t FileTypeOf(const std::string& folderIn, const std::string& name)
{
    const std::string folder = upper(folderIn);
    if (name == "$GRPDEF") return 3;
    if (folder == "PRG/TDEF/") return 5;
    if (folder == "PRG/DEFTBL/") return 3;
    if (folder == "PRG/FUNCTION/") return 2;
    if (folder == "PRG/IOMAP/") return name == "$SLOTCFG" ? 4 : 3;
    if (folder == "PRG/TBLDATA/") return 6;
    if (folder == "PRG/CTBDATA/") return 7;
    if (folder == "PRG/DWGH/MOTION/") return 9;
    if (starts(folder, "PRG/CTASK/") || starts(folder, "PRG/CFUNC/")) return 15;
    if (folder.size() == 9 && starts(folder, "PRG/DWG") && std::isalpha(static_cast<unsigned char>(folder[7])) &&
        folder[8] == '/')
        return 1;
    return 0;
}

std::string SourcePathFor(const Image& image, uint8_t type, const std::string& name, ByteSpan data)
{
    switch (type) {
    case 5: return "PRG/TDEF/" + name;
    case 4: return "PRG/IOMAP/" + name;
    case 3:
        if (name == "$GRPDEF") return "PRG/DWGH/MOTION/" + name;
        if (starts(name, "$ESLT") || starts(name, "$SVP")) return "PRG/IOMAP/" + name;
        return "PRG/DEFTBL/" + name;
    case 2: return "PRG/FUNCTION/" + name;
    // Table data and C table files get their extension, except the maps "$HTBLMAP" and "$CTBLMAP",
    // which are stored without one.
    case 6: return "PRG/TBLDATA/" + name + (name == "$HTBLMAP" ? "" : ".TDF");
    case 7: return "PRG/CTBDATA/" + name + (name == "$CTBLMAP" ? "" : ".CTF");
    case 9: return "PRG/DWGH/MOTION/" + name;
    case 15: {
        if (name == "$CTSKMAP") return "PRG/CTASK/" + name;
        if (name == "$CFNCMAP") return "PRG/CFUNC/" + name;
        // A task when it carries a task map entry or the task map lists it, else a function.
        Found f;
        const std::string task = "PRG/CTASK/" + name + "/" + name + ".CTG";
        if (FindRecord(data, 0x1113, -1, f)) return task;
        if (FindRecord(data, 0x1114, -1, f)) return "PRG/CFUNC/" + name + "/" + name + ".CFG";
        // With no entry inside the file itself, the task map's 96-byte entries are searched for
        // the name at entry offset 56.
        auto map = image.sources.find({15, "$CTSKMAP"});
        if (map != image.sources.end() && FindRecord(map->second.data, 0x1113, -1, f))
            for (std::size_t at = 0; at + 96 <= f.payload.size(); at += 96)
                if (text_at(f.payload, at + 56, 8) == name) return task;
        return "PRG/CFUNC/" + name + "/" + name + ".CFG";
    }
    case 1:
        // A program map "$PROMAPx" goes to the drawing folder named by its eighth character, and a
        // drawing "$Gx…" to the folder named by its third character; any other type-1 name lands
        // in PRG/DWGA/.
        if (starts(name, "$PROMAP") && name.size() == 8) return std::string("PRG/DWG") + name[7] + "/" + name;
        if (starts(name, "$G") && name.size() >= 3) return std::string("PRG/DWG") + name[2] + "/" + name;
        return "PRG/DWGA/" + name;
    default: return "PRG/" + name;
    }
}

// 1110H and 1111H are the ids LoadImage gives to ".CTD" and ".CFD" files; any other id is placed
// directly under PRG.
std::string BinPathFor(uint16_t fileId, const std::string& name)
{
    if (fileId == 0x1110) return "PRG/CTASK/" + name + "/" + name + ".CTD";
    if (fileId == 0x1111) return "PRG/CFUNC/" + name + "/" + name + ".CFD";
    return "PRG/" + name + ".BIN";
}

// The third character is the drawing letter, and up to two two-digit numbers after it give main
// and sub, with FFH marking a part that is absent. For example "$GA01_02" gives 'A', 1, 2, "$GH03"
// gives 'H', 3, FFH, and "$GA" gives 'A', FFH, FFH. The same holds for a tail that sscanf cannot
// read.
bool DrawingCode(const std::string& name, DwgCode& code)
{
    if (name.size() < 3 || name[0] != '$' || name[1] != 'G') return false;
    code = {static_cast<uint8_t>(name[2]), 0xFF, 0xFF};
    int main = -1, sub = -1;
    if (name.size() > 3 && std::sscanf(name.c_str() + 3, "%2d_%2d", &main, &sub) >= 1) {
        code[1] = static_cast<uint8_t>(main);
        if (sub >= 0) code[2] = static_cast<uint8_t>(sub);
    }
    return true;
}

// Inverse of DrawingCode: FFH in the second byte drops both numbers, FFH in the third drops only
// the sub number, and each number prints as two digits. The longest possible result, "$G" plus a
// letter plus "255_255", still fits in buf.
std::string DrawingName(const DwgCode& c)
{
    char buf[16];
    if (c[1] == 0xFF)
        std::snprintf(buf, sizeof buf, "$G%c", c[0]);
    else if (c[2] == 0xFF)
        std::snprintf(buf, sizeof buf, "$G%c%02d", c[0], c[1]);
    else
        std::snprintf(buf, sizeof buf, "$G%c%02d_%02d", c[0], c[1], c[2]);
    return buf;
}

bool RefreshFromPcdef(Image& image, std::string& error)
{
    auto it = image.sources.find({5, "$PCDEF"});
    Found f;
    // Record 1000H must be at least ADH bytes long, which covers every count read below; the last
    // of them sits at ABH.
    if (it == image.sources.end() || !FindRecord(it->second.data, 0x1000, -1, f) || f.payload.size() < 0xAD) {
        error = "no usable PRG/TDEF/$PCDEF (record 1000H with the register counts)";
        return false;
    }
    std::copy_n(reinterpret_cast<const uint8_t*>(f.payload.data()), 16, image.plcInfo.begin());
    auto count = [&](std::size_t off) { return static_cast<uint32_t>(le16(f.payload, off)); };
    // Area sizes by kind. Kinds 1 and 2 each add two counts, and the first count is also their
    // boundary; kinds 4 to 6 stay empty. For example, 100 at 82H and 20 at A7H give kind 1 an area
    // of 120 registers with its boundary at 100.
    const std::array<uint32_t, 8> totals = {count(0x80), count(0x82) + count(0xA7), count(0x84) + count(0xAB),
                                            count(0x86), 0, 0, 0, count(0x8E)};
    image.boundary = {};
    image.boundary[1] = count(0x82);
    image.boundary[2] = count(0x84);
    // resize keeps the values already inside the new size and fills added registers with zeros.
    for (std::size_t k = 0; k < totals.size(); ++k) image.regs[k].resize(totals[k], 0);
    return true;
}

// Reads rows at entry offset 10, columns at 14, the differing flag at 18 and the byte size at 20;
// an entry shorter than 64 bytes gives an empty shape. Column sizes are read only for differing
// tables, from 26-byte column records in 104AH. Each record's size is at byte 14, and byte 25
// gives the number of extra bytes that follow it. The walk stops after cols records or at the
// first truncated one.
Table TableFromEntry(ByteSpan entry, ByteSpan tdf)
{
    Table t;
    if (entry.size() < 64) return t;
    t.rows = le32(entry, 10);
    t.cols = le32(entry, 14);
    t.differing = entry[18] != std::byte{0};
    t.size = le32(entry, 20);
    Found cl;
    if (t.differing && FindRecord(tdf, 0x104A, -1, cl)) {
        std::size_t p = 0;
        for (uint32_t c = 0; c < t.cols && cl.payload.size() >= p + 26; ++c) {
            const auto len = static_cast<uint8_t>(cl.payload[p + 25]);
            if (cl.payload.size() < p + 26 + len) break;
            t.colSizes.push_back(static_cast<uint8_t>(cl.payload[p + 14]));
            p += 26 + std::size_t{len};
        }
    }
    return t;
}

bool PutTable(Image& image, const std::string& name, Table t)
{
    // The sizes come from whoever wrote the map or the definition (a client
    // can send new ones): tables beyond this memory are left out rather than
    // allocated.
    constexpr uint64_t kTableMemory = uint64_t{64} << 20;
    // Only the other tables are summed, so a table being replaced is not counted against its own
    // new size. The min keeps the subtraction from wrapping. For example, with 60 MiB already
    // used, a 5 MiB table is refused and any old table of that name is erased.
    uint64_t used = 0;
    for (const auto& [other, table] : image.tables)
        if (other != name) used += table.size;
    if (t.size > kTableMemory - std::min(used, kTableMemory)) {
        std::fprintf(stderr, "plcsim: table %s of %u bytes does not fit the table memory; left out\n", name.c_str(),
                     t.size);
        image.tables.erase(name);
        return false;
    }
    // Data survives only when the byte size is unchanged, even if rows and columns changed; in
    // every other case it starts over as zeros.
    auto old = image.tables.find(name);
    if (old != image.tables.end() && old->second.size == t.size)
        t.data = std::move(old->second.data);
    else
        t.data.assign(t.size, std::byte{0});
    image.tables[name] = std::move(t);
    return true;
}

void RefreshTables(Image& image)
{
    // Rebuilds the tables from the 64-byte entries of record 1048H in "$HTBLMAP", with the name at
    // entry offset 2. Without that map or record, every table is dropped.
    std::map<std::string, Table> old = std::move(image.tables);
    image.tables.clear();
    auto map = image.sources.find({6, "$HTBLMAP"});
    Found f;
    if (map == image.sources.end() || !FindRecord(map->second.data, 0x1048, -1, f)) return;
    for (std::size_t at = 0; at + 64 <= f.payload.size(); at += 64) {
        const std::string name = text_at(f.payload, at + 2, 8);
        auto tdf = image.sources.find({6, name});
        Table t = TableFromEntry(f.payload.subspan(at, 64), tdf == image.sources.end() ? ByteSpan{} : ByteSpan(tdf->second.data));
        // The old table is put back under its name before PutTable, so that PutTable can keep its
        // data when the size matches; tables no longer listed in the map are dropped together with
        // old.
        if (auto it = old.find(name); it != old.end()) image.tables[name] = std::move(it->second);
        PutTable(image, name, std::move(t));
    }
}

void SetModel(Image& image, const std::string& model)
{
    std::array<uint8_t, 16> info{};
    // At most 15 characters are copied, so the last byte of the 16-byte field stays zero.
    std::copy_n(model.begin(), std::min<std::size_t>(model.size(), 15), info.begin());
    image.plcInfo = info;
    auto it = image.sources.find({5, "$PCDEF"});
    if (it == image.sources.end()) return;
    // Patch the definition file in place, so that a dump carries the same model.
    Bytes& d = it->second.data;
    Found f;
    if (!FindRecord(d, 0x1000, -1, f) || f.payload.size() < info.size()) return;
    // The payload span points into d, so its distance from d's start locates the first payload
    // byte that is patched in place.
    const std::size_t at = static_cast<std::size_t>(f.payload.data() - d.data());
    for (std::size_t i = 0; i < 16; ++i) d[at + i] = std::byte{info[i]};
}

bool LoadImage(const fs::path& dir, Image& image, std::string& error)
{
    // Any earlier content of the image is discarded before loading.
    image = Image{};
    std::error_code ec;
    if (!fs::is_directory(dir / "PRG", ec)) {
        error = dir.string() + " has no PRG folder";
        return false;
    }
    std::map<std::string, Bytes> tdt;
    Bytes dreg;
    std::map<uint8_t, Bytes> regFiles;
    // Errors from the walk itself land in ec and are checked after the loop, but a file that
    // cannot be read stops the load at once.
    for (const auto& e : fs::recursive_directory_iterator(dir / "PRG", ec)) {
        if (!e.is_regular_file()) continue;
        Bytes data;
        if (!read_file(e.path(), data)) {
            error = "cannot read " + e.path().string();
            return false;
        }
        const std::string rel = fs::relative(e.path(), dir).generic_string();
        // folder keeps its trailing slash to match FileTypeOf, and the key uses the stem, so
        // "T.TDF" is keyed as "T".
        const std::string folder = rel.substr(0, rel.rfind('/') + 1);
        const std::string name = e.path().stem().string();
        const std::string ext = upper(e.path().extension().string());
        // Register files and "$DREG" are set aside rather than kept as sources, so SaveImage
        // composes them again. They are parsed after the walk, once "$PCDEF" has sized the areas.
        if (upper(folder) == "PRG/RXDATA/") {
            if (name == "$DREG") dreg = std::move(data);
            for (const auto& [kind, file] : kRegFiles)
                if (name == file) regFiles[kind] = std::move(data);
        } else if (ext == ".TDT") {
            // Table data waits until the tables have their shapes.
            tdt[name] = std::move(data);
        } else if (ext == ".CTD" || ext == ".CFD") {
            image.bins[{static_cast<uint16_t>(ext == ".CTD" ? 0x1110 : 0x1111), name}] = {rel, std::move(data)};
        } else {
            image.sources[{FileTypeOf(folder, name), name}] = {rel, std::move(data)};
        }
    }
    if (ec) {
        error = "cannot walk " + dir.string() + ": " + ec.message();
        return false;
    }
    // The order matters here: the areas must be sized before the register files fill them, and the
    // tables need their shape and zeroed data before ".TDT" contents are copied in.
    if (!RefreshFromPcdef(image, error)) return false;
    for (const auto& [kind, data] : regFiles) {
        Found f;
        if (!FindRecord(data, reg_record_id(kind), -1, f)) continue;
        auto& regs = image.regs[kind];
        // Copies no more words than the area holds, so a longer file is cut short and a shorter
        // one leaves the remaining registers at zero.
        for (std::size_t i = 0; i < regs.size() && 2 * i + 1 < f.payload.size(); ++i) regs[i] = le16(f.payload, 2 * i);
    }
    load_dreg(image, dreg);
    RefreshTables(image);
    for (auto& [name, t] : image.tables) {
        auto it = tdt.find(name);
        Found f;
        if (it != tdt.end() && FindRecord(it->second, 0x104B, -1, f))
            std::copy_n(f.payload.begin(), std::min<std::size_t>(f.payload.size(), t.data.size()), t.data.begin());
    }
    return true;
}

bool SaveImage(const Image& image, const fs::path& dir, std::string& error)
{
    // Writes over the existing tree and removes no file that the image no longer holds.
    for (const auto& [key, file] : image.sources)
        if (!write_file(dir / file.rel, file.data, error)) return false;
    for (const auto& [key, file] : image.bins)
        if (!write_file(dir / file.rel, file.data, error)) return false;
    for (const auto& [name, t] : image.tables) {
        // Each table's data record carries the table's row count as its record count.
        Bytes tdt = ComposeLdt({{0x104B, 0, static_cast<uint16_t>(t.rows), t.data}});
        if (!write_file(dir / ("PRG/TBLDATA/" + name + ".TDT"), tdt, error)) return false;
    }
    for (const auto& [kind, name] : kRegFiles) {
        const auto& regs = image.regs[kind];
        // An empty area writes no file at all.
        if (regs.empty()) continue;
        Bytes f = ComposeLdt({{reg_record_id(kind), 0, 0, regs_bytes(regs, regs.size())}});
        if (!write_file(dir / "PRG/RXDATA" / name, f, error)) return false;
    }
    return write_file(dir / "PRG/RXDATA/$DREG", compose_dreg(image), error);
}

}  // namespace plcsim
