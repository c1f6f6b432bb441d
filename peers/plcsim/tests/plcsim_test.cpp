// The controller stand-in answering the module's own requests: every request
// here is built by the module's builders and cut by its cutters, so both
// sides of the wire are held to the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "ZOR_ZEVO_LDT_BLOCK.h"
#include "ZOR_ZEVO_LDT_PACKET.h"
#include "controller.h"
#include "image.h"
#include "ldt.h"

using vexa::ByteSpan;
using vexa::Bytes;

namespace {

// The module's side of one exchange at a time, over a real transfer buffer.
struct Link {
    // The controller works on the image it was built with. Tests therefore check the image itself
    // after an exchange.
    plcsim::Controller& plc;
    // The buffer has the module's transfer size, so builders and cutters use the same offsets they
    // use on the real link.
    Bytes buf = Bytes(zevo::kTransferBufferSize);
    // Counts the busy replies that exchange() retried past, across every exchange on this link.
    int busyRetries = 0;

    // A writable view for the zevo builders, which write the request into the buffer.
    vexa::MutableByteSpan b() { return buf; }

    // Sends the built request; retries while busy. Returns the reply error code.
    uint8_t exchange()
    {
        // Each pass sends the request payload now in the buffer and writes the reply and its
        // length where the module expects them, then lets the module work out the error code. On a
        // busy code, the request is marked as a retry and sent again, so the loop ends only on a
        // non-busy code or a non-reply outcome.
        for (;;) {
            auto req = zevo::RequestPayload(buf);
            // A silent or dropped outcome has no reply to place, so 0xFF stands for it.
            plcsim::Outcome o = plc.Handle(Bytes(req.begin(), req.end()));
            if (o.kind != plcsim::Outcome::Reply) return 0xFF;
            // A reply longer than kReplyMax would not fit the module's reply area.
            EXPECT_LE(o.reply.size(), zevo::kReplyMax);
            std::copy(o.reply.begin(), o.reply.end(), buf.begin() + zevo::kReplyOffset);
            vexa::store_le16(buf, zevo::kReplyLengthOffset, static_cast<uint16_t>(o.reply.size()));
            const uint8_t code = zevo::ComputeReplyError(buf);
            if (code != zevo::kReplyBusy) return code;
            ++busyRetries;
            zevo::MarkBusyRetry(buf);
        }
    }
    // The data starts at different offsets for different replies: 16 for most, 26 for registers
    // and 32 for the first bin reply.
    Bytes data(std::size_t from)
    {
        auto d = zevo::ReplyData(buf, from);
        return {d.begin(), d.end()};
    }
};

// A whole source file read the way the module reads it.
Bytes read_source(Link& l, uint8_t type, const std::string& name, uint8_t* error = nullptr)
{
    // The first request asks for block 0, and its reply gives the number of blocks still to come.
    // Each later request carries that number counting down, and the read ends after the reply to
    // 0. The error code of the last exchange goes to *error, and a failing exchange returns the
    // data gathered so far.
    Bytes out;
    uint8_t remaining = 0;
    for (bool first = true;; first = false) {
        EXPECT_TRUE(zevo::CreateSourceFileReadPacket(l.b(), first ? 0 : remaining, type, name));
        const uint8_t code = l.exchange();
        if (error) *error = code;
        if (code != 0) return out;
        if (first) remaining = zevo::ReplyBlocksRemaining(l.buf);
        Bytes d = l.data(16);
        out.insert(out.end(), d.begin(), d.end());
        // An absent file answers its first request with no data, which ends the read with an empty
        // result.
        if (first && d.empty()) return out;
        if (remaining == 0) return out;
        --remaining;
    }
}

// SourceBlockAt cuts the file by its size until it reports no more blocks. Each packet carries the
// whole file size together with its slice. The first nonzero code stops the write and is returned.
// In the out-of-order test, a 5000-byte file goes out as block 2 with 1792 bytes and block 0 with
// 1416, leaving block 1 out.
uint8_t write_source(Link& l, uint8_t type, const std::string& name, const Bytes& file)
{
    zevo::SourceBlock blk;
    for (uint32_t i = 0; zevo::SourceBlockAt(static_cast<uint32_t>(file.size()), i, blk); ++i) {
        EXPECT_TRUE(zevo::CreateSourceFileWritePacket(l.b(), blk.blockNumber, type, name,
                                                      static_cast<uint32_t>(file.size()),
                                                      ByteSpan(file).subspan(blk.offset, blk.length), true));
        if (uint8_t code = l.exchange()) return code;
    }
    return 0;
}

// Two loops read the file: the outer one over parts and the inner one over the blocks of each
// part. The first reply of a part carries the bin information block, so its data starts at 32
// instead of 16. That reply also gives the blocks and parts remaining. The part field of the
// request starts at 0 and then counts down from the parts announced.
Bytes read_bin(Link& l, const std::string& name, uint16_t id)
{
    Bytes out;
    uint8_t parts = 0;
    for (;;) {
        uint8_t blocks = 0;
        for (bool first = true;; first = false) {
            EXPECT_TRUE(zevo::CreateBinFileReadPacket(l.b(), first ? 0 : blocks, name, parts, id));
            EXPECT_EQ(l.exchange(), 0);
            Bytes d;
            if (first) {
                zevo::BinInfo info;
                EXPECT_TRUE(zevo::ReplyBinInfo(l.buf, info));
                blocks = zevo::ReplyBlocksRemaining(l.buf);
                parts = info.partsRemaining;
                d = l.data(32);
                // A part size of zero marks an absent file, so ABSENT reads back empty.
                if (info.partSize == 0) return out;
            } else {
                d = l.data(16);
            }
            out.insert(out.end(), d.begin(), d.end());
            if (blocks == 0) break;
            --blocks;
        }
        if (parts == 0) return out;
        --parts;
    }
}

uint8_t write_bin(Link& l, const std::string& name, uint16_t id, const Bytes& file)
{
    // BinPartCount and BinPartSize split the file into parts. `base` moves past each part so that
    // block offsets, which count from the start of the part, index into the whole file.
    const uint32_t parts = zevo::BinPartCount(file.size());
    std::size_t base = 0;
    for (uint32_t part = 0; part < parts; ++part) {
        const uint32_t size = zevo::BinPartSize(file.size(), part);
        zevo::BinBlock blk;
        for (uint32_t i = 0; zevo::BinBlockAt(size, i, blk); ++i) {
            ByteSpan d = ByteSpan(file).subspan(base + blk.dataOffset, blk.dataLength);
            // Only the first block of a part carries the parts still to come (the last part sends
            // 0), the id and the part size. Later blocks carry just their number and the stream
            // count.
            const bool ok = blk.first ? zevo::CreateBinFileWritePacket(l.b(), blk.blockNumber, name,
                                                                       static_cast<uint8_t>(parts - 1 - part), id,
                                                                       size, blk.streamRemaining, d)
                                      : zevo::CreateBinFileWritePacket(l.b(), blk.blockNumber, name,
                                                                       blk.streamRemaining, d);
            EXPECT_TRUE(ok);
            if (uint8_t code = l.exchange()) return code;
        }
        base += size;
    }
    return 0;
}

// Members are built in declaration order, so the image exists before the controller that works on
// it, and the controller exists before the link that uses it.
class Plc : public ::testing::Test {
protected:
    plcsim::Image image = plcsim::MakeImage("MP2300");
    plcsim::Controller plc{image, {}};
    Link link{plc};
};

}  // namespace

