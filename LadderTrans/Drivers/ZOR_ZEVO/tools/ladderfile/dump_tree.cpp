/*
 * Reads a folder of ladder files into memory and walks it the way a load would reach its files,
 * producing a report of items to compare, problems and notes. TreeFiles::Read keys every regular
 * file by its upper-cased relative path, and WalkTree runs a Walker over that map. Walker::Run
 * visits definitions, maps and the files those maps name in a fixed order, marking each file it
 * opens as reached. Pcdef has to come first because the register counts it reads feed Registers,
 * and Dreg has to come before Functions and Drawings because LocalRegs checks the owners Dreg
 * collects. Rest then lists every file no step reached.
 */
#include "dump_tree.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

#include "ZOR_ZEVO_LDT_DREG.h"
#include "ZOR_ZEVO_LDT_DUMP_PLAN.h"
#include "ZOR_ZEVO_LDT_FILE.h"
#include "ZOR_ZEVO_LDT_PACKET.h"
#include "vexa/format.hpp"

namespace fs = std::filesystem;

namespace ladderfile {
namespace {

using Span = std::span<const uint8_t>;

// Checked reports a source file whose SourceBlockCount exceeds this.
constexpr uint32_t kMaxSourceBlocks = 256;  // the block number is one byte
constexpr uint32_t kMaxBinParts = 256;      // so is the count of parts remaining
// Compared with the record header's length, which includes the header, not with the payload size.
constexpr uint32_t kPcdefMinLength = 1040;

// Upper-cases ASCII letters only; any other byte is kept as it is, so file lookups ignore case
// only for a to z.
std::string upper(std::string s)
{
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

vexa::ByteSpan bytes(Span s) { return std::as_bytes(s); }

// With no '/' in rel, rfind gives npos and npos + 1 wraps to 0, so the whole string is returned.
std::string base_name(const std::string& rel) { return rel.substr(rel.rfind('/') + 1); }

// The payload of the first record `id` of a well-formed file; empty when none.
Span payload_of(Span file, uint16_t id, uint16_t sub = LDT_ANY_SUB, tag_ZOR_ZEVO_LDT_PACKET_HEADER* header = nullptr)
{
    // The header's length counts the header itself, so the payload is length minus
    // LDT_PACKET_HEADER_SIZE bytes, starting right after the header.
    std::size_t at = 0;
    tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
    if (!FindLdtRecord(bytes(file), id, sub, at, h)) return {};
    if (header) *header = h;
    return file.subspan(at + LDT_PACKET_HEADER_SIZE, h.length - LDT_PACKET_HEADER_SIZE);
}

// Holds the walk's shared state: whether $PCDEF gave register counts, the decoded $DREG, and the
// owners that have D register blocks.
class Walker {
public:
    Walker(TreeFiles& files, TreeReport& out) : files_(files), out_(out) {}

    void Run()
    {
        // Later steps depend on this order: Registers needs counts_ from Pcdef, LocalRegs needs
        // owners_ from Dreg, and Rest must run last so every reached flag is already set.
        Pcdef();
        Source("PRG/TDEF/$USERMNG", true);
        Source("PRG/DEFTBL/$SYSDEF", false);
        Definition("PRG/TDEF/$MODDEF");  // kept by the controller itself, never sent
        Modules();
        Source("PRG/DWGH/MOTION/$GRPDEF", false);
        CPrograms(true);
        CPrograms(false);
        Tables();
        Dreg();
        Functions();
        for (char letter : {'A', 'H', 'I', 'L', 'T'}) Drawings(letter);
        CTables();
        Source("PRG/DEFTBL/$SCAN_TB", false);
        Source("PRG/DEFTBL/$APINFO", false);
        // Trace tables numbered 1 to 4; a number TraceName gives no name for is skipped.
        for (uint32_t n = 1; n <= 4; ++n) {
            char name[9];
            if (zevo::TraceName(n, name)) Source(std::string("PRG/DEFTBL/") + name, false);
        }
        for (uint8_t kind : {zevo::kRegM, zevo::kRegS, zevo::kRegC, zevo::kRegI, zevo::kRegO}) Registers(kind);
        Rest();
    }

private:
    void Problem(const std::string& rel, std::string why) { out_.problems.push_back({rel, std::move(why)}); }

    // Sets reached on every file it finds, even one that later proves malformed, so Rest never
    // lists that file a second time.
    TreeFile* Open(const std::string& rel, bool required)
    {
        TreeFile* f = files_.Find(rel);
        if (!f) {
            if (required) Problem(rel, "missing");
            return nullptr;
        }
        f->reached = true;
        return f;
    }

    // An item of a single part covering the whole file; bin marks the part as binary.
    static TreeItem FileItem(std::string kind, std::string name, const TreeFile& f, bool bin = false)
    {
        TreeItem item;
        item.kind = std::move(kind);
        item.name = std::move(name);
        item.parts.push_back({f.rel, f.data, bin});
        return item;
    }

    // A ladder data file the load takes whole; null unless well formed.
    TreeFile* Checked(TreeFile* f, bool source)
    {
        // The format check comes first; the block limit applies only to files the load sends as
        // sources.
        if (!f) return nullptr;
        std::string why;
        if (!CheckLdtFormat(bytes(f->data), &why)) {
            Problem(f->rel, "malformed: " + why);
            return nullptr;
        }
        if (source && zevo::SourceBlockCount(static_cast<uint32_t>(f->data.size())) > kMaxSourceBlocks) {
            Problem(f->rel, vexa::format("%zu bytes, more than one transfer of 256 blocks can carry", f->data.size()));
            return nullptr;
        }
        return f;
    }

    // A definition or a map: one item of its own.
    TreeFile* Source(const std::string& rel, bool required, bool source = true)
    {
        TreeFile* f = Open(rel, required);
        if (!f) return nullptr;
        out_.items.push_back(FileItem("definition", base_name(rel), *f));
        return Checked(f, source);
    }
    void Definition(const std::string& rel)
    {
        if (TreeFile* f = Open(rel, false)) out_.items.push_back(FileItem("definition", base_name(rel), *f));
    }

    void Pcdef()
    {
        // Opened as required but with source false, so no block limit applies to it.
        TreeFile* f = Source("PRG/TDEF/$PCDEF", true, false);
        if (!f) return;
        tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
        const Span p = payload_of(f->data, 0x1000, LDT_ANY_SUB, &h);
        // Fails when the 1000H record is absent, when its length (header included) is under 1040,
        // or when the register counts cannot be read from it.
        if (p.empty() || h.length < kPcdefMinLength || !zevo::ReadRegCounts(bytes(p), counts_)) {
            Problem(f->rel, "no PLC information (record 1000H of at least 1040 bytes)");
            return;
        }
        // Only when this is set does Registers take counts from $PCDEF and compare files against
        // them.
        havePcdef_ = true;
        out_.notes.push_back({f->rel, "model \"" + std::string(zevo::EntryText(p, 0, 16)) + "\""});
    }

    void Modules()
    {
        // For each non-empty slot, its sub-module record is found with the slot's index as the sub
        // number. Each sub-module may name an ESLT file, and an SVB module's parameter items each
        // name an SVP file.
        TreeFile* slots = Source("PRG/IOMAP/$SLOTCFG", false);
        if (!slots) return;
        const Span list = payload_of(slots->data, zevo::kRecSlots);
        for (zevo::MapWalk walk(list, 0, zevo::kSlotEntry); walk.HasEntry(); walk.Advance()) {
            const Span slot = walk.Entry();
            if (zevo::IsEmptySlot(slot)) continue;
            const auto index = static_cast<uint32_t>(walk.Position());
            tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
            const Span subs = payload_of(slots->data, zevo::kRecSubModules, static_cast<uint16_t>(index), &h);
            // Stops at the record header's count even when the payload holds more entries.
            // HasEntry is tested first, so h is read only once an entry exists.
            for (zevo::MapWalk sw(subs, 0, zevo::kSlotEntry); sw.HasEntry() && sw.Position() < h.count; sw.Advance()) {
                const Span sub = sw.Entry();
                char name[9];
                // The ESLT name is built from the slot index and the sub-module's second byte; an
                // entry that yields no name is skipped.
                if (!zevo::EsltName(index, sub[1], name)) continue;
                TreeFile* eslt = Source(std::string("PRG/IOMAP/") + name, false);
                if (!eslt || !zevo::IsSvbModule(sub)) continue;
                tag_ZOR_ZEVO_LDT_PACKET_HEADER ih;
                std::size_t at = 0;
                if (!FindLdtRecord(bytes(eslt->data), zevo::kRecSvbItems, LDT_ANY_SUB, at, ih)) continue;
                const std::span<uint8_t> items(eslt->data.data() + at + LDT_PACKET_HEADER_SIZE,
                                               ih.length - LDT_PACKET_HEADER_SIZE);
                uint32_t pos = 0;
                // Each search resumes one past the last item found. SvpName is given pos + 1, so
                // the first item counts as 1.
                for (uint32_t from = 0; zevo::NextSvbParamItem(items, ih.count, from, pos); from = pos + 1) {
                    char svp[9];
                    if (zevo::SvpName(slot[2], pos + 1, svp)) Source(std::string("PRG/IOMAP/") + svp, false);
                }
            }
        }
    }

    // A map the load opens only to walk: absent is no problem.
    Span Map(const std::string& rel, uint16_t record)
    {
        // Opened as not required and without the block limit; a missing map yields an empty span,
        // so the walk that follows does nothing.
        TreeFile* f = Source(rel, false, false);
        return f ? payload_of(f->data, record) : Span{};
    }

    void CPrograms(bool tasks)
    {
        const std::string folder = tasks ? "PRG/CTASK/" : "PRG/CFUNC/";
        const Span map = Map(folder + (tasks ? "$CTSKMAP" : "$CFNCMAP"), tasks ? zevo::kRecCTaskMap : zevo::kRecCFuncMap);
        for (zevo::MapWalk walk(map, 0, zevo::kCProgramEntry); walk.HasEntry(); walk.Advance()) {
            // The program name is the 8 bytes at offset 56 of the entry. Both of its files sit in
            // a folder of that name.
            const std::string name(zevo::EntryText(walk.Entry(), 56, 8));
            const std::string dir = folder + name + "/" + name;
            TreeItem item;
            item.kind = tasks ? "C task" : "C function";
            item.name = name;
            // The definition file is checked as a source. The binary file is not format-checked;
            // only its part count is checked against what a transfer can count.
            if (TreeFile* f = Open(dir + (tasks ? ".CTG" : ".CFG"), true)) {
                item.parts.push_back({f->rel, f->data, false});
                Checked(f, true);
            }
            if (TreeFile* bin = Open(dir + (tasks ? ".CTD" : ".CFD"), true)) {
                item.parts.push_back({bin->rel, bin->data, true});
                if (zevo::BinPartCount(bin->data.size()) > kMaxBinParts)
                    Problem(bin->rel, "more parts than a transfer can count");
            }
            out_.items.push_back(std::move(item));
        }
    }

    void Tables()
    {
        const Span map = Map("PRG/TBLDATA/$HTBLMAP", zevo::kRecTableMap);
        for (zevo::MapWalk walk(map, 0, zevo::kTableEntry); walk.HasEntry(); walk.Advance()) {
            zevo::TableInfo info;
            if (!zevo::ReadTableInfo(walk.Entry(), info)) continue;
            Table(info);
        }
    }

    // Builds a Table item when every check passes. fallBack reports a problem, switches the item
    // to Files, adds the .TDT part and pushes the item. A missing or malformed file drops to Files
    // with no further problem here, because Open or Checked has already reported it.
    void Table(const zevo::TableInfo& info)
    {
        const std::string base = "PRG/TBLDATA/" + std::string(info.name);
        TreeItem item;
        item.kind = "table";
        item.name = std::string(info.name);
        item.form = ItemForm::Table;
        item.shape = {info.rows, info.cols, info.size, info.columnFlag != 0};
        TreeFile* tdf = Open(base + ".TDF", true);
        TreeFile* tdt = Open(base + ".TDT", true);
        if (tdf) item.parts.push_back({tdf->rel, tdf->data, false});
        auto fallBack = [&](const std::string& rel, std::string why) {
            Problem(rel, why);
            item.form = ItemForm::Files;
            item.note = std::move(why);
            if (tdt) item.parts.push_back({tdt->rel, tdt->data, false});
            out_.items.push_back(std::move(item));
        };
        // Runs first so .TDF is always checked; .TDT is checked only when it exists and .TDF
        // passed.
        const bool tdfOk = Checked(tdf, true) != nullptr;
        if (!tdt || !tdfOk || !Checked(tdt, false)) {
            item.form = ItemForm::Files;
            if (tdt) item.parts.push_back({tdt->rel, tdt->data, false});
            out_.items.push_back(std::move(item));
            return;
        }
        const Span data = payload_of(tdt->data, zevo::kRecTableData);
        // The table data payload must be exactly the size the $HTBLMAP entry gives.
        if (data.size() != info.size)
            return fallBack(tdt->rel, vexa::format("holds %zu table bytes, \"$HTBLMAP\" gives %u", data.size(), info.size));
        item.values = data;
        if (item.shape.differing) {
            if (!zevo::ReadColumnSizes(bytes(payload_of(tdf->data, zevo::kRecColumns)), info.cols, item.colSizes))
                return fallBack(tdf->rel, vexa::format("column list holds fewer than the %u columns of the table", info.cols));
            // Columns of differing widths: their sizes are summed per row. For example, widths 4
            // and 2 over 10 rows must give 60 bytes.
            uint64_t row = 0;
            for (uint32_t c : item.colSizes) row += c;
            if (row * info.rows != info.size)
                return fallBack(tdf->rel, vexa::format("columns add up to %llu bytes a row, %u rows of them are not the "
                                                       "%u bytes \"$HTBLMAP\" gives",
                                                       static_cast<unsigned long long>(row), info.rows, info.size));
        } else {
            // Equal columns: size must divide evenly into rows times cols cells. For example, 120
            // bytes over 10 rows and 3 columns gives 30 cells of 4 bytes each. Zero cells is
            // accepted only with zero bytes.
            const uint64_t cells = uint64_t{info.rows} * info.cols;
            if (cells == 0 ? info.size != 0 : info.size % cells != 0)
                return fallBack(tdt->rel, vexa::format("%u bytes do not make %u rows of %u equal columns", info.size,
                                                       info.rows, info.cols));
            if (cells) item.colSizes.assign(info.cols, static_cast<uint32_t>(info.size / cells));
        }
        // Only the first window, from row 0 and column 0, is cut, and only when the table has
        // rows.
        zevo::TableCut cut;
        if (info.rows > 0 &&
            !zevo::NextTableWindow(item.shape, item.colSizes, 0, 0, zevo::kTableWriteMax, cut))
            return fallBack(tdt->rel, "cannot be cut into the windows a load sends");
        out_.items.push_back(std::move(item));
    }

    // Each drawing or function block in $DREG becomes a Registers item of its own. A file that
    // does not decode becomes a single whole-file item marked malformed.
    void Dreg()
    {
        TreeFile* f = Open("PRG/RXDATA/$DREG", false);
        if (!f) return;
        std::string why;
        if (!DecodeDreg(bytes(f->data), dreg_, &why)) {
            Problem(f->rel, "malformed: " + why);
            TreeItem item = FileItem("D registers", "$DREG", *f);
            item.note = "malformed";
            out_.items.push_back(std::move(item));
            return;
        }
        auto add = [&](std::string owner, vexa::ByteSpan data) {
            // The first block for an owner wins; any later block for that owner is only noted.
            if (!owners_.insert(owner).second) {
                out_.notes.push_back({f->rel, "a second block for " + owner + " is never loaded"});
                return;
            }
            TreeItem item;
            item.kind = "D registers";
            item.name = owner;
            item.owner = owner;
            item.form = ItemForm::Registers;
            item.regLetter = 'D';
            item.values = {reinterpret_cast<const uint8_t*>(data.data()), data.size()};  // NOLINT: byte view
            out_.items.push_back(std::move(item));
        };
        for (const auto& d : dreg_.dwgs) add(DwgCodeName(d.code), d.data);
        // The name field is fixed-size and may lack a NUL; strnlen stops at the first NUL or at
        // the field's end.
        for (const auto& fn : dreg_.funcs) add(std::string(fn.name.data(), strnlen(fn.name.data(), fn.name.size())), fn.data);
    }

    // A problem only when the program declares local registers and Dreg recorded no block for it,
    // so this depends on Dreg having run earlier.
    void LocalRegs(const std::string& rel, const std::string& owner, uint16_t count)
    {
        if (count > 0 && !owners_.count(owner))
            Problem(rel, vexa::format("%u local D registers, none for %s in \"$DREG\"", count, owner.c_str()));
    }

    // The map's entries begin after a head of kProgramMapHead bytes and are entry bytes each.
    // Entries ReadProgramEntry rejects are skipped.
    void Programs(const std::string& folder, const std::string& mapName, std::size_t entry, const char* kind,
                  bool localRegs)
    {
        const Span map = Map(folder + mapName, zevo::kRecProgramMap);
        for (zevo::MapWalk walk(map, zevo::kProgramMapHead, entry); walk.HasEntry(); walk.Advance()) {
            zevo::ProgramEntry e;
            if (!zevo::ReadProgramEntry(walk.Entry(), e)) continue;
            const std::string name(e.name);
            TreeFile* f = Open(folder + name, true);
            if (f) {
                out_.items.push_back(FileItem(kind, name, *f));
                Checked(f, true);
            }
            if (localRegs) LocalRegs(folder + name, name, e.localRegs);
        }
    }

    void Functions()
    {
        Source("PRG/FUNCTION/$FINDEX_", false);
        Definition("PRG/FUNCTION/$SFINDEX");
        Programs("PRG/FUNCTION/", "$FUNCMAP", zevo::kProgramEntry, "function", true);
    }

    // The letter selects the folder, the map and the entry length. Kinds with local registers are
    // listed as drawings, and the others as motion programs.
    void Drawings(char letter)
    {
        const zevo::DrawingKind k = zevo::DrawingKindOf(letter);
        Programs(k.folder, k.map, k.entryLength, k.localRegs ? "drawing" : "motion program", k.localRegs);
    }

    void CTables()
    {
        const Span map = Map("PRG/CTBDATA/$CTBLMAP", zevo::kRecCTableMap);
        for (zevo::MapWalk walk(map, 0, zevo::kCTableEntry); walk.HasEntry(); walk.Advance()) {
            const std::string name(zevo::EntryText(walk.Entry(), 0, 8));
            if (TreeFile* f = Open("PRG/CTBDATA/" + name + ".CTF", true)) {
                out_.items.push_back(FileItem("C table", name, *f));
                Checked(f, true);
            }
        }
    }

    void Registers(uint8_t kind)
    {
        const std::string name(zevo::GetRegFileName(kind));
        // Without $PCDEF the total is 0, which makes every register file optional.
        const uint32_t total = havePcdef_ ? zevo::GetRegDataCount(kind, counts_) : 0;
        // The load passes over an absent "$SREG" and never loads I and O.
        const bool required = total > 0 && (kind == zevo::kRegM || kind == zevo::kRegC);
        TreeFile* f = Open("PRG/RXDATA/" + name, required);
        if (!f) return;
        TreeItem item = FileItem("registers", name, *f);
        // Indexed by the kind's low three bits; '?' marks the codes that have no letter.
        static constexpr char kLetters[8] = {'S', 'I', 'O', 'M', '?', 'D', '?', 'C'};
        item.regLetter = kLetters[kind & 7];
        item.hexAddress = kind == zevo::kRegI || kind == zevo::kRegO;
        tag_ZOR_ZEVO_LDT_PACKET_HEADER h;
        const bool wellFormed = Checked(f, false) != nullptr;
        const Span values = wellFormed ? payload_of(f->data, zevo::GetRegPktId(kind), LDT_ANY_SUB, &h) : Span{};
        if (wellFormed && values.empty())
            Problem(f->rel, vexa::format("no register record %04XH", zevo::GetRegPktId(kind)));
        if (!values.empty()) {
            item.form = ItemForm::Registers;
            // Values are 16-bit registers, so an odd trailing byte is dropped. For example, 201
            // bytes keep 200 bytes, which is 100 registers.
            item.values = values.first(values.size() & ~std::size_t{1});
            if (havePcdef_ && values.size() / 2 != total)
                Problem(f->rel, vexa::format("holds %zu registers, \"$PCDEF\" counts %u%s", values.size() / 2, total,
                                             values.size() / 2 < total ? "" : " (a file of another model?)"));
        } else {
            // With no values the item stays a whole-file item.
            item.note = "malformed";
        }
        out_.items.push_back(std::move(item));
    }

    // Files no walk took: compared as they are.
    void Rest()
    {
        // Files come in map order, which is the order of their upper-cased paths.
        for (const auto& [key, f] : files_.All()) {
            if (f.reached) continue;
            out_.items.push_back(FileItem("file", f.rel, f));
            out_.notes.push_back({f.rel, "not read by a load"});
        }
    }

    TreeFiles& files_;
    TreeReport& out_;
    bool havePcdef_ = false;
    zevo::RegCounts counts_;
    DregContent dreg_;
    std::set<std::string> owners_;
};

}  // namespace

// Stops at the first file that cannot be opened or fully read. A failure in the iterator or in the
// entry checks sets ec, which ends the loop and is reported after it.
bool TreeFiles::Read(const fs::path& dir, std::string& error)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = ec ? ec.message() : "not a folder";
        return false;
    }
    fs::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const fs::path& p = it->path();
        std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(p.c_str(), "rb"), &std::fclose);
        if (!in) {
            error = p.string() + ": cannot be opened";
            return false;
        }
        // The buffer is sized from the directory entry, and a shorter read counts as a failure.
        std::vector<uint8_t> data(static_cast<std::size_t>(it->file_size(ec)));
        if (ec || std::fread(data.data(), 1, data.size(), in.get()) != data.size()) {
            error = p.string() + ": cannot be read";
            return false;
        }
        // generic_string uses '/', so lookups such as "PRG/TDEF/$PCDEF" match on any platform.
        Add(fs::relative(p, dir, ec).generic_string(), std::move(data));
    }
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

// Paths that differ only in letter case share one key, so the later file replaces the earlier one;
// its reached flag starts false.
void TreeFiles::Add(std::string rel, std::vector<uint8_t> data)
{
    std::string key = upper(rel);
    files_[std::move(key)] = TreeFile{std::move(rel), std::move(data), false};
}

TreeFile* TreeFiles::Find(const std::string& rel)
{
    const auto it = files_.find(upper(rel));
    return it == files_.end() ? nullptr : &it->second;
}

// Sets reached on the files it opens; only Add resets that flag.
TreeReport WalkTree(TreeFiles& files)
{
    TreeReport out;
    Walker(files, out).Run();
    return out;
}

}  // namespace ladderfile
