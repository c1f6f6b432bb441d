// The stand-in's UI-free parts: window stack, shown texts, hit-testing,
// scripts, names and the controller link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "host_files.hpp"
#include "plc_link.hpp"
#include "screen_model.hpp"
#include "script.hpp"
#include "fake_controller.h"

using namespace panelhost;

// Popups are centred on a 320 by 240 screen, with halves rounded down: 312 by 204 gives (320 -
// 312) / 2 = 4 and (240 - 204) / 2 = 18, and 281 by 141 gives 19 and 49; a popup wider than 320 is
// refused with 0.
TEST(ScreenModel, PopupsAreCentredAndTouchedTopmostFirst)
{
    ScreenModel m;
    const uint32_t a = m.openPopup(312, 204);
    const uint32_t b = m.openPopup(281, 141);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(m.window(a)->x, 4);
    EXPECT_EQ(m.window(a)->y, 18);
    EXPECT_EQ(m.window(b)->x, 19);
    EXPECT_EQ(m.window(b)->y, 49);
    EXPECT_EQ(m.openPopup(321, 10), 0u);

    // This area covers the whole screen and belongs to the base window.
    OFFTCHINFO baseRect{0, 0, 319, 239, {}};
    tag_ST_LTM_EVENT_INFO baseEvent{1, 0, 0, 1, 1, 0, 0};
    OFFTCHINFO aRect{0, 0, 50, 50, {}};
    // Naming window a - 1 ties this area to popup a, so closing a unregisters it.
    tag_ST_LTM_EVENT_INFO aEvent{2, 5, static_cast<uint16_t>(a - 1), 1, 1, 0, 0};
    m.addArea(&baseRect, &baseEvent);
    m.addArea(&aRect, &aEvent);
    // addArea marks each event it holds by setting registered to 1.
    EXPECT_EQ(baseEvent.registered, 1);

    EXPECT_EQ(m.hitTest(10, 30), &aEvent);  // inside a's area, outside b
    // b is topmost here and swallows the touch even though it has no area of its own.
    EXPECT_EQ(m.hitTest(30, 60), nullptr);  // on b, which has no area there
    EXPECT_EQ(m.hitTest(1, 1), &baseEvent);  // outside every popup
    m.closePopup(b);
    // Area rectangles are relative to their window: (30, 60) on a at (4, 18) is (26, 42), inside
    // the 0 to 50 square.
    EXPECT_EQ(m.hitTest(30, 60), &aEvent);
    m.closePopup(a);
    EXPECT_EQ(aEvent.registered, 0);
    EXPECT_EQ(m.hitTest(10, 30), &baseEvent);
    m.removeArea(&baseEvent);
    EXPECT_EQ(m.hitTest(1, 1), nullptr);
    EXPECT_EQ(baseEvent.registered, 0);
}

TEST(ScreenModel, TextsLeaveWhenCoveredClearedOrTheirWindowCloses)
{
    ScreenModel m;
    // shows matches substrings of the visible texts, so "ENU" finds "MENU".
    m.addText(kBaseWindow, {10, 46, 41, 61}, u"MENU", false);
    m.addText(kBaseWindow, {20, 100, 99, 115}, u"ABCDEFGHIJ", false);
    EXPECT_TRUE(m.shows(u"ENU"));
    // A cover only removes a text it fully hides, so a cell over one character leaves the whole
    // string visible.
    m.cover(kBaseWindow, {20, 100, 27, 115});  // a cursor cell over one character
    EXPECT_TRUE(m.shows(u"ABCDEFGHIJ"));
    m.cover(kBaseWindow, {3, 46, 317, 237});
    EXPECT_FALSE(m.shows(u"MENU"));
    EXPECT_FALSE(m.shows(u"ABC"));

    m.addText(kBaseWindow, {30, 130, 85, 145}, u"UNKNOWN", false);
    // After a second text is drawn on the same rectangle, only the second is shown, and "RUN"
    // still matches its padded form.
    m.addText(kBaseWindow, {30, 130, 85, 145}, u"RUN    ", true);
    EXPECT_FALSE(m.shows(u"UNKNOWN"));
    EXPECT_TRUE(m.shows(u"RUN"));

    const uint32_t p = m.openPopup(280, 140);
    m.addText(p, {10, 32, 105, 47}, u"Transferring", false);
    EXPECT_TRUE(m.shows(u"Transferring"));
    EXPECT_FALSE(m.shows(u"RUN"));  // under the popup
    m.closePopup(p);
    EXPECT_FALSE(m.shows(u"Transferring"));
    EXPECT_TRUE(m.shows(u"RUN"));
    m.clearWindow(kBaseWindow);
    EXPECT_FALSE(m.shows(u"RUN"));
}