TEST_F(Plc, PlcInfoAndCpuState)
{
    ASSERT_TRUE(zevo::CreatePlcInfoPacket(link.b()));
    ASSERT_EQ(link.exchange(), 0);
    Bytes info = link.data(16);
    ASSERT_EQ(info.size(), 16u);
    // The 16-byte information block starts with the model, NUL-terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data())), "MP2300");

    // Running, stopping and running again shows that bit 1 (value 2) of the status word follows
    // each CPU control request, in both directions.
    for (bool run : {false, true, false}) {
        ASSERT_TRUE(zevo::CreateCpuControlPacket(link.b(), run));
        ASSERT_EQ(link.exchange(), 0);
        ASSERT_TRUE(zevo::CreateStatusCheckPacket(link.b()));
        ASSERT_EQ(link.exchange(), 0);
        uint16_t word = 0;
        ASSERT_TRUE(zevo::ReplyStatusWord(link.buf, word));
        EXPECT_EQ((word & 2) != 0, run);
    }
    ASSERT_TRUE(zevo::CreateLoadControlPacket(link.b(), true));
    ASSERT_EQ(link.exchange(), 0);
    EXPECT_TRUE(image.loadOpen);
    ASSERT_TRUE(zevo::CreateLoadControlPacket(link.b(), 2, 1));
    ASSERT_EQ(link.exchange(), 0);
    EXPECT_EQ(image.flashSaves, 1u);
    // The controller answers these load control arguments as malformed.
    ASSERT_TRUE(zevo::CreateLoadControlPacket(link.b(), 3, 3));
    EXPECT_EQ(link.exchange(), plcsim::kErrMalformed);
}

