// The D-register store: drawing codes, the "$DREG" bytes, and the store's
// keeping, look-ups, saving and opening.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZOR_ZEVO_LDT_DREG.h"
#include "ZOR_ZEVO_LDT_FILE.h"
#include "ldt_file_builder.h"
#include "test_folder.h"
#include "test_services.h"

namespace fs = std::filesystem;
using vexa::Bytes;
using vexa::bytes_of;
using zevo::DwgCode;

namespace {

// Joins the parts in the order given, so an expected file can be written record by record next to
// its byte layout.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds an 8-byte name field: characters are copied up to the first NUL or the eighth byte and
// the rest stays zero, so "$GA" becomes "$GA" followed by five zero bytes.
Bytes text8(const char* s)
{
    Bytes out(8);
    for (std::size_t i = 0; s[i] && i < 8; ++i) out[i] = std::byte(static_cast<uint8_t>(s[i]));
    return out;
}

// Sizes the buffer with DregFileSize first because EncodeDreg refuses a buffer of any other size.
// A failed encode is reported, but the zero-filled buffer is still returned, so the comparison
// that follows fails as well.
Bytes encode(const DregContent& c)
{
    Bytes out(DregFileSize(c));
    EXPECT_TRUE(EncodeDreg(out, c));
    return out;
}

// Copies at most eight characters of the name and stops at its terminator, so longer names arrive
// cut to eight.
DregFuncItem func(const char* name, const Bytes& data)
{
    DregFuncItem f;
    for (std::size_t i = 0; name[i] && i < 8; ++i) f.name[i] = name[i];
    f.data = data;
    return f;
}

// One drawing "$GA01_02" of 4 bytes and one function "FN1" of 2 bytes.
const Bytes kDwgData = bytes_of({1, 2, 3, 4});
const Bytes kFuncData = bytes_of({9, 8});
// Traced sizes: the head is 32 bytes. 103CH is 16 header + 16 counters + 12 entry + 8 name + 4
// data = 56, a length that counts its own header. 103DH is 16 + 8 + 8 + 8 + 2 = 42. 32 + 56 + 42 =
// 130, the size written in the head. The drawing item's offset of 28 is 16 counter bytes plus the
// 12-byte entry.
const Bytes kOneOfEach = cat({
    bytes_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 130, 0, 0, 0}), Bytes(16),  // head: 2 records, 130 bytes
    bytes_of({0x3C, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 56, 0, 0, 0}),       // 103CH, 1 entry, 56 bytes
    bytes_of({1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),              // total 1, A 1
    bytes_of({'A', 1, 2, 0, 28, 0, 0, 0, 12, 0, 0, 0}),                      // item at payload offset 28
    text8("$GA01_02"), kDwgData,                                             //
    bytes_of({0x3D, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 42, 0, 0, 0}),       // 103DH, 1 entry, 42 bytes
    text8("FN1"), bytes_of({16, 0, 0, 0, 10, 0, 0, 0}),                      // item at payload offset 16
    text8("FN1"), kFuncData,
});

// The content that kOneOfEach decodes to, with counters of total 1 and one in slot 'A'. It serves
// as the encoder's input and as the store's expected state.
DregContent one_of_each()
{
    DregContent c;
    c.counters = {1, 1, 0, 0, 0, 0, 0, 0};
    c.dwgs.push_back({DwgCode{'A', 1, 2}, kDwgData});
    c.funcs.push_back(func("FN1", kFuncData));
    return c;
}

}  // namespace