TEST(Script, CommandsAndQuotedTexts)
{
    const auto p = parseScript(
        "# comment\n"
        "touch 100 120\n"
        "  wait 50\n"
        "shot menu.png\n"
        "expect \"\"Dump\" was completed.\"\n"
        "expect-not \"MENU\"\n"
        "until \"V1.00.00\" 2000\n");
    ASSERT_TRUE(p.error.empty()) << p.error;
    ASSERT_EQ(p.commands.size(), 6u);
    EXPECT_EQ(p.commands[0].kind, ScriptCommand::Touch);
    EXPECT_EQ(p.commands[0].x, 100);
    EXPECT_EQ(p.commands[0].y, 120);
    EXPECT_EQ(p.commands[0].line, 2);
    EXPECT_EQ(p.commands[1].ms, 50);
    EXPECT_EQ(p.commands[2].text, "menu.png");
    // Only the outer quotes are stripped, so the quotes inside stay part of the text.
    EXPECT_EQ(p.commands[3].text, "\"Dump\" was completed.");
    EXPECT_EQ(p.commands[4].kind, ScriptCommand::ExpectNot);
    EXPECT_EQ(p.commands[5].kind, ScriptCommand::Until);
    EXPECT_EQ(p.commands[5].text, "V1.00.00");
    EXPECT_EQ(p.commands[5].ms, 2000);

    for (const char* bad : {"touch 1", "touch a b", "wait", "wait -5", "expect MENU", "until \"X\"", "press 1 2",
                            "expect \"a\" b"}) {
        const auto r = parseScript(std::string("wait 1\n") + bad + "\n");
        EXPECT_NE(r.error.find("line 2"), std::string::npos) << bad;
    }
}

TEST(HostFiles, WildcardsAndShortNames)
{
    struct Match {
        const char* pattern;
        const char* name;
        bool match;
    };
    // Matching is case-insensitive, and "*.*" matches a name without a dot; "?" needs exactly one
    // character.
    for (Match c : {Match{"*.*", "PRG", true}, Match{"*", "a.b", true}, Match{"*.TXT", "file.txt", true},
                    Match{"?AB", "xab", true}, Match{"?AB", "ab", false}, Match{"A*Z", "ABCZ", true},
                    Match{"A*Z", "ABCZY", false}, Match{"$G*", "$GA01", true}}) {
        EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    }
    const std::vector<std::string> siblings = {"Backup 2009", "Backup2010", "PRG", "ProgramFolder", "programs.text"};
    // A name that fits as it is stays as it is; longer ones are uppercased, lose their spaces, and
    // keep six letters plus ~N and up to three extension letters.
    EXPECT_EQ(shortName("PRG", siblings), "PRG");
    EXPECT_EQ(shortName("Backup 2009", siblings), "BACKUP~1");
    // The two Backup names share the stem BACKUP and take ~1 and ~2 in list order; both PROGRA
    // names are ~1 because one has the extension TEX and the other none.
    EXPECT_EQ(shortName("Backup2010", siblings), "BACKUP~2");
    EXPECT_EQ(shortName("ProgramFolder", siblings), "PROGRA~1");
    EXPECT_EQ(shortName("programs.text", siblings), "PROGRA~1.TEX");
}