TEST_F(Plc, SourceFilesInBlocks)
{
    struct Case {
        const char* folder;
        const char* name;
        std::size_t size;
    };
    // $SYSDEF (1792 bytes) and $SCAN_TB (1793) sit on either side of 1792, the full block carried
    // in the out-of-order write test. FUNC01 and $PCDEF add a multi-block file and a short one.
    for (const Case& c : {Case{"PRG/DEFTBL/", "$SYSDEF", 1792}, Case{"PRG/DEFTBL/", "$SCAN_TB", 1793},
                          Case{"PRG/FUNCTION/", "FUNC01", 5000 + 112}, Case{"PRG/TDEF/", "$PCDEF", 1072}}) {
        const uint8_t type = zevo::GetFileType(c.folder, c.name);
        const Bytes got = read_source(link, type, c.name);
        EXPECT_EQ(got.size(), c.size) << c.name;
        EXPECT_EQ(got, image.sources.at({type, c.name}).data) << c.name;
    }
    // An absent file answers one reply without data.
    EXPECT_TRUE(read_source(link, 3, "$TRACE02").empty());
    EXPECT_EQ(zevo::ReplyBlocksRemaining(link.buf), 0);

    // A write lands under the folder its type and name point to.
    Bytes file = plcsim::ComposeLdt({{0x1041, 0, 0, Bytes(1793 - 48, std::byte{0x5A})}});
    ASSERT_EQ(write_source(link, 1, "$GL05", file), 0);
    const auto& stored = image.sources.at({1, "$GL05"});
    EXPECT_EQ(stored.data, file);
    EXPECT_EQ(stored.rel, "PRG/DWGL/$GL05");
    // A read of the new file gives it back.
    EXPECT_EQ(read_source(link, 1, "$GL05"), file);
}

TEST_F(Plc, SourceBlocksOutOfOrderAreRefused)
{
    // A later block of a read that never began.
    ASSERT_TRUE(zevo::CreateSourceFileReadPacket(link.b(), 1, 2, "FUNC01"));
    EXPECT_EQ(link.exchange(), plcsim::kErrSequence);
    // A write whose blocks skip one: the total no longer matches the size.
    const Bytes file(5000, std::byte{1});
    // Block 2 is taken, but block 0 then arrives with 1792 + 1416 bytes received, short of the
    // 5000 announced. The write is refused, and nothing is stored under FUNC09.
    ASSERT_TRUE(zevo::CreateSourceFileWritePacket(link.b(), 2, 2, "FUNC09", 5000, ByteSpan(file).first(1792), true));
    ASSERT_EQ(link.exchange(), 0);
    ASSERT_TRUE(zevo::CreateSourceFileWritePacket(link.b(), 0, 2, "FUNC09", 5000, ByteSpan(file).first(1416), true));
    EXPECT_EQ(link.exchange(), plcsim::kErrSequence);
    EXPECT_EQ(image.sources.count({2, "FUNC09"}), 0u);
}