// Each case starts from {7, 7, 7}, so a failed parse must leave the code untouched. Parts a name
// does not give come out as 0xFF, a first number takes at most two digits, and a second number is
// read only after "_". So "$GI123" stops at 12, and "$GAx1" keeps only its letter.
TEST(DregCode, NamesGiveCodes)
{
    struct Case {
        const char* name;
        bool matched;
        DwgCode code;  // from a start of {7, 7, 7}
    };
    const std::vector<Case> cases = {
        {"$GA", true, {'A', 0xFF, 0xFF}},
        {"$GH01", true, {'H', 1, 0xFF}},
        {"$GA01_02", true, {'A', 1, 2}},
        {"$GL12_", true, {'L', 12, 0xFF}},
        {"$GI123", true, {'I', 12, 0xFF}},  // two digits at most, then no "_"
        {"$GS1_2", true, {'S', 1, 2}},
        {"$GT", true, {'T', 0xFF, 0xFF}},
        {"$GAx1", true, {'A', 0xFF, 0xFF}},
        {"$G", false, {7, 7, 7}},
        {"FUNC01", false, {7, 7, 7}},
        {"", false, {7, 7, 7}},
    };
    for (const auto& c : cases) {
        DwgCode code{7, 7, 7};
        EXPECT_EQ(ParseDwgCode(c.name, code), c.matched) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
    // A name of 8 characters straight from a map entry needs no terminator.
    const char entry[8] = {'$', 'G', 'M', '0', '3', '_', '0', '4'};
    DwgCode code{};
    // The string_view carries its own length, so the parse must stop at eight characters instead
    // of looking for a NUL.
    EXPECT_TRUE(ParseDwgCode(std::string_view(entry, 8), code));
    EXPECT_EQ(code, (DwgCode{'M', 3, 4}));
}

TEST(DregCode, CodesGiveNames)
{
    const std::vector<std::pair<DwgCode, std::string>> cases = {
        {{'A', 0xFF, 0xFF}, "$GA"},    {{'A', 0xFF, 3}, "$GA"},          {{'H', 1, 0xFF}, "$GH01"},
        {{'A', 1, 2}, "$GA01_02"},     {{'B', 99, 99}, "$GB99_99"},      {{'S', 200, 1}, "$GS200_0"},
    };
    // A first number of 0xFF ends the name even when the second is set, and numbers are written
    // with at least two digits. 200 with 1 gives "$GS200_0", eight characters.
    for (const auto& [code, name] : cases) EXPECT_EQ(DwgCodeName(code), name);
    // Letters map to counter slots: 'A' to 1 and 'S' to 7. 'T' gets 0, and a 'T' name is refused
    // by AddDwg in the store tests.
    EXPECT_EQ(DregCounterSlot('A'), 1u);
    EXPECT_EQ(DregCounterSlot('S'), 7u);
    EXPECT_EQ(DregCounterSlot('T'), 0u);
}

TEST(DregFormat, EncodesByteForByte)
{
    EXPECT_EQ(encode(one_of_each()), kOneOfEach);

    // Nothing stored: head, 103CH with its counters, 103DH empty.
    const Bytes empty = cat({bytes_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 80, 0, 0, 0}), Bytes(16),
                             bytes_of({0x3C, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0}), Bytes(16),
                             bytes_of({0x3D, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0})});
    // An empty store still writes both records. 103CH carries its 16 counter bytes (length 32),
    // and 103DH has only its header (length 16), 80 bytes in all.
    EXPECT_EQ(encode({}), empty);

    // Offsets count from each record's payload: the second item follows the first.
    DregContent two;
    const Bytes a = bytes_of({1, 2}), b = bytes_of({3, 4, 5, 6});
    two.dwgs = {{DwgCode{'A', 0xFF, 0xFF}, a}, {DwgCode{'H', 2, 0xFF}, b}};
    const Bytes f = encode(two);
    // Two 12-byte drawing entries add 24, and the items are 8 + 2 and 8 + 4 bytes, 22 in all.
    ASSERT_EQ(f.size(), 80u + 22 + 24);
    // The payload starts at 48, and the first entry's offset field sits 4 bytes past the 16
    // counter bytes. The first item follows the counters and both entries: 16 + 24 = 40.
    EXPECT_EQ(vexa::get_le32(f, 48 + 16 + 4), 16u + 24);      // first item after two entries
    EXPECT_EQ(vexa::get_le32(f, 48 + 16 + 12 + 4), 40u + 10);  // second after the first's 10 bytes
    // Payload offset 40 is file offset 88, where the first item's padded name and its two data
    // bytes lie.
    EXPECT_EQ(Bytes(f.begin() + 48 + 40, f.begin() + 48 + 50), cat({text8("$GA"), a}));
}

