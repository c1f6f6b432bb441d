// Request bytes and reply readers over the transfer buffer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZOR_ZEVO_LDT_PACKET.h"

using namespace zevo;
using vexa::Bytes;
using vexa::bytes_of;

namespace {

// Stands in for the transfer buffer. It is prefilled with 0xEE, so any byte a builder writes
// outside its request shows up. request() copies out what RequestPayload frames. reply() places a
// reply at kReplyOffset and stores its length at kReplyLengthOffset.
struct Buffer {
    Bytes b = Bytes(kTransferBufferSize, std::byte{0xEE});
    vexa::MutableByteSpan span() { return b; }
    Bytes request() const
    {
        auto p = RequestPayload(b);
        return {p.begin(), p.end()};
    }
    void reply(const Bytes& r)
    {
        std::copy(r.begin(), r.end(), b.begin() + kReplyOffset);
        // The length is stored little-endian after the copy. reply({}) writes length 0 but leaves
        // any older reply bytes in place, and the stale-reply case below relies on that.
        vexa::store_le16(b, kReplyLengthOffset, static_cast<uint16_t>(r.size()));
    }
};

// Returns n bytes counting up from `first`, each cut to 8 bits. seq(5, 0xA0) gives A0 A1 A2 A3 A4.
Bytes seq(std::size_t n, int first = 0)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = std::byte(static_cast<uint8_t>(first + i));
    return out;
}

// Appends b to a copy of a and returns it, so case tables can join a fixed head and its data.
Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A default-constructed DwgCode, passed where a request names no drawing.
const DwgCode kNoDwg{};

}  // namespace