TEST_F(Plc, RegistersCutAsTheModuleCutsThem)
{
    // I registers: boundary 1000, total 3000, in nine requests.
    const uint32_t total = 3000, boundary = 1000;
    ASSERT_EQ(image.regs[1].size(), total);
    Bytes all;
    int requests = 0;
    for (uint32_t at = 0, n; (n = zevo::NextRegCount(zevo::kRegI, at, total, boundary)) != 0; at += n, ++requests) {
        ASSERT_TRUE(zevo::CreateRegReadPacket(link.b(), "", {}, zevo::kRegI, at, n));
        ASSERT_EQ(link.exchange(), 0) << at;
        Bytes d = link.data(26);
        ASSERT_EQ(d.size(), 2u * n);
        all.insert(all.end(), d.begin(), d.end());
    }
    EXPECT_EQ(requests, 9);
    for (uint32_t i = 0; i < total; ++i) {
        uint16_t v = 0;
        // Each register comes back as two little-endian bytes, in register order.
        vexa::load_le16(all, 2 * i, v);
        ASSERT_EQ(v, image.regs[1][i]) << i;
    }

    // What a careless cut would send is refused.
    struct Bad {
        uint8_t kind;
        uint32_t start, count;
        uint8_t code;
    };
    for (const Bad& c : {Bad{zevo::kRegI, 900, 200, plcsim::kErrRange}, Bad{zevo::kRegI, 2000, 100, plcsim::kErrRange},
                         Bad{zevo::kRegM, 0, 370, plcsim::kErrRange}, Bad{zevo::kRegM, 1990, 11, plcsim::kErrRange},
                         Bad{4, 0, 1, plcsim::kErrMalformed}}) {
        ASSERT_TRUE(zevo::CreateRegReadPacket(link.b(), "", {}, c.kind, c.start, c.count));
        EXPECT_EQ(link.exchange(), c.code) << int{c.kind} << " " << c.start;
    }

    // A write of M registers, read back.
    const Bytes values = vexa::bytes_of({0x34, 0x12, 0x78, 0x56});
    ASSERT_TRUE(zevo::CreateRegWritePacket(link.b(), "", {}, zevo::kRegM, 10, values));
    ASSERT_EQ(link.exchange(), 0);
    EXPECT_EQ(image.regs[3][10], 0x1234);
    EXPECT_EQ(image.regs[3][11], 0x5678);
}

TEST_F(Plc, LocalRegistersByFunctionNameAndDrawingCode)
{
    // A function's local D registers are named by the function. The first ten read back equal the
    // bytes stored in funcRegs[0].
    ASSERT_TRUE(zevo::CreateRegReadPacket(link.b(), "FUNC01", {}, zevo::kRegD, 0, 10));
    ASSERT_EQ(link.exchange(), 0);
    EXPECT_EQ(link.data(26), image.funcRegs.at(0).second);

    plcsim::DwgCode code{};
    ASSERT_TRUE(plcsim::DrawingCode("$GA01_01", code));
    EXPECT_EQ(code, (plcsim::DwgCode{'A', 1, 1}));
    Bytes all;
    // A drawing's local registers are named by its three-byte code instead of a name. All 400 D
    // registers are read with no boundary and compared with that drawing's dwgRegs bytes.
    for (uint32_t at = 0, n; (n = zevo::NextRegCount(zevo::kRegD, at, 400, 0)) != 0; at += n) {
        ASSERT_TRUE(zevo::CreateRegReadPacket(link.b(), "", {code[0], code[1], code[2]}, zevo::kRegD, at, n));
        ASSERT_EQ(link.exchange(), 0);
        Bytes d = link.data(26);
        all.insert(all.end(), d.begin(), d.end());
    }
    auto it = std::find_if(image.dwgRegs.begin(), image.dwgRegs.end(), [&](auto& e) { return e.first == code; });
    ASSERT_NE(it, image.dwgRegs.end());
    EXPECT_EQ(all, it->second);
}