TEST(DregFormat, RefusesWhatItCannotWrite)
{
    const Bytes big(LDT_DREG_MAX_BYTES + 1);
    DregContent c;
    c.funcs.push_back(func("F", big));
    // A size of zero is how DregFileSize reports content it cannot write.
    EXPECT_EQ(DregFileSize(c), 0u);
    c.funcs[0].data = vexa::ByteSpan(big).first(LDT_DREG_MAX_BYTES);
    // At the limit, the file is the 80-byte skeleton plus the data plus 24 bytes. The 24 are the
    // entry's 8-byte name and 8 bytes of offset and length, plus the item's own 8-byte name.
    EXPECT_EQ(DregFileSize(c), 80u + LDT_DREG_MAX_BYTES + 24);
    Bytes wrongSize(10);
    // A buffer whose size differs from DregFileSize is refused.
    EXPECT_FALSE(EncodeDreg(wrongSize, c));
}

TEST(DregFormat, DecodesWhatItEncoded)
{
    DregContent out;
    ASSERT_TRUE(DecodeDreg(kOneOfEach, out));
    EXPECT_TRUE(out.countersRead);
    EXPECT_EQ(out.counters, (DregCounters{1, 1, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(out.dwgs.size(), 1u);
    EXPECT_EQ(out.dwgs[0].code, (DwgCode{'A', 1, 2}));
    EXPECT_EQ(Bytes(out.dwgs[0].data.begin(), out.dwgs[0].data.end()), kDwgData);
    ASSERT_EQ(out.funcs.size(), 1u);
    EXPECT_EQ(std::string(out.funcs[0].name.data(), 3), "FN1");
    EXPECT_EQ(Bytes(out.funcs[0].data.begin(), out.funcs[0].data.end()), kFuncData);
    // Decoding and then encoding gives back the same bytes, so nothing in the file is lost or
    // reordered.
    EXPECT_EQ(encode(out), kOneOfEach);

    // The empty file has no entries, so its counters are not taken.
    Bytes empty = encode({});
    // Sets the first counter, at 48, to 5. countersRead still stays false because that record has
    // no entries.
    vexa::store_le16(empty, 48, 5);
    ASSERT_TRUE(DecodeDreg(empty, out));
    EXPECT_FALSE(out.countersRead);
    EXPECT_TRUE(out.dwgs.empty() && out.funcs.empty());

    // Neither record: nothing to load, and nothing wrong.
    EXPECT_TRUE(DecodeDreg(MakeLdtTestFile({{0x1000, 0, Bytes(4)}}), out));
}

TEST(DregFormat, EveryLengthIsCheckedAgainstItsRecord)
{
    struct Case {
        const char* what;
        std::size_t at;  // into kOneOfEach
        Bytes bytes;
    };
    // Drawing payload at 48, its entry at 64; function payload at 104, its entry at 104.
    const std::vector<Case> cases = {
        {"drawing item offset past the payload", 68, bytes_of({41, 0, 0, 0})},
        {"drawing item offset near 4 GiB", 68, bytes_of({0xFF, 0xFF, 0xFF, 0xFF})},
        {"drawing item one byte too long", 72, bytes_of({13, 0})},
        {"drawing item shorter than its name", 72, bytes_of({7, 0})},
        {"three drawing entries in room for two", 42, bytes_of({3, 0})},
        {"function item past the payload", 112, bytes_of({17, 0, 0, 0})},
        {"function item one byte too long", 116, bytes_of({11, 0})},
        {"function entries beyond the record", 98, bytes_of({2, 0})},
    };
    // Each case patches one field of a fresh copy and must fail with a reason. The drawing payload
    // spans bytes 48 to 88, 40 bytes. An offset of 41, a length of 13 from offset 28, a length
    // below the 8-byte name, or three entries after the counters (16 + 36 = 52) cannot fit. The
    // function payload is 26 bytes, so offset 17, length 11 from offset 16, or two 16-byte entries
    // overrun it.
    for (const auto& c : cases) {
        Bytes f = kOneOfEach;
        std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(c.at));
        DregContent out;
        std::string why;
        EXPECT_FALSE(DecodeDreg(f, out, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
    // An item of only its name is whole: a block of no bytes.
    Bytes f = kOneOfEach;
    f[116] = std::byte{8};
    DregContent out;
    ASSERT_TRUE(DecodeDreg(f, out));
    EXPECT_TRUE(out.funcs[0].data.empty());
}

TEST(DregFormat, EveryTruncationIsRefused)
{
    // Every shorter prefix must be refused. Once the prefix holds the whole head, the size field
    // at 12 is also rewritten to n, so the cut must be caught from the records and not only from
    // the head's size.
    for (std::size_t n = 0; n < kOneOfEach.size(); ++n) {
        // Cut short, and cut short with the head mended to the new size.
        Bytes f(kOneOfEach.begin(), kOneOfEach.begin() + static_cast<std::ptrdiff_t>(n));
        DregContent out;
        EXPECT_FALSE(DecodeDreg(f, out)) << n;
        if (n >= LDT_FILE_HEAD_SIZE) {
            vexa::store_le32(f, 12, static_cast<uint32_t>(n));
            EXPECT_FALSE(DecodeDreg(f, out)) << n;
        }
    }
}

// ---------------------------------------------------------------------------

namespace {

class DregStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = ldthost::FreshTestFolder("dreg");
        host.cfRoot = root.string();
    }
    // Clean must hand back every block the store took from the host; this is checked before the
    // folder is removed.
    void TearDown() override
    {
        store.Clean();
        EXPECT_EQ(host.liveBlocks(), 0u);
        fs::remove_all(root);
    }
    std::string path(const std::string& rel) const { return (root / rel).string(); }
    // A missing or unreadable file reads as an empty vector.
    Bytes read(const std::string& rel) const
    {
        std::ifstream in(root / rel, std::ios::binary);
        std::vector<char> c{std::istreambuf_iterator<char>(in), {}};
        Bytes out(c.size());
        if (!c.empty()) std::memcpy(out.data(), c.data(), c.size());
        return out;
    }
    void write(const std::string& rel, const Bytes& b) const
    {
        std::ofstream out(root / rel, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    bool add_dwg(const char* name, const Bytes& b) { return store.AddDwg(name, static_cast<uint32_t>(b.size()), b.data()); }
    bool add_func(const char* name, const Bytes& b)
    {
        return store.AddFunc(name, static_cast<uint32_t>(b.size()), b.data());
    }
    // A null pointer from a failed look-up becomes an empty vector, whatever count the index
    // holds.
    static Bytes bytes(const uint8_t* p, std::size_t n)
    {
        return p ? Bytes(reinterpret_cast<const std::byte*>(p), reinterpret_cast<const std::byte*>(p) + n) : Bytes{};
    }
    Bytes dwg(const char* name)
    {
        tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX di;
        const uint8_t* p = store.GetDwg(name, &di);
        return bytes(p, di.count);
    }
    Bytes fn(const char* name)
    {
        tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX fi;
        const uint8_t* p = store.GetFunc(name, &fi);
        return bytes(p, fi.count);
    }

    ldthost::TestServices host;
    ZIDE_ZEVO_LDT_DREG store{&host};
    fs::path root;
};

}  // namespace

TEST_F(DregStore, CountsAndKeepsDrawingsByLetter)
{
    const Bytes d = bytes_of({1, 2});
    EXPECT_TRUE(add_dwg("$GA", d));
    EXPECT_TRUE(add_dwg("$GH01", d));
    EXPECT_TRUE(add_dwg("$GH02", d));
    EXPECT_FALSE(add_dwg("MPM001", d));         // no drawing name
    EXPECT_FALSE(add_dwg("$GT01", d));          // motion programs have no counter
    EXPECT_FALSE(store.AddDwg("$GS", 0, nullptr));  // counted, nothing kept
    EXPECT_FALSE(add_dwg("$GB", Bytes(LDT_DREG_MAX_BYTES + 1)));
    // Traced: slot 0 is 3 for the three drawings kept. 'A' is 1 and 'H' is 2. 'S' is 1 from the
    // zero-byte "$GS", which was counted though refused. The oversized "$GB" is counted nowhere.
    EXPECT_EQ(store.Counters(), (DregCounters{3, 1, 0, 2, 0, 0, 0, 1}));
    EXPECT_EQ(store.DwgCount(), 3u);

    // Functions change no counter; their names are cut to 8 bytes.
    EXPECT_TRUE(add_func("FUNCTION9", d));
    // A function of no bytes is refused and not kept, so the count stays at 1.
    EXPECT_FALSE(store.AddFunc("F0", 0, nullptr));
    EXPECT_EQ(store.FuncCount(), 1u);
    tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX fi;
    // The stored name is "FUNCTION", the first eight bytes of "FUNCTION9", so only the cut name
    // finds it.
    EXPECT_NE(store.GetFunc("FUNCTION", &fi), nullptr);
    EXPECT_EQ(std::string(fi.name, 8), "FUNCTION");

    store.Clean();
    EXPECT_EQ(store.Counters(), DregCounters{});
    EXPECT_EQ(store.DwgCount() + store.FuncCount(), 0u);
}

TEST_F(DregStore, LookupsFindTheFirstBlockAndRememberIt)
{
    add_dwg("$GA01", bytes_of({1}));
    add_dwg("$GA01_00", bytes_of({2}));
    // Names are matched by their parsed code, so "$GA1" duplicates "$GA01" and the look-up returns
    // the block added first. "$GA01_00" differs because its second number is 0, not 0xFF.
    add_dwg("$GA1", bytes_of({3}));  // the same code as "$GA01"
    add_func("FN", bytes_of({4, 4}));
    add_func("FN", bytes_of({5}));

    tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX di;
    const uint8_t* p = store.GetDwg("$GA01", &di);
    EXPECT_EQ(bytes(p, di.count), bytes_of({1}));
    // A repeated look-up returns the same pointer, and GetDwgCache gives the block of the last
    // successful look-up.
    EXPECT_EQ(store.GetDwg("$GA01", &di), p);
    EXPECT_EQ(store.GetDwgCache(&di), p);
    EXPECT_EQ(di.code[0], 'A');
    // "$GA01" has no second number, so its third code byte is 0xFF.
    EXPECT_EQ(di.code[2], 0xFF);
    EXPECT_EQ(dwg("$GA01_00"), bytes_of({2}));

    // A failed look-up zeroes the index and forgets the cache.
    EXPECT_EQ(store.GetDwg("$GA02", &di), nullptr);
    EXPECT_EQ(di.count, 0);
    EXPECT_EQ(di.code[0], 0);
    EXPECT_EQ(store.GetDwgCache(&di), nullptr);
    EXPECT_EQ(store.GetDwg("notadwg", &di), nullptr);

    tag_ZOR_ZEVO_LDT_DREG_FUNC_INDEX fi;
    EXPECT_EQ(fn("FN"), bytes_of({4, 4}));
    EXPECT_NE(store.GetFuncCache(&fi), nullptr);
    EXPECT_EQ(store.GetFunc("FN1", &fi), nullptr);
    // After the failed "FN1" look-up, the function cache gives null.
    EXPECT_EQ(store.GetFuncCache(nullptr), nullptr);

    uint8_t code[3] = {9, 9, 9};
    // A name that is not a drawing name leaves the code bytes untouched.
    EXPECT_FALSE(store.GetDwgCode("FN", code));
    EXPECT_EQ(code[0], 9);
    EXPECT_TRUE(store.GetDwgCode("$GL03_04", code));
    EXPECT_EQ(code[1], 3);
    EXPECT_EQ(code[2], 4);
}

TEST_F(DregStore, SavesAndOpensTheFile)
{
    add_func("FN1", kFuncData);
    add_dwg("$GA01_02", kDwgData);
    // Functions are added before drawings here, yet the file still matches kOneOfEach, because the
    // two kinds go to separate records.
    ASSERT_TRUE(store.Save(root.c_str(), path("$DREG").c_str()));
    Bytes saved = read("$DREG");
    ASSERT_EQ(saved.size(), kOneOfEach.size());
    // A fresh head dated now, otherwise the bytes of the encoder.
    EXPECT_EQ(vexa::get_le16(saved, 16), 0x3A62);
    EXPECT_EQ(vexa::get_le16(saved, 18), 0x68A3);
    std::fill(saved.begin() + 16, saved.begin() + 20, std::byte{0});
    EXPECT_EQ(saved, kOneOfEach);

    store.Clean();
    // A 7-byte read size makes Open join many partial reads, some of which split the head and the
    // record headers.
    host.readChunk = 7;  // the runtime hands the file over in small pieces
    ASSERT_TRUE(store.Open(root.c_str(), path("$DREG").c_str()));
    EXPECT_EQ(store.Counters(), (DregCounters{1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dwg("$GA01_02"), kDwgData);
    EXPECT_EQ(fn("FN1"), kFuncData);

    // An empty store gives the 80-byte file; opening it loads nothing.
    store.Clean();
    ASSERT_TRUE(store.Save(root.c_str(), path("empty").c_str()));
    EXPECT_EQ(read("empty").size(), 80u);
    add_func("OLD", kFuncData);
    // Opening replaces what the store held, so "OLD" is gone even though the file brings nothing.
    ASSERT_TRUE(store.Open(root.c_str(), path("empty").c_str()));
    EXPECT_EQ(store.FuncCount(), 0u);
}

TEST_F(DregStore, OpenFailuresLeaveTheStoreEmpty)
{
    Bytes broken = kOneOfEach;
    broken[72] = std::byte{13};  // drawing item one byte too long
    write("broken", broken);
    write("short", Bytes(kOneOfEach.begin(), kOneOfEach.end() - 1));

    // Each failure must also drop the function added just before the call.
    for (const char* name : {"broken", "short", "absent"}) {
        add_func("FN1", kFuncData);
        EXPECT_FALSE(store.Open(root.c_str(), path(name).c_str())) << name;
        EXPECT_EQ(store.FuncCount() + store.DwgCount(), 0u) << name;
        EXPECT_EQ(store.GetFunc("FN1", nullptr), nullptr) << name;
    }
    // A path too deep below the root is never opened.
    EXPECT_FALSE(store.Open(root.c_str(), path(std::string(81, 'x')).c_str()));
}

TEST_F(DregStore, MemoryThatRunsOutSkipsTheBlock)
{
    // With one allocation left, the first drawing takes it and the second fails.
    host.allocationsLeft = 1;
    EXPECT_TRUE(add_dwg("$GA", kDwgData));
    EXPECT_FALSE(add_dwg("$GH", kDwgData));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_THAT(host.errors[0],
                ::testing::MatchesRegex("LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT_DREG:[1-9][0-9]*:Memory allocate error!"));
    // The failed "$GH" leaves 'H' at 0, unlike the refused zero-byte "$GS" that was still counted.
    EXPECT_EQ(store.Counters(), (DregCounters{1, 1, 0, 0, 0, 0, 0, 0}));
    tag_ZOR_ZEVO_LDT_DREG_DWG_INDEX di;
    EXPECT_EQ(store.GetDwg("$GH", &di), nullptr);

    // No memory for the file: nothing is saved.
    host.allocationsLeft = 0;
    EXPECT_FALSE(store.Save(root.c_str(), path("$DREG").c_str()));
    // A save that fails for lack of memory creates no file.
    EXPECT_FALSE(fs::exists(root / "$DREG"));

    // Opening with memory for the file and one block keeps that block.
    host.allocationsLeft = -1;
    store.Clean();
    write("$DREG", kOneOfEach);
    // Two allocations cover the file and the drawing block, so the function is skipped, yet Open
    // still succeeds. This also shows that drawings load before functions.
    host.allocationsLeft = 2;
    EXPECT_TRUE(store.Open(root.c_str(), path("$DREG").c_str()));
    EXPECT_EQ(store.DwgCount(), 1u);
    EXPECT_EQ(store.FuncCount(), 0u);
}

TEST_F(DregStore, SaveFailsWhereTheFileCannotBeWritten)
{
    add_dwg("$GA", kDwgData);
    // Save does not create the missing folder, so it fails.
    EXPECT_FALSE(store.Save(root.c_str(), path("missing/$DREG").c_str()));
    EXPECT_FALSE(store.Save(root.c_str(), path(std::string(81, 'x')).c_str()));
}
