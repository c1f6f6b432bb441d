/*
 * Answers each request payload for a simulated controller, reading and changing the shared Image.
 * Handle passes the request to Answer, which counts it and applies the configured faults: drop,
 * silence, busy replies, and errors by item name or by command. Answer then dispatches on the
 * command byte, with bit 7 cleared, to one handler, which returns either a reply built on the
 * request's 16-byte header or a 16-byte error reply. Multi-block source and bin transfers keep
 * their progress in the single session_, and a request of any other command ends it. After
 * dispatch, Answer times every request that is not a status poll and records the span from the
 * first CPU control to the last; Handle then marks replies slow once the slow fault is armed.
 */
#include "controller.h"

#include <algorithm>

#include "derive.h"

using vexa::ByteSpan;
using vexa::Bytes;

namespace plcsim {
namespace {

// Data bytes in one block of a source or bin transfer, and the most data a source write block may
// carry.
constexpr uint32_t kBlock = 1792;
// Largest bin part; a longer bin file goes out as several parts, each sent as a stream of its own.
constexpr uint32_t kPart = 131056;
// Most registers that one read or write may cover, local or not.
constexpr uint32_t kRegPerRequest = 369;
// Largest table window a read returns; writes are held to the smaller kTableWrite.
constexpr uint32_t kTableRead = 1792;
constexpr uint32_t kTableWrite = 1768;

uint8_t u8(ByteSpan p, std::size_t i) { return static_cast<uint8_t>(p[i]); }

uint16_t le16(ByteSpan b, std::size_t off) { return vexa::get_le16(b, off); }
uint32_t le32(ByteSpan b, std::size_t off) { return vexa::get_le32(b, off); }

// Reads at most 8 bytes from off, stopping at a zero byte or the end of p; the result is empty
// when off is at or past the end.
std::string name_at(ByteSpan p, std::size_t off)
{
    std::string s;
    for (std::size_t i = off; i < off + 8 && i < p.size() && p[i] != std::byte{0}; ++i) s += static_cast<char>(p[i]);
    return s;
}

// A name the controller may store under: it becomes one component of a path
// when the memory is saved, so it may not climb out of its folder.
bool storable_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// The first byte with bit 7 cleared; error replies set that bit again.
uint8_t command(ByteSpan p) { return static_cast<uint8_t>(u8(p, 0) & 0x7F); }

// Error replies are 16 bytes: the command with bit 7 set, the code, a 7, then zeros.
Bytes error_reply(uint8_t cmd, uint8_t code)
{
    Bytes r(16);
    r[0] = std::byte(static_cast<uint8_t>(cmd | 0x80));
    r[1] = std::byte{code};
    r[2] = std::byte{7};
    return r;
}

// The common 16 bytes of a reply: the request's own, with the block count
// and the parameter word of the answer.
Bytes header(ByteSpan p, uint8_t blocks, uint32_t param)
{
    // Needs at least 16 request bytes; Answer refuses shorter payloads before any handler runs.
    Bytes r(p.begin(), p.begin() + 16);
    r[0] = std::byte{command(p)};
    r[1] = std::byte{blocks};
    vexa::store_le32(r, 12, param);
    return r;
}

// An empty source still takes one block; 1793 bytes gives 1792/1792+1 = 2 blocks.
uint32_t block_count(std::size_t bytes) { return bytes == 0 ? 1 : static_cast<uint32_t>((bytes - 1) / kBlock + 1); }

// Same rounding for bin parts: 131057 bytes gives 2 parts, 0 bytes gives 1.
uint32_t part_count(std::size_t bytes) { return bytes == 0 ? 1 : static_cast<uint32_t>((bytes - 1) / kPart + 1); }

// Full parts are kPart, the last holds the rest, and a part past the end is 0; 140000 bytes gives
// part 1 a size of 140000-131056 = 8944.
uint32_t part_size(std::size_t bytes, uint32_t part)
{
    const std::size_t start = std::size_t{part} * kPart;
    return start >= bytes ? 0 : static_cast<uint32_t>(std::min<std::size_t>(kPart, bytes - start));
}

// A part's stream is a 16-byte info head followed by its data, so blocks count partSize + 16
// bytes: 1776 gives 1 block, 1777 gives 2, and 0 still gives 1.
uint32_t stream_blocks(uint32_t partSize) { return (partSize + 16 - 1) / kBlock + 1; }

// Byte range of a table window; false when the window does not fit the table.
bool window_bytes(const Table& t, uint32_t fr, uint32_t fc, uint32_t lr, uint32_t lc, std::size_t& off,
                  std::size_t& len)
{
    // Rows and columns are 1-based and inclusive; an empty table, an inverted window or one past
    // the table's bounds is refused.
    if (t.rows == 0 || t.cols == 0 || fr < 1 || fr > lr || lr > t.rows || fc < 1 || fc > lc || lc > t.cols)
        return false;
    // Each row takes an equal share of the table's bytes.
    const std::size_t row = t.size / t.rows;
    // A window of whole rows is one contiguous run; with 4 rows of 100 bytes, rows 2 to 3 give off
    // 100 and len 200.
    if (fc == 1 && lc == t.cols) {
        off = (fr - 1) * row;
        len = (std::size_t{lr} - fr + 1) * row;
        return off + len <= t.data.size();
    }
    if (fr != lr) return false;  // columns are cut within one row only
    // Offset within the row where the first c columns end: equal widths unless the table has
    // differing columns, then the sum of the first c sizes.
    auto col_offset = [&](uint32_t c, std::size_t& out) {
        if (!t.differing) {
            out = std::size_t{c} * (row / t.cols);
            return true;
        }
        if (t.colSizes.size() < c) return false;
        out = 0;
        for (uint32_t i = 0; i < c; ++i) out += t.colSizes[i];
        return true;
    };
    std::size_t a = 0, b = 0;
    // a is where column fc begins and b where column lc ends; the cut must stay inside the row.
    if (!col_offset(fc - 1, a) || !col_offset(lc, b) || b > row) return false;
    off = (fr - 1) * row + a;
    len = b - a;
    return off + len <= t.data.size();
}

}  // namespace

void Controller::Settle()
{
    DeriveMaps(image_);
}

Outcome Controller::Handle(ByteSpan p)
{
    // Faults and dispatch happen in Answer; only replies can be slowed.
    Outcome o = Answer(p);
    if (o.kind != Outcome::Reply) return o;
    // Arms once after slowAfter requests. A slowCount of -1 leaves slowLeft_ negative, so every
    // later reply is slow; otherwise it counts down to 0.
    if (!slowArmed_ && requests_ > faults_.slowAfter) {
        slowArmed_ = true;
        slowLeft_ = faults_.slowCount;
    }
    if (slowArmed_ && slowLeft_ != 0) {
        o.slow = true;
        if (slowLeft_ > 0) --slowLeft_;
    }
    return o;
}

Outcome Controller::Answer(ByteSpan p)
{
    // Counted before any fault, so the thresholds below also count requests that got no reply.
    ++requests_;
    // The connection is dropped once only; later requests go on normally unless the silent fault
    // holds.
    if (faults_.dropAfter >= 0 && !dropped_ && requests_ > static_cast<uint64_t>(faults_.dropAfter)) {
        dropped_ = true;
        return {Outcome::Drop, {}};
    }
    if (faults_.silentAfter >= 0 && requests_ > static_cast<uint64_t>(faults_.silentAfter)) return {Outcome::Silent, {}};
    // Length is checked before any field is read; an empty payload is answered with command 0.
    if (p.size() < 16 || p.size() > kMaxRequest) return {Outcome::Reply, error_reply(p.empty() ? 0 : command(p), kErrMalformed)};

    const uint8_t cmd = command(p);
    // The busy fault arms once after busyAfter requests and then answers busy busyCount times.
    if (!busyArmed_ && requests_ > faults_.busyAfter) {
        busyArmed_ = true;
        busyLeft_ = faults_.busyCount;
    }
    if (busyArmed_ && busyLeft_ > 0) {
        --busyLeft_;
        return {Outcome::Reply, error_reply(cmd, kErrBusy)};
    }
    if (!faults_.errorFor.empty()) {
        // Table commands carry their item name at byte 16 when the request is long enough; every
        // other command carries it at byte 4.
        const std::string name = (cmd == 0x1E || cmd == 0x1F) && p.size() >= 24 ? name_at(p, 16) : name_at(p, 4);
        auto it = faults_.errorFor.find(name);
        if (!name.empty() && it != faults_.errorFor.end()) return {Outcome::Reply, error_reply(cmd, it->second)};
    }
    if (auto it = faults_.errorForCommand.find(cmd); it != faults_.errorForCommand.end())
        return {Outcome::Reply, error_reply(cmd, it->second)};

    // Anything but the next block of the transfer in progress ends it.
    if (session_.active && session_.cmd != cmd) session_.active = false;

    // RegRead bumps statusChecks_ for a status poll; comparing before and after keeps those polls
    // out of the timing below.
    const uint64_t checksBefore = statusChecks_;
    Bytes r;
    switch (cmd) {
    case 0x10:
        // What lists the items written is read after them: derive it first.
        if (image_.stale) DeriveMaps(image_);
        r = SourceRead(p);
        break;
    case 0x11: r = SourceWrite(p); break;
    case 0x14: r = RegRead(p); break;
    case 0x15: r = RegWrite(p); break;
    case 0x18: r = CpuControl(p); break;
    case 0x1A: r = LoadControl(p); break;
    case 0x1E: r = TableData(p, false); break;
    case 0x1F: r = TableData(p, true); break;
    case 0x20: r = PlcInfo(p); break;
    case 0x58: r = BinRead(p); break;
    case 0x59: r = BinWrite(p); break;
    default: r = error_reply(cmd, kErrMalformed); break;
    }
    // Requests answered by a fault never reach here. others_ numbers the rest, so
    // controlSpanRequests counts both the first and the last CPU control.
    if (statusChecks_ == checksBefore) {
        lastAt_ = std::chrono::steady_clock::now();
        if (firstAt_ == std::chrono::steady_clock::time_point{}) firstAt_ = lastAt_;
        ++others_;
        if (cmd == 0x18) {
            if (controlFirst_ == 0) {
                controlFirst_ = others_;
                controlFirstAt_ = lastAt_;
            }
            controlLast_ = others_;
            controlLastAt_ = lastAt_;
        }
    }
    return {Outcome::Reply, std::move(r)};
}

Bytes Controller::SourceRead(ByteSpan p)
{
    if (p.size() != 16) return error_reply(0x10, kErrMalformed);
    const uint8_t type = u8(p, 3) & 0x0F;
    const std::string name = name_at(p, 4);
    // A source missing from the image reads as empty: one block with no data.
    auto it = image_.sources.find({type, name});
    const Bytes empty;
    const Bytes& data = it == image_.sources.end() ? empty : it->second.data;
    const uint32_t n = block_count(data.size());
    // The remaining-block count travels in one byte, so files of more than 256 blocks are refused.
    if (n > 256) return error_reply(0x10, kErrRange);
    // The block byte counts the blocks still to come: a fresh read carries 0, and the one for
    // block next carries n-1-next. With n = 3, block 1 is asked for with 1 and block 2 with 0.
    const uint8_t b = u8(p, 1);

    uint32_t index = 0;
    Session& s = session_;
    if (s.active && s.keyId == type && s.name == name && s.next > 0 && s.next < n && b == n - 1 - s.next)
        index = s.next;
    else if (b != 0)
        return error_reply(0x10, kErrSequence);
    // The session is rebuilt on every block and stays active only while blocks remain.
    s = Session{};
    s.cmd = 0x10;
    s.keyId = type;
    s.name = name;
    s.next = index + 1;
    s.active = s.next < n;

    const std::size_t from = std::size_t{index} * kBlock;
    // len is at most kBlock, and 0 for an empty file, because index < n keeps from within the
    // data.
    const std::size_t len = std::min<std::size_t>(kBlock, data.size() - std::min(from, data.size()));
    Bytes r = header(p, static_cast<uint8_t>(n - 1 - index), static_cast<uint32_t>(len));
    r.insert(r.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
             data.begin() + static_cast<std::ptrdiff_t>(from + len));
    return r;
}

Bytes Controller::SourceWrite(ByteSpan p)
{
    const uint8_t type = u8(p, 3) & 0x0F;
    const std::string name = name_at(p, 4);
    const uint8_t b = u8(p, 1);
    // Answer has ensured 16 header bytes, so p.size() - 16 is the data length; it may be at most
    // one block.
    if (!storable_name(name) || p.size() - 16 > kBlock) return error_reply(0x11, kErrMalformed);
    Session& s = session_;
    // A block continues the write only for the same type, name and expected block number; any
    // other block starts over and drops what was gathered.
    const bool next = s.active && s.keyId == type && s.name == name && s.expect == b;
    if (!next) {
        s = Session{};
        s.cmd = 0x11;
        s.keyId = type;
        s.name = name;
        s.active = true;
    }
    s.data.insert(s.data.end(), p.begin() + 16, p.end());
    // A nonzero block byte counts the blocks still to come, so the next block must carry one less;
    // 0 ends the file.
    if (b != 0) {
        s.expect = b - 1;
        return header(p, b, 0);
    }
    s.active = false;
    // The size field holds the low 16 bits of the whole file's size.
    if ((s.data.size() & 0xFFFF) != le16(p, 12)) return error_reply(0x11, kErrSequence);
    // The first write of an item fixes its path and its write order, which derive_map uses to
    // place new items; later writes replace only the data.
    auto& slot = image_.sources[{type, name}];
    if (slot.rel.empty()) {
        slot.rel = SourcePathFor(image_, type, name, s.data);
        slot.written = ++image_.writes;
    }
    slot.data = std::move(s.data);
    Table table;
    // For type 6, a definition that yields a table replaces that table; otherwise the tables are
    // refreshed from the image.
    if (type == 6 && TableFromDefinition(slot.data, table))
        PutTable(image_, name, std::move(table));  // a table's definition brings its shape
    else if (type == 6)
        RefreshTables(image_);
    // Flags the maps that list this type as stale, to be rebuilt before the next source read, at
    // the end of a load or in Settle.
    MarkWritten(image_, type, name);
    return header(p, 0, 0);
}

Bytes* Controller::LocalRegisters(ByteSpan p, uint32_t start, uint32_t count)
{
    // Local D registers grow to what their owner asks for; the number of
    // owners is capped so that a stream of made-up names cannot eat memory.
    constexpr std::size_t kMaxOwners = 4096;
    // Oversized requests are refused before any owner is created.
    if (count > kRegPerRequest) return nullptr;
    const bool full = image_.funcRegs.size() + image_.dwgRegs.size() >= kMaxOwners;
    const std::string fn = name_at(p, 4);
    Bytes* area = nullptr;
    // A function name at byte 4 selects that function's area; without one, bytes 20 to 22 select a
    // drawing's area.
    if (!fn.empty()) {
        for (auto& [n, d] : image_.funcRegs)
            if (n == fn) area = &d;
        if (!area && full) return nullptr;
        if (!area) area = &image_.funcRegs.emplace_back(fn, Bytes{}).second;
    } else {
        const DwgCode c{u8(p, 20), u8(p, 21), u8(p, 22)};
        for (auto& [k, d] : image_.dwgRegs)
            if (k == c) area = &d;
        if (!area && full) return nullptr;
        if (!area) area = &image_.dwgRegs.emplace_back(c, Bytes{}).second;
    }
    // Areas hold two bytes per register and only grow; start 10 with count 5 makes an area at
    // least 30 bytes long.
    if (area->size() < 2 * (std::size_t{start} + count)) area->resize(2 * (std::size_t{start} + count));
    return area;
}

std::vector<uint16_t>* Controller::Registers(uint8_t kind, uint32_t start, uint32_t count, uint8_t& code)
{
    // Range is the default refusal; only an unknown kind is malformed.
    code = kErrRange;
    if (count > kRegPerRequest) return nullptr;
    // Only kinds 0 to 3 and 7 have storage here; kind 5 goes through LocalRegisters before this is
    // reached.
    if (kind > 7 || kind == 4 || kind == 5 || kind == 6) {
        code = kErrMalformed;
        return nullptr;
    }
    auto& regs = image_.regs[kind];
    // Summed in size_t, so a large start cannot wrap.
    if (std::size_t{start} + count > regs.size()) return nullptr;
    if (kind == 1 || kind == 2) {
        // A request never crosses the boundary, nor beyond it a multiple of 2048.
        const uint32_t bound = image_.boundary[kind];
        const uint32_t end = start + count;
        if (start < bound && end > bound) return nullptr;
        // With bound 1000, start 2040 and count 20 is refused because 2040/2048 = 0 but 2059/2048
        // = 1; start 900 with count 200 is refused for crossing the bound.
        if (start >= bound && count > 0 && start / 2048 != (end - 1) / 2048) return nullptr;
    }
    return &regs;
}

Bytes Controller::RegRead(ByteSpan p)
{
    // Kind at byte 16, start at 18, count at 24.
    if (p.size() != 26) return error_reply(0x14, kErrMalformed);
    const uint8_t kind = u8(p, 16);
    const uint32_t start = le16(p, 18), count = le16(p, 24);
    if (kind == 0 && start == 40 && count == 1) ++statusChecks_;
    // The reply echoes all 26 request bytes and then carries 2 bytes per register.
    Bytes r(p.begin(), p.begin() + 26);
    r[0] = std::byte{0x14};
    if (kind == 5) {
        Bytes* area = LocalRegisters(p, start, count);
        if (!area) return error_reply(0x14, kErrRange);
        // LocalRegisters has grown the area to cover the range.
        r.insert(r.end(), area->begin() + 2 * start, area->begin() + 2 * (start + count));
        return r;
    }
    // The status register: S register 40 carries the RUN state in bit 1.
    if (kind == 0 && start == 40 && count == 1 && image_.regs[0].size() <= 40) {
        r.push_back(std::byte(static_cast<uint8_t>(image_.running ? 2 : 0)));
        r.push_back(std::byte{0});
        return r;
    }
    uint8_t code = 0;
    auto* regs = Registers(kind, start, count, code);
    if (!regs) return error_reply(0x14, code);
    vexa::ByteBuilder b;
    for (uint32_t i = start; i < start + count; ++i) {
        uint16_t v = (*regs)[i];
        // Register 40 always reports the running flag in bit 1, whatever is stored there.
        if (kind == 0 && i == 40) v = static_cast<uint16_t>((v & ~2u) | (image_.running ? 2u : 0u));
        b.le16(v);
    }
    r.insert(r.end(), b.bytes().begin(), b.bytes().end());
    return r;
}

Bytes Controller::RegWrite(ByteSpan p)
{
    if (p.size() < 26) return error_reply(0x15, kErrMalformed);
    const uint8_t kind = u8(p, 16);
    const uint32_t start = le16(p, 18), count = le16(p, 24);
    // The data must be exactly count registers of 2 bytes each.
    if (p.size() != 26 + 2 * std::size_t{count}) return error_reply(0x15, kErrMalformed);
    if (kind == 5) {
        Bytes* area = LocalRegisters(p, start, count);
        if (!area) return error_reply(0x15, kErrRange);
        std::copy(p.begin() + 26, p.end(), area->begin() + 2 * start);
        return header(p, 0, 0);
    }
    uint8_t code = 0;
    auto* regs = Registers(kind, start, count, code);
    if (!regs) return error_reply(0x15, code);
    for (uint32_t i = 0; i < count; ++i) (*regs)[start + i] = le16(p, 26 + 2 * std::size_t{i});
    return header(p, 0, 0);
}

Bytes Controller::CpuControl(ByteSpan p)
{
    // Exactly 32 bytes, with byte 16 equal to 1 and byte 17 equal to 1 for RUN or 2 for STOP.
    if (p.size() != 32 || u8(p, 16) != 1 || (u8(p, 17) != 1 && u8(p, 17) != 2)) return error_reply(0x18, kErrMalformed);
    image_.running = u8(p, 17) == 1;
    // Keeps bit 1 of the stored register 40 in step with the new state when that register exists.
    if (image_.regs[0].size() > 40)
        image_.regs[0][40] = static_cast<uint16_t>((image_.regs[0][40] & ~2u) | (image_.running ? 2u : 0u));
    return header(p, 0, 0);
}

Bytes Controller::LoadControl(ByteSpan p)
{
    if (p.size() != 32) return error_reply(0x1A, kErrMalformed);
    // op 1 phase 1 opens a load, op 1 phase 2 closes it and derives the maps, and op 2 phase 1
    // counts a save to flash.
    const uint8_t op = u8(p, 16), phase = u8(p, 17);
    if (op == 1 && phase == 1) {
        image_.loadOpen = true;
    } else if (op == 1 && phase == 2) {
        image_.loadOpen = false;
        DeriveMaps(image_);  // a load is over: the controller lists what it holds
    } else if (op == 2 && phase == 1) {
        ++image_.flashSaves;
    } else {
        return error_reply(0x1A, kErrMalformed);
    }
    return header(p, 0, 0);
}

Bytes Controller::TableData(ByteSpan p, bool write)
{
    const uint8_t cmd = write ? 0x1F : 0x1E;
    // Reads are exactly 40 bytes. A write carries its data after byte 40 and gives its length,
    // counted from byte 16, in the word at 12.
    if (p.size() < 40 || (!write && p.size() != 40)) return error_reply(cmd, kErrMalformed);
    if (write && le32(p, 12) != p.size() - 16) return error_reply(cmd, kErrMalformed);
    auto it = image_.tables.find(name_at(p, 16));
    if (it == image_.tables.end()) return error_reply(cmd, kErrNotFound);
    Table& t = it->second;
    std::size_t off = 0, len = 0;
    // Words at 24, 28, 32 and 36 hold the first row, first column, last row and last column.
    if (!window_bytes(t, le32(p, 24), le32(p, 28), le32(p, 32), le32(p, 36), off, len))
        return error_reply(cmd, kErrRange);
    if (len > (write ? kTableWrite : kTableRead)) return error_reply(cmd, kErrRange);
    if (write) {
        // Write data must fill the window exactly.
        if (p.size() - 40 != len) return error_reply(cmd, kErrRange);
        std::copy(p.begin() + 40, p.end(), t.data.begin() + static_cast<std::ptrdiff_t>(off));
        return header(p, 0, 0);
    }
    Bytes r = header(p, 0, static_cast<uint32_t>(len));
    r.insert(r.end(), t.data.begin() + static_cast<std::ptrdiff_t>(off),
             t.data.begin() + static_cast<std::ptrdiff_t>(off + len));
    return r;
}

Bytes Controller::PlcInfo(ByteSpan p)
{
    if (p.size() != 16) return error_reply(0x20, kErrMalformed);
    // Appends the image's info bytes after a header whose parameter word is 16.
    Bytes r = header(p, 0, 16);
    for (auto b : image_.plcInfo) r.push_back(std::byte{b});
    return r;
}

Bytes Controller::BinRead(ByteSpan p)
{
    if (p.size() != 32 || u8(p, 16) != 1 || u8(p, 17) != 1) return error_reply(0x58, kErrMalformed);
    const std::string name = name_at(p, 4);
    const uint16_t id = le16(p, 26);
    auto it = image_.bins.find({id, name});
    const Bytes empty;
    const Bytes& data = it == image_.bins.end() ? empty : it->second.data;
    // Parts are counted in one byte of the info head, so at most 256 are served.
    const uint32_t parts = part_count(data.size());
    if (parts > 256) return error_reply(0x58, kErrRange);
    const uint8_t b = u8(p, 1);

    Session& s = session_;
    const bool same = s.active && s.keyId == id && s.name == name;
    uint32_t part = 0, index = 0;
    // Three ways in: the next block of the current part; block 0 of the next part once every block
    // of the current part is sent; or a fresh start at part 0 with b equal to 0. Anything else is
    // out of sequence.
    if (same && s.next > 0 && s.next < s.blocks && b == s.blocks - 1 - s.next) {
        part = s.part;
        index = s.next;
    } else if (same && s.next == s.blocks && s.part + 1 < parts && b == 0) {
        part = s.part + 1;
    } else if (b != 0) {
        return error_reply(0x58, kErrSequence);
    }
    const uint32_t size = part_size(data.size(), part);
    const uint32_t blocks = stream_blocks(size);
    s = Session{};
    s.cmd = 0x58;
    s.keyId = id;
    s.name = name;
    s.part = part;
    s.blocks = blocks;
    s.next = index + 1;
    // The session stays active while blocks of this part or further parts remain.
    s.active = s.next < blocks || part + 1 < parts;

    const std::size_t base = std::size_t{part} * kPart;
    const uint32_t streamAt = index * kBlock;
    // Stream bytes from this block on, info head included; with size 2000 and index 1, this is
    // 2016 - 1792 = 224.
    const uint32_t remaining = size + 16 - streamAt;
    Bytes r = header(p, static_cast<uint8_t>(blocks - 1 - index), remaining);
    std::size_t from = 0, len = 0;
    // Block 0 opens with the 16-byte info (1, 1, parts still to come, size at 6, id at 10),
    // leaving kBlock-16 bytes for data. Later blocks start 16 bytes earlier in the data, so index
    // 1 reads from 1776.
    if (index == 0) {
        Bytes info(16);
        info[0] = std::byte{1};
        info[1] = std::byte{1};
        info[2] = std::byte(static_cast<uint8_t>(parts - 1 - part));
        vexa::store_le32(info, 6, size);
        vexa::store_le16(info, 10, id);
        r.insert(r.end(), info.begin(), info.end());
        len = std::min<uint32_t>(size, kBlock - 16);
    } else {
        from = streamAt - 16;
        len = std::min<uint32_t>(size - static_cast<uint32_t>(from), kBlock);
    }
    auto first = data.begin() + static_cast<std::ptrdiff_t>(base + from);
    r.insert(r.end(), first, first + static_cast<std::ptrdiff_t>(len));
    return r;
}

Bytes Controller::BinWrite(ByteSpan p)
{
    const std::string name = name_at(p, 4);
    const uint8_t b = u8(p, 1);
    const uint32_t remaining = le32(p, 12);
    Session& s = session_;
    // Every refusal also ends the transfer.
    auto fail = [&](uint8_t code) {
        s.active = false;
        return error_reply(0x59, code);
    };
    if (!storable_name(name)) return fail(kErrMalformed);

    ByteSpan data;
    // A session still short of its part's bytes takes this request as its next data block; the
    // remaining word and block byte must match what it expects.
    if (s.active && s.name == name && s.received < s.partSize) {
        // A later block of the part: data only.
        data = p.subspan(16);
        const uint32_t streamAt = 16 + s.received;
        if (remaining != s.partSize + 16 - streamAt || b != s.blocks - 1 - s.next) return fail(kErrSequence);
    } else {
        // A part's first block carries 1 and 1 at bytes 16 and 17, parts still to come at 18, size
        // at 22, id at 26, and data from 32.
        if (p.size() < 32 || u8(p, 16) != 1 || u8(p, 17) != 1) return fail(kErrMalformed);
        const uint32_t size = le32(p, 22);
        const uint16_t id = le16(p, 26);
        // With size 2000, remaining must be 2016 and b must be stream_blocks(2000)-1 = 1.
        if (size > kPart || remaining != size + 16 || b != stream_blocks(size) - 1) return fail(kErrSequence);
        // A part continues the file only as the one announced next; anything
        // else starts over, so the parts of one file stay counted.
        const bool continues = s.active && s.name == name && s.keyId == id && s.received == s.partSize &&
                               s.partsLeft > 0 && u8(p, 18) + 1 == s.partsLeft;
        if (!continues) {
            s = Session{};
            s.cmd = 0x59;
            s.keyId = id;
            s.name = name;
        }
        s.active = true;
        s.partSize = size;
        s.received = 0;
        s.blocks = stream_blocks(size);
        s.next = 0;
        s.partsLeft = u8(p, 18);
        data = p.subspan(32);
    }
    // Data may not pass the part's size, and the first block shares its kBlock with the 16-byte
    // info.
    if (data.size() > s.partSize - s.received || (s.next == 0 ? data.size() + 16 : data.size()) > kBlock)
        return fail(kErrRange);
    s.data.insert(s.data.end(), data.begin(), data.end());
    s.received += static_cast<uint32_t>(data.size());
    ++s.next;
    // A part whose bytes all arrived in fewer blocks than announced is out of sequence.
    if (s.received == s.partSize && s.next != s.blocks) return fail(kErrSequence);
    // Only after the last part is the whole file stored; earlier parts stay gathered in s.data
    // while the session waits for the next part's first block.
    if (s.received == s.partSize && s.partsLeft == 0) {
        auto& slot = image_.bins[{s.keyId, name}];
        if (slot.rel.empty()) slot.rel = BinPathFor(s.keyId, name);
        slot.data = std::move(s.data);
        s = Session{};
    }
    return header(p, b, 0);
}

}  // namespace plcsim