TEST_F(Plc, TablesInWindows)
{
    // Iterating a sorted copy keeps the order fixed, and the writes below, which change
    // image.tables, cannot disturb the loop.
    for (const auto& [name, table] : std::map<std::string, plcsim::Table>(image.tables)) {
        const zevo::TableShape shape{table.rows, table.cols, table.size, table.differing};
        std::vector<uint32_t> cols;
        // Tables whose columns differ in size get their column sizes from record 0x104A of the
        // table's own type-6 source. The window cutter needs those sizes.
        if (table.differing) {
            plcsim::Found f;
            ASSERT_TRUE(plcsim::FindRecord(image.sources.at({6, name}).data, 0x104A, -1, f));
            ASSERT_TRUE(zevo::ReadColumnSizes(f.payload, table.cols, cols)) << name;
        }
        // Read it whole, window by window.
        Bytes got;
        uint32_t rows = 0, done = 0;
        int windows = 0;
        zevo::TableCut cut;
        while (rows < table.rows) {
            // Each window is limited to kTableReadMax bytes. AdvanceTableWindow moves `rows` and
            // `done` past it, so a long row is read in several windows.
            ASSERT_TRUE(zevo::NextTableWindow(shape, cols, rows, done, zevo::kTableReadMax, cut)) << name;
            ASSERT_TRUE(zevo::CreateTableDataFileReadPacket(link.b(), name, cut.window));
            ASSERT_EQ(link.exchange(), 0) << name;
            Bytes d = link.data(16);
            ASSERT_EQ(d.size(), cut.bytes) << name;
            got.insert(got.end(), d.begin(), d.end());
            zevo::AdvanceTableWindow(cut.window, table.cols, rows, done);
            ++windows;
        }
        EXPECT_EQ(got, table.data) << name;
        // When one row is larger than 1792 bytes, at least one row needs more than one window, so
        // the windows outnumber the rows.
        if (table.size / table.rows > 1792) {
            EXPECT_GT(windows, static_cast<int>(table.rows)) << name;
        }

        // Write it back inverted.
        Bytes inverted = table.data;
        // Inverting every byte makes every written byte differ from the stored one, so a skipped
        // or misplaced write window would show in the comparison.
        for (auto& x : inverted) x = ~x;
        std::size_t at = 0;
        rows = done = 0;
        while (rows < table.rows) {
            ASSERT_TRUE(zevo::NextTableWindow(shape, cols, rows, done, zevo::kTableWriteMax, cut)) << name;
            ASSERT_TRUE(zevo::CreateTableDataFileWritePacket(link.b(), name, cut.window,
                                                             ByteSpan(inverted).subspan(at, cut.bytes)));
            ASSERT_EQ(link.exchange(), 0) << name;
            at += cut.bytes;
            zevo::AdvanceTableWindow(cut.window, table.cols, rows, done);
        }
        EXPECT_EQ(image.tables.at(name).data, inverted) << name;
    }

    ASSERT_TRUE(zevo::CreateTableDataFileReadPacket(link.b(), "NOSUCH", {1, 1, 1, 1}));
    EXPECT_EQ(link.exchange(), plcsim::kErrNotFound);
    // A window of 8 on TBLWIDE comes to 1920 bytes, more than the controller returns in one reply.
    ASSERT_TRUE(zevo::CreateTableDataFileReadPacket(link.b(), "TBLWIDE", {1, 1, 1, 8}));  // 1920 bytes
    EXPECT_EQ(link.exchange(), plcsim::kErrRange);
    ASSERT_TRUE(zevo::CreateTableDataFileReadPacket(link.b(), "TBLEQ", {1, 2, 2, 3}));  // columns across rows
    EXPECT_EQ(link.exchange(), plcsim::kErrRange);
    // The window covers one 16-byte row but carries only 15 bytes.
    ASSERT_TRUE(zevo::CreateTableDataFileWritePacket(link.b(), "TBLEQ", {1, 1, 1, 4}, Bytes(15)));  // row is 16
    EXPECT_EQ(link.exchange(), plcsim::kErrRange);
}