// Each case builds into a fresh Buffer and compares the whole request byte for byte. This catches
// field order, padding and length together.
TEST(Packet, BuildersLayEveryKindOut)
{
    const Bytes data = seq(5, 0xA0);
    struct Case {
        const char* what;
        std::function<bool(vexa::MutableByteSpan)> build;
        Bytes expect;
    };
    // Names are zero-padded to 8 bytes, e.g. "$PCDEF" plus two zeros. Numbers are little-endian:
    // 369 = 0x0171 appears as 71 01, 0x12345 as 45 23 01, 131072 = 0x20000 as 00 00 02 00, 131056
    // = 0x1FFF0 as F0 FF 01 00, and 3600 = 0x0E10 as 10 0E.
    const std::vector<Case> cases = {
        {"source read", [](auto b) { return CreateSourceFileReadPacket(b, 3, 5, "$PCDEF"); },
         bytes_of({0x10, 3, 7, 0x15, '$', 'P', 'C', 'D', 'E', 'F', 0, 0, 0, 0, 0, 0})},
        {"source write", [&](auto b) { return CreateSourceFileWritePacket(b, 1, 9, "$GRPDEF", 0x12345, data, true); },
         cat(bytes_of({0x11, 1, 7, 0x19, '$', 'G', 'R', 'P', 'D', 'E', 'F', 0, 0x45, 0x23, 1, 0}), data)},
        {"source write .CTG", [&](auto b) { return CreateSourceFileWritePacket(b, 0, 15, "TASK1", 5, data, false); },
         cat(bytes_of({0x11, 0, 7, 0x1F, 'T', 'A', 'S', 'K', '1', 0, 0, 0, 5, 0, 0, 0}), data)},
        {"register read, function local",
         [](auto b) { return CreateRegReadPacket(b, "FN1", kNoDwg, kRegD, 0x0102, 369); },
         bytes_of({0x14, 0, 7, 0x10, 'F', 'N', '1', 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0x10, 0x02, 0x01, 0, 0, 0, 0, 0x71,
                   0x01})},
        {"register read, drawing local",
         [](auto b) { return CreateRegReadPacket(b, "", DwgCode{'H', 1, 0xFF}, kRegD, 0, 2); },
         bytes_of({0x14, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0x10, 0, 0, 'H', 1, 0xFF, 0, 2, 0})},
        {"register write", [](auto b) { return CreateRegWritePacket(b, "", kNoDwg, kRegM, 7, bytes_of({1, 2, 3, 4})); },
         bytes_of({0x15, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0x10, 7, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 4})},
        {"cpu run", [](auto b) { return CreateCpuControlPacket(b, true); },
         cat(bytes_of({0x18, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 1}), Bytes(14))},
        {"cpu stop", [](auto b) { return CreateCpuControlPacket(b, false); },
         cat(bytes_of({0x18, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 2}), Bytes(14))},
        {"load open", [](auto b) { return CreateLoadControlPacket(b, true); },
         cat(bytes_of({0x1A, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 1}), Bytes(14))},
        {"load close", [](auto b) { return CreateLoadControlPacket(b, false); },
         cat(bytes_of({0x1A, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 2}), Bytes(14))},
        {"flash save", [](auto b) { return CreateLoadControlPacket(b, 2, 1); },
         cat(bytes_of({0x1A, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 2, 1}), Bytes(14))},
        {"table read", [](auto b) { return CreateTableDataFileReadPacket(b, "TBL01", {2, 1, 3, 4}); },
         bytes_of({0x1E, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0, 'T', 'B', 'L', '0', '1', 0, 0, 0,
                   2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0})},
        {"table write", [&](auto b) { return CreateTableDataFileWritePacket(b, "T", {1, 2, 1, 2}, data); },
         cat(bytes_of({0x1F, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 29, 0, 0, 0, 'T', 0, 0, 0, 0, 0, 0, 0,
                       1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}),
             data)},
        {"plc info", [](auto b) { return CreatePlcInfoPacket(b); },
         bytes_of({0x20, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"status check", [](auto b) { return CreateStatusCheckPacket(b); },
         bytes_of({0x14, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x10, 0x28, 0, 0, 0, 0, 0, 1, 0})},
        {"bin read", [](auto b) { return CreateBinFileReadPacket(b, 0, "CT1", 0, kBinIdCtd); },
         bytes_of({0x58, 0, 7, 0x1F, 'C', 'T', '1', 0, 0, 0, 0, 0, 16, 0, 0, 0,
                   1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x11, 0, 0, 0, 0})},
        {"bin write long",
         [&](auto b) { return CreateBinFileWritePacket(b, 73, "CF1", 1, kBinIdCfd, 131056, 131072, data); },
         cat(bytes_of({0x59, 73, 7, 0x1F, 'C', 'F', '1', 0, 0, 0, 0, 0, 0x00, 0x00, 0x02, 0,
                       1, 1, 1, 0, 0, 0, 0xF0, 0xFF, 0x01, 0, 0x11, 0x11, 0, 0, 0, 0}),
             data)},
        {"bin write short", [&](auto b) { return CreateBinFileWritePacket(b, 2, "CF1", 3600, data); },
         cat(bytes_of({0x59, 2, 7, 0x1F, 'C', 'F', '1', 0, 0, 0, 0, 0, 0x10, 0x0E, 0, 0}), data)},
    };
    // A fresh Buffer per case keeps one case's bytes from passing for the next case's.
    for (const auto& c : cases) {
        Buffer buf;
        ASSERT_TRUE(c.build(buf.span())) << c.what;
        EXPECT_EQ(buf.request(), c.expect) << c.what;
        uint16_t len = 0;
        // The stored request length must match the payload size the table expects, not just the
        // bytes.
        vexa::load_le16(buf.b, kRequestLengthOffset, len);
        EXPECT_EQ(len, c.expect.size()) << c.what;
        // The reserved words and the reply side stay untouched.
        EXPECT_EQ(buf.b[0], std::byte{0xEE}) << c.what;
        EXPECT_EQ(buf.b[kReplyOffset], std::byte{0xEE}) << c.what;
    }
}

// Names longer than 8 characters fail: "ABCDEFGH" fits, "ABCDEFGHI" does not. Source write data
// fits at 2024 bytes and fails at 2025 and 2041. A register address of 0x10000 no longer fits in
// 16 bits.
TEST(Packet, RefusesLongNamesAndOversizedData)
{
    Buffer buf;
    const Bytes big(2041);
    EXPECT_TRUE(CreateSourceFileReadPacket(buf.span(), 0, 1, "ABCDEFGH"));
    EXPECT_FALSE(CreateSourceFileReadPacket(buf.span(), 0, 1, "ABCDEFGHI"));
    EXPECT_FALSE(CreateSourceFileWritePacket(buf.span(), 0, 1, "ABCDEFGHI", 1, bytes_of({1}), true));
    EXPECT_FALSE(CreateRegReadPacket(buf.span(), "FUNCTION1", kNoDwg, kRegD, 0, 1));
    EXPECT_FALSE(CreateRegReadPacket(buf.span(), "", kNoDwg, kRegI, 0x10000, 1));
    EXPECT_FALSE(CreateRegWritePacket(buf.span(), "", kNoDwg, kRegM, 0, bytes_of({1, 2, 3})));
    EXPECT_FALSE(CreateTableDataFileReadPacket(buf.span(), "TABLE0001", {1, 1, 1, 1}));
    EXPECT_FALSE(CreateBinFileReadPacket(buf.span(), 0, "CTASK0001", 0, kBinIdCtd));
    EXPECT_FALSE(CreateSourceFileWritePacket(buf.span(), 0, 1, "A", 1, big, true));
    EXPECT_TRUE(CreateSourceFileWritePacket(buf.span(), 0, 1, "A", 1, Bytes(2024), true));
    EXPECT_FALSE(CreateSourceFileWritePacket(buf.span(), 0, 1, "A", 1, Bytes(2025), true));
    Bytes small(100);
    // A 100-byte buffer is too small to hold the transfer layout, so even the empty plc info
    // request is refused.
    EXPECT_FALSE(CreatePlcInfoPacket(small));
}

// The parameter word counts the 24 bytes of name and four indexes plus the data: 24 + 1768 = 1792.
// The request adds the 16-byte head, giving 1808.
TEST(Packet, TableWriteOfFullWindowCarries1792)
{
    Buffer buf;
    ASSERT_TRUE(CreateTableDataFileWritePacket(buf.span(), "T", {1, 1, 13, 4}, Bytes(1768)));
    uint32_t param = 0;
    vexa::load_le32(buf.request(), 12, param);
    EXPECT_EQ(param, 1792u);
    EXPECT_EQ(buf.request().size(), 1808u);
}

// Bit 0x80 of r[0] marks an error, and only then does r[1] carry the code. 0x94 with 0x9B gives
// 0x9B, while 0x14 with 0x9B gives 0. An error bit with no second byte gives 0. The span and byte
// readers must agree on each case.
TEST(Packet, ReplyErrorCode)
{
    struct Case {
        const char* what;
        Bytes reply;
        uint8_t code;
    };
    const std::vector<Case> cases = {
        {"busy error reply", bytes_of({0x94, 0x9B, 0, 0}), 0x9B},
        {"normal reply whose r[1] looks busy", bytes_of({0x14, 0x9B, 0, 0}), 0},
        {"other error", bytes_of({0x90, 0x41}), 0x41},
        {"error bit, no code byte", bytes_of({0x90}), 0},
    };
    for (const auto& c : cases) {
        Buffer buf;
        buf.reply(c.reply);
        EXPECT_EQ(ComputeReplyError(buf.span()), c.code) << c.what;
        EXPECT_EQ(GetReplyError(buf.b), c.code) << c.what;
    }

    // Length 0: an older reply still in the buffer counts for nothing.
    Buffer stale;
    stale.reply(bytes_of({0x94, 0x9B}));
    // Only the length goes to 0. The old 0x94 0x9B bytes stay in the buffer, yet they yield
    // neither an error nor a payload.
    stale.reply({});
    EXPECT_EQ(ComputeReplyError(stale.span()), 0);
    EXPECT_TRUE(ReplyPayload(stale.b).empty());
}

// MarkBusyRetry only sets bit 7 of the command byte, 0x14 to 0x94. Restoring that byte must give
// back the original request exactly.
TEST(Packet, BusyRetryMarksTheCommandOnly)
{
    Buffer buf;
    ASSERT_TRUE(CreateStatusCheckPacket(buf.span()));
    Bytes before = buf.request();
    MarkBusyRetry(buf.span());
    Bytes after = buf.request();
    EXPECT_EQ(after[0], std::byte{0x94});
    after[0] = before[0];
    EXPECT_EQ(after, before);
}

// Every reader is bounded by the stored reply length, not by what the buffer holds. In a 28-byte
// reply the status word r[26..27] reads 2, ReplyData from 26 has 2 bytes, and ReplyData from 28 is
// empty.
TEST(Packet, ReplyReadersStayInsideTheReply)
{
    Buffer buf;
    // A status reply of 28 bytes: r[26..27] = 0x0002 (running).
    Bytes r(28);
    r[0] = std::byte{0x14};
    r[26] = std::byte{0x02};
    buf.reply(r);
    uint16_t word = 0;
    ASSERT_TRUE(ReplyStatusWord(buf.b, word));
    EXPECT_EQ(word, 2);
    EXPECT_EQ(ReplyData(buf.b, 26).size(), 2u);
    EXPECT_TRUE(ReplyData(buf.b, 28).empty());

    // Too short for the status word, although the buffer beyond holds bytes.
    buf.reply(Bytes(27));
    // With 27 bytes, r[27] lies outside the reply, so the word is refused.
    EXPECT_FALSE(ReplyStatusWord(buf.b, word));

    // A reply length beyond the reply area is clamped to it.
    vexa::store_le16(buf.b, kReplyLengthOffset, 0xFFFF);
    EXPECT_EQ(ReplyPayload(buf.b).size(), kReplyMax);

    // Bin info of a first reply.
    Bytes first = bytes_of({0x58, 5, 7, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            1, 1, 2, 0, 0, 0, 0xF0, 0xFF, 0x01, 0, 0x10, 0x11, 0, 0, 0, 0, 0xAA});
    buf.reply(first);
    BinInfo info;
    ASSERT_TRUE(ReplyBinInfo(buf.b, info));
    EXPECT_EQ(info.partsRemaining, 2);
    EXPECT_EQ(info.partSize, 131056u);
    EXPECT_EQ(info.fileId, kBinIdCtd);
    EXPECT_EQ(ReplyBlocksRemaining(buf.b), 5);
    auto tail = ReplyData(buf.b, 32);
    EXPECT_EQ(Bytes(tail.begin(), tail.end()), bytes_of({0xAA}));
    buf.reply(Bytes(31));
    // At 31 bytes the 32-byte head is incomplete, so no bin info is read.
    EXPECT_FALSE(ReplyBinInfo(buf.b, info));
}

// Folders match regardless of case ("prg/tdef/") and must match as a whole: "PRG/DWGAB/" is not
// "PRG/DWGA/". Within one folder, the name can change the code, as "$GRPDEF" and "$PCDEF" do in
// "PRG/TDEF/".
TEST(Packet, FileTypeCodes)
{
    struct Case {
        const char* folder;
        const char* name;
        uint8_t code;
    };
    const std::vector<Case> cases = {
        {"PRG/DWGH/MOTION/", "$GRPDEF", 3}, {"PRG/TDEF/", "$GRPDEF", 3},   {"PRG/TDEF/", "$PCDEF", 5},
        {"prg/tdef/", "$USERMNG", 5},       {"PRG/DEFTBL/", "$SYSDEF", 3}, {"PRG/FUNCTION/", "FN1", 2},
        {"PRG/IOMAP/", "$SLOTCFG", 4},      {"PRG/IOMAP/", "$ESLT001", 3}, {"PRG/TBLDATA/", "TBL1", 6},
        {"PRG/CTBDATA/", "CT1", 7},         {"PRG/DWGH/MOTION/", "MPM001", 9}, {"PRG/CTASK/", "$CTSKMAP", 15},
        {"PRG/CFUNC/CF1/", "CF1", 15},      {"PRG/DWGA/", "$GA01", 1},     {"prg/dwgt/", "X", 1},
        {"PRG/DWG/", "X", 0},               {"PRG/DWGAB/", "X", 0},        {"PRG/RXDATA/", "$MREG", 0},
        {"", "X", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(GetFileType(c.folder, c.name), c.code) << c.folder << c.name;
    // Extensions match regardless of case. Only .ctd and .cfd have bin ids, and .ctg and .cfg
    // clear the write flag.
    EXPECT_EQ(GetBinFileId(".ctd"), kBinIdCtd);
    EXPECT_EQ(GetBinFileId(".CFD"), kBinIdCfd);
    EXPECT_EQ(GetBinFileId(".CTG"), 0);
    EXPECT_FALSE(GetWriteFlag(".ctg"));
    EXPECT_FALSE(GetWriteFlag(".CFG"));
    EXPECT_TRUE(GetWriteFlag(""));
    EXPECT_TRUE(GetWriteFlag(".TDF"));
}

TEST(Packet, RegisterKindTable)
{
    Bytes payload(0xAD);
    // Stores v little-endian at off and off + 1, as the controller's words are read.
    auto put = [&](std::size_t off, uint16_t v) {
        payload[off] = std::byte(static_cast<uint8_t>(v));
        payload[off + 1] = std::byte(static_cast<uint8_t>(v >> 8));
    };
    put(0x80, 100);   // S
    put(0x82, 1000);  // I boundary
    put(0x84, 800);   // O boundary
    put(0x86, 4096);  // M
    put(0x8E, 64);    // C
    put(0xA7, 2000);  // I beyond the boundary (odd offset)
    put(0xAB, 300);   // O beyond the boundary (odd offset)
    RegCounts counts;
    ASSERT_TRUE(ReadRegCounts(payload, counts));
    RegCounts shortCounts;
    EXPECT_FALSE(ReadRegCounts(vexa::ByteSpan(payload).first(0xAC), shortCounts));

    struct Case {
        uint8_t kind;
        const char* file;
        uint16_t id;
        uint32_t count;
        uint32_t boundary;
    };
    const std::vector<Case> cases = {
        {kRegS, "$SREG", 0x1038, 100, 0},   {kRegI, "$IREG", 0x1039, 3000, 1000}, {kRegO, "$OREG", 0x103A, 1100, 800},
        {kRegM, "$MREG", 0x103B, 4096, 0},  {kRegC, "$CREG", 0x1037, 64, 0},      {4, "", 0xFFFF, 0, 0},
        {6, "", 0xFFFF, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetRegFileName(c.kind), c.file) << int{c.kind};
        EXPECT_EQ(GetRegPktId(c.kind), c.id) << int{c.kind};
        EXPECT_EQ(GetRegDataCount(c.kind, counts), c.count) << int{c.kind};
        EXPECT_EQ(GetRegBoundary(c.kind, counts), c.boundary) << int{c.kind};
    }
}
