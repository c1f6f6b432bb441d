/*
 * Checks the find request's bytes against hand-written expectations at several buffer sizes. The
 * answer check is tested by changing single bytes of a well-formed answer. Network membership is
 * tested with sample masks.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "linkrelay/discovery/datagrams.hpp"

using namespace linkrelay;
using vexa::bytes_of;

namespace {

vexa::Bytes Build(const std::vector<uint32_t>& listed, std::size_t room)
{
    // The 0xEE fill would expose any unwritten byte. The result is resized to the returned size,
    // so a failed build comes back empty.
    vexa::Bytes out(room, std::byte{0xEE});
    const std::size_t size = BuildFindRequest(out, listed);
    out.resize(size);
    return out;
}

// A well formed answer with the given changes applied.
vexa::Bytes Answer(std::size_t at = 0, int value = -1, std::size_t cut = 0)
{
    // The answer is 17 bytes: the tag 0x62 0 0 0, a length of 9, the marker 0x1C, then "Find IP"
    // and its zero byte.
    vexa::Bytes a = bytes_of({0x62, 0, 0, 0, 0, 0, 0, 9, 0x1C, 'F', 'i', 'n', 'd', ' ', 'I', 'P', 0});
    // A value of -1 leaves the bytes unchanged. cut removes that many bytes from the end.
    if (value >= 0) a[at] = std::byte(value);
    a.resize(a.size() - cut);
    return a;
}

}  // namespace

TEST(FindRequest, BytesNameThePanelsFoundSoFar)
{
    const vexa::Bytes tail = bytes_of({0x1C, 'F', 'i', 'n', 'd', ' ', 'V', 'X', 'R', 0});
    struct Case {
        const char* name;
        std::vector<uint32_t> listed;
        vexa::Bytes head;
    } cases[] = {
        {"none yet", {}, bytes_of({0x42, 0, 0x0B, 0, 0, 0, 0, 14, 0, 0, 0, 0})},
        {"two, first dotted part first",
         {0xC0A80A05, 0x7F000002},
         bytes_of({0x42, 0, 0x0B, 0, 0, 0, 0, 22, 0, 0, 0, 2, 192, 168, 10, 5, 127, 0, 0, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexa::Bytes want = c.head;
        want.insert(want.end(), tail.begin(), tail.end());
        EXPECT_EQ(want.size(), FindRequestSize(c.listed.size()));
        EXPECT_EQ(Build(c.listed, 100), want);
        // An exact fit succeeds, and one byte less yields nothing.
        EXPECT_EQ(Build(c.listed, want.size()), want);
        EXPECT_TRUE(Build(c.listed, want.size() - 1).empty());  // one byte short: nothing
    }
}

TEST(FindAnswer, OnlyTheCheckedBytesDecide)
{
    struct Case {
        const char* name;
        vexa::Bytes datagram;
        bool answer;
    } cases[] = {
        {"as a panel sends it", Answer(), true},
        {"length field is not read", Answer(4, 0xFF), true},
        {"more bytes after the text", [] { auto a = Answer(); a.push_back(std::byte{7}); return a; }(), true},
        {"wrong tag", Answer(0, 0x42), false},
        {"byte 1 set", Answer(1, 1), false},
        {"byte 3 set", Answer(3, 1), false},
        {"wrong marker", Answer(8, 0x1D), false},
        {"text differs", Answer(15, 'X'), false},
        {"text not terminated", Answer(16, '!'), false},
        {"cut before the zero byte", Answer(0, -1, 1), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsFindAnswer(c.datagram), c.answer);
    }
}

TEST(FindAnswer, OnlyTheInterfacesNetworkCanAnswer)
{
    struct Case {
        uint32_t source, address, netmask;
        bool on;
    } cases[] = {
        {0x7F000002, 0x7F000001, 0xFF000000, true},
        {0x0A090007, 0x7F000001, 0xFF000000, false},
        {0xC0A80A20, 0xC0A80A05, 0xFFFFFF00, true},
        {0xC0A80B20, 0xC0A80A05, 0xFFFFFF00, false},
        {0xC0A80A05, 0xC0A80A05, 0xFFFFFFFF, true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOnNetwork(c.source, c.address, c.netmask), c.on) << std::hex << c.source;
}