TEST_F(Plc, BinFilesInPartsAndStreams)
{
    const Bytes& ctask = image.bins.at({zevo::kBinIdCtd, "CTASK1"}).data;
    // Two times 131056 plus 100 gives a file well past one part, so the read goes through the
    // outer loop of read_bin.
    ASSERT_EQ(ctask.size(), 2u * 131056 + 100);
    EXPECT_EQ(read_bin(link, "CTASK1", zevo::kBinIdCtd), ctask);
    EXPECT_EQ(read_bin(link, "CFUNC1", zevo::kBinIdCfd), image.bins.at({zevo::kBinIdCfd, "CFUNC1"}).data);
    EXPECT_TRUE(read_bin(link, "ABSENT", zevo::kBinIdCtd).empty());

    // The sizes lie at and just past 131056 and its double, plus a tiny file. Each write of
    // NEWTASK replaces the one before it.
    for (std::size_t size : {std::size_t{131056}, std::size_t{131057}, std::size_t{262112}, std::size_t{5}}) {
        Bytes file(size);
        // Mixing the size into the pattern makes each file differ from the one it replaces.
        for (std::size_t i = 0; i < size; ++i) file[i] = std::byte(static_cast<uint8_t>(i * 31 + size));
        ASSERT_EQ(write_bin(link, "NEWTASK", zevo::kBinIdCtd, file), 0) << size;
        const auto& stored = image.bins.at({zevo::kBinIdCtd, "NEWTASK"});
        EXPECT_EQ(stored.data, file) << size;
        EXPECT_EQ(stored.rel, "PRG/CTASK/NEWTASK/NEWTASK.CTD");
    }

    // A later block sent with the wrong stream count is refused.
    const Bytes file(4000);
    // The first block of a 4000-byte part announces a stream of 4016 and carries 1776 bytes. The
    // next block repeats 4016 as its stream count, which the controller refuses.
    ASSERT_TRUE(zevo::CreateBinFileWritePacket(link.b(), 2, "BAD", 0, zevo::kBinIdCfd, 4000, 4016,
                                               ByteSpan(file).first(1776)));
    ASSERT_EQ(link.exchange(), 0);
    ASSERT_TRUE(zevo::CreateBinFileWritePacket(link.b(), 1, "BAD", 4016, ByteSpan(file).first(1792)));
    EXPECT_EQ(link.exchange(), plcsim::kErrSequence);
}

TEST_F(Plc, ATableMapClaimingTooMuchMemoryLeavesThoseTablesOut)
{
    // Two 64-byte map entries, each with the name at offset 2, the value 1 at offsets 10 and 14,
    // and the size at offset 20.
    Bytes map(2 * 64);
    for (const auto& [i, name, size] : {std::tuple{0, "HUGE", 0xFFFFFFF0u}, std::tuple{1, "SMALL", 8u}}) {
        const std::size_t at = std::size_t(i) * 64;
        std::copy_n(reinterpret_cast<const std::byte*>(name), std::strlen(name), map.begin() + at + 2);
        vexa::store_le32(map, at + 10, 1);
        vexa::store_le32(map, at + 14, 1);
        vexa::store_le32(map, at + 20, size);
    }
    // Writing the map as the type-6 $HTBLMAP source is what makes the controller build its tables.
    ASSERT_EQ(write_source(link, 6, "$HTBLMAP", plcsim::ComposeLdt({{0x1048, 0, 2, map}})), 0);
    // HUGE claims 0xFFFFFFF0 bytes and gets no table, while SMALL, in the same map, still gets its
    // 8 bytes.
    EXPECT_FALSE(image.tables.contains("HUGE"));
    ASSERT_TRUE(image.tables.contains("SMALL"));
    EXPECT_EQ(image.tables.at("SMALL").data.size(), 8u);
}