TEST(HostFiles, PathsStayInsideTheStorageAndMatchLongNames)
{
    const auto root = std::filesystem::temp_directory_path() / ("panelhost_files_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "cf" / "Backup Folder 1" / "PRG");
    HostFiles files;
    files.setRoots({root / "cf"});
    const std::string cf = (root / "cf").string();

    // Short names and differing case both resolve to the long name on disk.
    EXPECT_TRUE(files.exists((cf + "/BACKUP~1/prg").c_str()));
    EXPECT_TRUE(files.makeDirectory((cf + "/new/sub").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(root / "cf" / "new" / "sub"));
    // Paths that climb out with "..", absolute paths outside every root, and deleting the root
    // itself are all refused.
    EXPECT_FALSE(files.makeDirectory((cf + "/../outside").c_str()));
    EXPECT_EQ(files.open("/etc/passwd", LDT_OPEN_READ), 0);
    EXPECT_FALSE(files.deleteTree(cf.c_str()));

    // Backslashes work as separators too.
    const LdtFile f = files.open((cf + "\\new\\A.BIN").c_str(), LDT_OPEN_WRITE);
    ASSERT_NE(f, 0);
    EXPECT_EQ(files.write(f, "abcd", 4), 4);
    EXPECT_EQ(files.size(f), 4);
    EXPECT_TRUE(files.close(f));
    // A (sparse) file beyond what 32 bits count is an error, not a short file.
    std::filesystem::resize_file(root / "cf" / "new" / "A.BIN", (uint64_t{1} << 32) + 4);
    const LdtFile big = files.open((cf + "/new/A.BIN").c_str(), LDT_OPEN_READ);
    ASSERT_NE(big, 0);
    EXPECT_EQ(files.size(big), -1);
    EXPECT_EQ(files.seek(big, 0, LDT_SEEK_END), -1);
    EXPECT_TRUE(files.close(big));

    LdtFindData d{};
    const LdtFind h = files.findFirst((cf + "/*.*").c_str(), &d);
    ASSERT_NE(h, 0);
    std::vector<std::string> names{d.name};
    while (files.findNext(h, &d))
        names.push_back(d.name);
    files.findClose(h);
    // The listing starts with "." and "..", then gives the long names.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "Backup Folder 1", "new"}));
    char shortBuf[16];
    EXPECT_TRUE(files.getShortName((cf + "/Backup Folder 1").c_str(), shortBuf, sizeof shortBuf));
    EXPECT_STREQ(shortBuf, "BACKUP~1");
    // Read-write opens a missing file as a new, empty one.
    const LdtFile rw = files.open((cf + "/new/B.BIN").c_str(), LDT_OPEN_READWRITE);
    ASSERT_NE(rw, 0);
    EXPECT_EQ(files.size(rw), 0);
    EXPECT_TRUE(files.close(rw));
    EXPECT_TRUE(files.deleteTree((cf + "/new").c_str()));
    EXPECT_FALSE(files.deleteTree((cf + "/new").c_str()));  // nothing left to delete
    EXPECT_FALSE(files.exists((cf + "/new").c_str()));

    char rootBuf[LDT_MAX_PATH];
    // The root is found after normalisation, so "sub/.." names the card itself.
    ASSERT_TRUE(files.rootText(root / "cf" / "sub" / "..", rootBuf, sizeof rootBuf));
    EXPECT_EQ(std::string(rootBuf), cf);
    EXPECT_FALSE(files.rootText({}, rootBuf, sizeof rootBuf));  // no such storage
    HostFiles slashed;  // a root named with a trailing separator is still the root
    slashed.setRoots({root / "cf" / ""});
    EXPECT_FALSE(slashed.deleteTree(cf.c_str()));
    EXPECT_TRUE(slashed.exists((cf + "/Backup Folder 1").c_str()));
    // A buffer too small for the path gives false rather than a cut-off text.
    EXPECT_FALSE(files.rootText(root / "cf", rootBuf, 4));      // does not fit
    std::filesystem::remove_all(root);
}

TEST(PlcLink, EndpointsAndFrames)
{
    EXPECT_TRUE(parseEndpoint("127.0.0.1:5000").has_value());
    EXPECT_EQ(parseEndpoint("localhost:7")->host, "127.0.0.1");
    for (const char* bad : {"127.0.0.1", ":80", "127.0.0.1:0", "127.0.0.1:70000", "host.example:80", "1.2.3.4:x"})
        EXPECT_FALSE(parseEndpoint(bad).has_value()) << bad;
    EXPECT_EQ(encodeFrame({1, 2, 3}), (std::vector<uint8_t>{3, 0, 1, 2, 3}));
    // A body of 0x10000 bytes does not fit the 16-bit length, so the frame comes back empty.
    EXPECT_TRUE(encodeFrame(std::vector<uint8_t>(0x10000)).empty());
}

namespace {

std::pair<uint32_t, std::vector<uint8_t>> ExchangeOnce(PlcLink& link, std::vector<uint8_t> request)
{
    // submit answers through a callback; the promise turns that into a blocking call that returns
    // the callback's result and reply.
    std::promise<std::pair<uint32_t, std::vector<uint8_t>>> done;
    auto f = done.get_future();
    link.submit(std::move(request),
                [&](uint32_t result, const std::vector<uint8_t>& reply) { done.set_value({result, reply}); });
    return f.get();
}

}  // namespace

TEST(PlcLink, RepliesTimeOutsAndMissingControllers)
{
    {
        FakeController plc(FakeController::Echo);
        PlcLink link(Endpoint{"127.0.0.1", plc.port()}, 3000, 2048);
        auto [result, reply] = ExchangeOnce(link, {0x14, 0, 7});
        EXPECT_EQ(result, LDT_RESULT_OK);
        EXPECT_EQ(reply, (std::vector<uint8_t>{0x14, 0, 7, 0xAA}));
        // An empty request still gets a reply: the controller's marker byte alone.
        EXPECT_EQ(ExchangeOnce(link, {}).second, std::vector<uint8_t>{0xAA});
        EXPECT_EQ(plc.connections(), 1);  // one connection for every exchange
    }
    {
        FakeController plc(FakeController::Silent);
        PlcLink link(Endpoint{"127.0.0.1", plc.port()}, 200, 2048);
        EXPECT_EQ(ExchangeOnce(link, {1}).first, LDT_RESULT_TIMEOUT);
        EXPECT_EQ(ExchangeOnce(link, {1}).first, LDT_RESULT_TIMEOUT);
        // The second exchange needs a new connection, which shows that the time-out closed the
        // first one.
        EXPECT_EQ(plc.connections(), 2);  // a time-out drops the connection
    }
    {
        FakeController plc(FakeController::Oversize);
        PlcLink link(Endpoint{"127.0.0.1", plc.port()}, 3000, 2048);
        // The 3001-byte answer is reported as a connection failure, not as a reply.
        EXPECT_EQ(ExchangeOnce(link, {1}).first, LDT_RESULT_CONNECTION);
    }
    uint16_t unused = 0;
    {
        FakeController plc(FakeController::Echo);
        // Once the controller is destroyed, nothing listens on its port, so connecting there
        // fails.
        unused = plc.port();
    }
    PlcLink closed(Endpoint{"127.0.0.1", unused}, 3000, 2048);
    EXPECT_EQ(ExchangeOnce(closed, {1}).first, LDT_RESULT_CONNECTION);
    // Without an endpoint, every exchange fails as a connection error.
    PlcLink none(std::nullopt, 3000, 2048);
    EXPECT_EQ(ExchangeOnce(none, {1}).first, LDT_RESULT_CONNECTION);
}