TEST_F(Plc, BinPartsCountOnlyAsAnnounced)
{
    // Parts that keep announcing more parts to come do not pile up: a part
    // that is not the one announced next starts the file over.
    const Bytes a = vexa::bytes_of({1, 2, 3}), b = vexa::bytes_of({4, 5}), c = vexa::bytes_of({6});
    // Part a announces one more part. Part b announces one more again, so it is not the last part
    // that a announced and it starts the file over. Part c announces none and completes it,
    // leaving only b and c. Each stream count is the part size plus 16.
    for (const auto& [part, left] : {std::pair{&a, 1}, std::pair{&b, 1}, std::pair{&c, 0}}) {
        ASSERT_TRUE(zevo::CreateBinFileWritePacket(link.b(), 0, "PARTS", static_cast<uint8_t>(left), zevo::kBinIdCtd,
                                                   static_cast<uint32_t>(part->size()),
                                                   static_cast<uint32_t>(part->size() + 16), *part));
        ASSERT_EQ(link.exchange(), 0);
    }
    EXPECT_EQ(image.bins.at({zevo::kBinIdCtd, "PARTS"}).data, vexa::bytes_of({4, 5, 6}));
}

TEST(PlcFaults, BusyErrorSilenceAndDrop)
{
    plcsim::Image image = plcsim::MakeImage("MP2310");
    plcsim::Faults f;
    // After one request is answered normally, the next is answered busy twice before it is served.
    f.busyCount = 2;
    f.busyAfter = 1;
    f.errorFor["$SYSDEF"] = 0x41;
    f.errorFor["TBLEQ"] = 0x42;
    {
        plcsim::Controller plc(image, f);
        Link l{plc};
        ASSERT_TRUE(zevo::CreatePlcInfoPacket(l.b()));
        EXPECT_EQ(l.exchange(), 0);
        EXPECT_EQ(l.busyRetries, 0);
        ASSERT_TRUE(zevo::CreatePlcInfoPacket(l.b()));
        EXPECT_EQ(l.exchange(), 0);
        EXPECT_EQ(l.busyRetries, 2);  // answered after two busy replies, to the retry marked in bit 7
        // Byte 4 of "MP2310" is '1'.
        EXPECT_EQ(l.data(16).at(4), std::byte{'1'});

        uint8_t code = 0;
        read_source(l, 3, "$SYSDEF", &code);
        EXPECT_EQ(code, 0x41);
        ASSERT_TRUE(zevo::CreateTableDataFileReadPacket(l.b(), "TBLEQ", {1, 1, 1, 4}));
        EXPECT_EQ(l.exchange(), 0x42);
    }
    plcsim::Faults byCommand;
    // The fault is keyed by command: the status check gets 0x85, while the PLC information request
    // still succeeds.
    byCommand.errorForCommand[0x14] = 0x85;
    {
        plcsim::Controller plc(image, byCommand);
        Link l{plc};
        ASSERT_TRUE(zevo::CreateStatusCheckPacket(l.b()));
        EXPECT_EQ(l.exchange(), 0x85);
        ASSERT_TRUE(zevo::CreatePlcInfoPacket(l.b()));
        EXPECT_EQ(l.exchange(), 0);
    }
    plcsim::Faults quiet;
    // Only the first request is answered, and the next one is met with silence.
    quiet.silentAfter = 1;
    plcsim::Controller silent(image, quiet);
    const Bytes plcInfo = vexa::bytes_of({0x20, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(silent.Handle(plcInfo).kind, plcsim::Outcome::Reply);
    EXPECT_EQ(silent.Handle(plcInfo).kind, plcsim::Outcome::Silent);

    plcsim::Faults drop;
    drop.dropAfter = 1;
    plcsim::Controller dropping(image, drop);
    EXPECT_EQ(dropping.Handle(plcInfo).kind, plcsim::Outcome::Reply);
    EXPECT_EQ(dropping.Handle(plcInfo).kind, plcsim::Outcome::Drop);
    // The drop happens once: the request after it is answered again.
    EXPECT_EQ(dropping.Handle(plcInfo).kind, plcsim::Outcome::Reply);  // once

    // Every answer is held for the delay unless a count of slow ones is given.
    EXPECT_TRUE(plcsim::Controller(image, {}).Handle(plcInfo).slow);
    plcsim::Faults slow;
    slow.slowCount = 2;
    slow.slowAfter = 1;
    plcsim::Controller late(image, slow);
    std::vector<bool> held;
    for (int i = 0; i < 4; ++i) held.push_back(late.Handle(plcInfo).slow);
    // By default every answer is held. With a count of 2 after 1, only the second and third are
    // held.
    EXPECT_EQ(held, (std::vector<bool>{false, true, true, false}));
}

TEST(PlcRequests, MalformedRequestsAreAnsweredNotTrusted)
{
    plcsim::Image image = plcsim::MakeImage("MP2300");
    plcsim::Controller plc(image, {});
    struct Case {
        const char* what;
        Bytes request;
    };
    Bytes regWriteShort = vexa::bytes_of({0x15, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                          3, 0x10, 0, 0, 0, 0, 0, 0, 0xFF, 0x00, 1, 2});
    // A table write of 44 bytes whose size word at offset 12 claims 1000.
    Bytes tableWriteLie(40 + 4);
    tableWriteLie[0] = std::byte{0x1F};
    vexa::store_le32(tableWriteLie, 12, 1000);  // claims more than it carries
    const std::vector<Case> cases = {
        {"too short", vexa::bytes_of({0x20, 0, 7})},
        {"unknown command", Bytes(16, std::byte{0x33})},
        {"register write shorter than its count", regWriteShort},
        {"table write whose size word lies", tableWriteLie},
        {"bin read without its information block", vexa::bytes_of({0x58, 0, 7, 0x1F, 'A', 0, 0, 0, 0, 0, 0, 0,
                                                                   16, 0, 0, 0})},
        // Stored names become path components when the memory is saved.
        {"source write of a name that climbs out of its folder",
         vexa::bytes_of({0x11, 0, 7, 0x12, '.', '.', '/', '.', '.', '/', 'a', 'b', 0, 0, 0, 0})},
        {"bin write of a name that climbs out of its folder",
         vexa::bytes_of({0x59, 0, 7, 0x1F, '.', '.', '/', '.', '.', 0, 0, 0, 16, 0, 0, 0,
                         1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x11, 0, 0, 0, 0})},
    };
    // Each malformed request still gets a reply, with bit 7 of the first byte set and
    // kErrMalformed as the code.
    for (const auto& c : cases) {
        plcsim::Outcome o = plc.Handle(c.request);
        ASSERT_EQ(o.kind, plcsim::Outcome::Reply) << c.what;
        ASSERT_GE(o.reply.size(), 2u) << c.what;
        EXPECT_NE(static_cast<uint8_t>(o.reply[0]) & 0x80, 0) << c.what;
        EXPECT_EQ(static_cast<uint8_t>(o.reply[1]), plcsim::kErrMalformed) << c.what;
    }
    // None of the climbing names reached the image, so no stored path contains "..".
    for (const auto& [key, file] : image.sources) EXPECT_EQ(file.rel.find(".."), std::string::npos) << file.rel;
    for (const auto& [key, file] : image.bins) EXPECT_EQ(file.rel.find(".."), std::string::npos) << file.rel;
}
