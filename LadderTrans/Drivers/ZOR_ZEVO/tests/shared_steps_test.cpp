// The shared controller steps, each run as the one step of a scripted screen:
// source files read and written in blocks, flash save, PLC information and
// the logon against the complemented user table.
#include <fstream>
#include <iterator>

#include "ldt_file_builder.h"
#include "screen_harness.h"

namespace {

using namespace harness;

// Copies each std::byte into a plain byte vector, so built files and sent requests can be compared
// with EXPECT_EQ against byte literals.
std::vector<uint8_t> ToVector(const vexa::Bytes& b)
{
    std::vector<uint8_t> out;
    for (std::byte x : b)
        out.push_back(static_cast<uint8_t>(x));
    return out;
}

// Fills n bytes with i*7+3 cut to 8 bits, e.g. 3, 10, 17 …, and index 37 gives 262, stored as 6. A
// non-constant fill lets a shifted or truncated copy show up as a mismatch.
std::vector<uint8_t> Pattern(std::size_t n)
{
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i * 7 + 3);
    return out;
}

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty vector, so the
// comparison fails instead of throwing.
std::vector<uint8_t> ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A one-step scripted screen with the browser, the folder "DUMP" on the CF
// card chosen (unless `choose` is false).
ScriptedScreen& PrepareDump(Rig& r, bool choose = true)
{
    // The DUMP folder is made after the storage and before Start, so it already exists when the
    // screen and its folder browser come up.
    r.MakeStorage();
    fs::create_directories(r.folder / "cf" / "DUMP");
    r.Start();
    ScriptedScreen& s = r.Scripted(true);
    // With one step, IncrementSequence after step 1 finds m_step 2 above lastStep. It shows the
    // finished message and sets m_step to 0, which the tests check as Step() 0 and "\"Test\" was
    // completed.".
    s.lastStep = 1;
    if (choose) {
        // Touching the first folder row must select DUMP. Callers passing choose false leave no
        // folder selected, so a save has no target.
        EXPECT_TRUE(r.TouchScreen(LDT_ID_FOLDER_ROW0));
        EXPECT_STREQ(s.SelectedName(), "DUMP");
    }
    return s;
}

class Steps : public Screens {
protected:
    // The fixture is itself the Rig, so *this is passed on and the screen lives as long as the
    // test.
    ScriptedScreen& Prepare() { return PrepareDump(*this); }
};

TEST_F(Steps, SourceFilesAreReadInBlocksOf1792AndSaved)
{
    struct Case {
        std::size_t size;
        std::vector<uint8_t> blockNumbers;
    };
    // The sizes cover exactly one block, one byte over, three full blocks plus 5, and a short
    // file. blockNumbers is the second byte expected in each request, in order.
    for (const Case& c : {Case{1792, {0}}, Case{1793, {0, 0}}, Case{3 * 1792 + 5, {0, 2, 1, 0}}, Case{5, {0}}}) {
        SCOPED_TRACE(c.size);
        // A fresh Rig per case keeps files, errors and requests of one size out of the next.
        Rig r;
        ScriptedScreen& s = PrepareDump(r);
        s.create = [](ScriptedScreen& self) {
            return self.CreateSourceFileRead("PRG/TDEF/", "$PCDEF", "", true, true, true);
        };
        s.process = [](ScriptedScreen& self) { return self.ProcessSourceFileRead(); };
        s.Begin(false);
        r.AnswerPoll();
        // The opening request goes out at the poll answer, before any data. It is the same 16
        // bytes for every size and holds the name with its zero padding.
        EXPECT_EQ(r.Last(), (std::vector<uint8_t>{0x10, 0, 7, 0x15, '$', 'P', 'C', 'D', 'E', 'F', 0, 0, 0, 0, 0, 0}));
        const std::vector<uint8_t> data = Pattern(c.size);
        // Rounds up to whole blocks: 1792 gives 1, 1793 gives 2, 3*1792+5 gives 4 and 5 gives 1.
        const std::size_t n = (c.size + 1791) / 1792;
        std::vector<uint8_t> numbers;
        for (std::size_t k = 0; k < n; ++k) {
            // Read before answering, so it records the request that this reply answers.
            numbers.push_back(r.Last()[1]);
            // The last block takes what is left, e.g. 5381 - 3*1792 = 5 bytes.
            const std::size_t from = k * 1792, len = std::min<std::size_t>(1792, c.size - from);
            // The reply's second byte is n-1-k, the blocks still to come. For four blocks the
            // replies carry 3, 2, 1, 0 and the follow-up requests carry 2, 1, 0, which with the
            // opening 0 gives {0, 2, 1, 0}.
            r.Answer(Reply(0x10, static_cast<uint8_t>(n - 1 - k),
                           std::vector<uint8_t>(data.begin() + from, data.begin() + from + len)));
        }
        EXPECT_EQ(numbers, c.blockNumbers);
        EXPECT_EQ(s.Step(), 0);
        EXPECT_TRUE(r.host.shows("\"Test\" was completed."));
        // The file lands under the chosen DUMP folder, with the step's folder path PRG/TDEF/ kept
        // below it.
        EXPECT_EQ(ReadFile(r.folder / "cf" / "DUMP" / "PRG" / "TDEF" / "$PCDEF"), data);
        EXPECT_FALSE(s.SourceFile().file);  // released after
    }
}

TEST_F(Steps, SourceReadFailuresListTheirError)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        bool report;
        bool chosen;
        std::vector<std::string> errors;
    };
    // Only the last case sends data, so its upload works and only the save fails for want of a
    // chosen folder. No case may leave a file behind.
    const Case cases[] = {
        {"error reply", ErrorReply(0x10, 0x82), true, true, {"$SCAN_TB:Error has been responded from PLC. (82H)"}},
        {"empty", Reply(0x10), true, true, {"$SCAN_TB:Failed in upload the file"}},
        {"empty, optional", Reply(0x10), false, true, {}},
        {"no folder chosen", Reply(0x10, 0, {1, 2, 3}), false, false, {"$SCAN_TB:Failed in save the file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        ScriptedScreen& s = PrepareDump(r, c.chosen);
        // Copied so the lambda holds its own value instead of reading through the loop's Case
        // reference.
        const bool report = c.report;
        s.create = [report](ScriptedScreen& self) {
            return self.CreateSourceFileRead("PRG/DEFTBL/", "$SCAN_TB", "", true, true, report);
        };
        s.process = [](ScriptedScreen& self) { return self.ProcessSourceFileRead(); };
        s.Begin(true);
        r.AnswerPoll();
        r.Answer(c.reply);
        // Every failure still ends the one step.
        EXPECT_EQ(s.Step(), 0);
        EXPECT_EQ(r.Errors(), c.errors);
        EXPECT_FALSE(fs::exists(r.folder / "cf" / "DUMP" / "PRG" / "DEFTBL" / "$SCAN_TB"));
    }
}

TEST_F(Steps, ANameOver8CharactersSendsNothing)
{
    ScriptedScreen& s = Prepare();
    // A nine-character name is refused before anything is sent, while eight characters fit and
    // give the usual 16-byte request.
    EXPECT_FALSE(s.CreateSourceFileRead("PRG/", "NINECHARS", "", true, true, true));
    EXPECT_TRUE(s.CreateSourceFileRead("PRG/", "EIGHTCHR", "", true, true, true));
    EXPECT_EQ(Driver().TransferBuffer().requestLength(), 16);
}

// Without memory for the file object the item ends as not uploaded; the
// step goes on instead of waiting for a reply that never comes.
TEST_F(Steps, SourceReadWithoutMemoryEndsTheItem)
{
    ScriptedScreen& s = Prepare();
    s.create = [](ScriptedScreen& self) {
        return self.CreateSourceFileRead("PRG/TDEF/", "$PCDEF", "", true, true, true);
    };
    s.process = [](ScriptedScreen& self) { return self.ProcessSourceFileRead(); };
    s.Begin(false);
    AnswerPoll();
    // Set only after the poll is answered, so the allocation that fails is the one for the
    // arriving file, not one made earlier.
    host.failAllocation = 1;
    Answer(Reply(0x10, 0, {1, 2, 3}));
    EXPECT_EQ(host.errors,
              std::vector<std::string>{"LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT_SCREEN:1493:Memory allocate error!"});
    EXPECT_EQ(s.Step(), 0);
    EXPECT_TRUE(host.shows("Error List"));
    // The listed text is cut short, so only its leading part is matched.
    EXPECT_TRUE(host.shows("$PCDEF:Failed in upload the fi"));
}

class Writes : public Steps {
protected:
    // Writes bytes below the DUMP folder, making any parent folders. The temporary stream closes
    // at the end of the statement, so the file is complete before the screen opens it.
    fs::path Put(const char* rel, const std::vector<uint8_t>& bytes)
    {
        const fs::path p = folder / "cf" / "DUMP" / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // Builds one record whose whole file is size bytes by leaving room for the file head and the
    // packet header; e.g. 1793 gives a file one byte over a block. size must exceed those two
    // headers.
    static std::vector<uint8_t> LdtFile(std::size_t size)
    {
        LdtTestRecord rec;
        rec.id = 0x1000;
        rec.payload.resize(size - LDT_FILE_HEAD_SIZE - LDT_PACKET_HEADER_SIZE);
        return ToVector(MakeLdtTestFile({rec}));
    }
    void Run(ScriptedScreen& s, const char* folderName, const char* name, const char* ext, bool report)
    {
        // The names are copied into strings the lambda holds, since the screen loop runs the
        // create function later, after the caller's pointers may be gone.
        const std::string f = folderName, n = name, e = ext;
        s.create = [f, n, e, report](ScriptedScreen& self) {
            return self.CreateSourceFileWrite(f.c_str(), n.c_str(), e.c_str(), true, report);
        };
        s.process = [](ScriptedScreen& self) { return self.ProcessSourceFileWrite(); };
        s.Begin(true);
        // Answering the status poll makes the screen send its first block at once.
        AnswerPoll();
    }
};

TEST_F(Writes, SourceFilesAreSentInBlocksOf1792)
{
    ScriptedScreen& s = Prepare();
    const std::vector<uint8_t> file = LdtFile(1793);
    Put("PRG/DEFTBL/$SYSDEF", file);
    Run(s, "PRG/DEFTBL/", "$SYSDEF", "", true);
    const std::vector<uint8_t> first = Last();
    // A 1793-byte file goes out as a 16-byte header with the first 1792 bytes, and one more
    // request follows.
    ASSERT_EQ(first.size(), 16u + 1792);
    // Byte 1 is 1 while a block remains, and byte 14 is 1 here, against 0 for the control file in
    // the next test.
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 16),
              (std::vector<uint8_t>{0x11, 1, 7, 0x13, '$', 'S', 'Y', 'S', 'D', 'E', 'F', 0, 0x01, 0x07, 1, 0}));
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 16, first.end()),
              std::vector<uint8_t>(file.begin(), file.begin() + 1792));
    // After this reply, the next request carries 0 in byte 1 and only the byte at offset 1792.
    Answer(Reply(0x11, 1));
    ASSERT_EQ(Last().size(), 17u);
    EXPECT_EQ(Last()[1], 0);
    EXPECT_EQ(Last()[16], file[1792]);
    // The empty reply to the last block finishes the step.
    Answer(Reply(0x11));
    EXPECT_EQ(s.Step(), 0);
    EXPECT_TRUE(host.shows("\"Test\" was completed."));
}

TEST_F(Writes, ControlFilesCarryWriteFlag0)
{
    ScriptedScreen& s = Prepare();
    Put("PRG/CTASK/TASK1/TASK1.CTG", LdtFile(1792));
    Run(s, "PRG/CTASK/TASK1/", "TASK1", ".CTG", true);
    // A file of exactly 1792 bytes goes in one request, so byte 1 is 0 from the start.
    ASSERT_EQ(Last().size(), 16u + 1792);
    EXPECT_EQ(Last()[1], 0);
    EXPECT_EQ(Last()[3], 0x1F);
    EXPECT_EQ(Last()[14], 0);
}

TEST_F(Writes, FilesThatCannotBeSentAreListedAndSkipped)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> content;  // empty: no file
        bool report;
        std::vector<std::string> errors;
    };
    // The file ends ten bytes short of the length its head declares.
    std::vector<uint8_t> broken = LdtFile(100);
    broken.resize(90);  // shorter than its head says
    // A missing file is listed only when report is true, but a broken file is listed even with
    // report false.
    const Case cases[] = {
        {"missing", {}, true, {"$GRPDEF:Failed in open the file"}},
        {"missing, optional", {}, false, {}},
        {"broken", broken, false, {"$GRPDEF:The file is broken or incorrect file format"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        ScriptedScreen& s = PrepareDump(r);
        if (!c.content.empty()) {
            fs::create_directories(r.folder / "cf" / "DUMP" / "PRG");
            std::ofstream(r.folder / "cf" / "DUMP" / "PRG" / "$GRPDEF", std::ios::binary)
                .write(reinterpret_cast<const char*>(c.content.data()), static_cast<std::streamsize>(c.content.size()));
        }
        // Each case returns false, so no request is sent, and the file object is released.
        EXPECT_FALSE(s.CreateSourceFileWrite("PRG/", "$GRPDEF", "", true, c.report));
        EXPECT_EQ(r.Errors(), c.errors);
        EXPECT_FALSE(s.SourceFile().file);
    }
}

TEST_F(Writes, AnErrorReplyEndsTheFileAndWithoutMemoryNothingIsSent)
{
    ScriptedScreen& s = Prepare();
    Put("PRG/DEFTBL/$SYSDEF", LdtFile(4000));
    Run(s, "PRG/DEFTBL/", "$SYSDEF", "", true);
    // An error reply to the first of several blocks ends the file and the step and opens the
    // message window.
    Answer(ErrorReply(0x11, 0x84));
    EXPECT_EQ(s.Step(), 0);
    EXPECT_EQ(s.MessageWindow() != 0, true);
    EXPECT_TRUE(host.shows("$SYSDEF:Error has been respond"));

    // With the allocation failing, the same call returns false before any request and lists the
    // memory error.
    host.failAllocation = 1;
    EXPECT_FALSE(s.CreateSourceFileWrite("PRG/DEFTBL/", "$SYSDEF", "", true, true));
    EXPECT_EQ(host.errors,
              std::vector<std::string>{"LadderTrans/Drivers/ZOR_ZEVO/src/ZOR_ZEVO_LDT_SCREEN:1195:Memory allocate error!"});
}

TEST_F(Steps, FlashSaveReadsPcdefThenSavesAndShowsSavingMeanwhile)
{
    Start();
    ScriptedScreen& s = Scripted();
    s.lastStep = 1;
    s.create = [](ScriptedScreen& self) { return self.CreateFlashSave(); };
    s.process = [](ScriptedScreen& self) {
        self.ProcessFlashSave();
        return false;  // the flash save ends its step itself
    };
    s.Begin(false);
    AnswerPoll();
    // The save starts by reading $PCDEF, with the "Save to Flash Memory" popup already showing
    // "Saving".
    EXPECT_EQ(Last()[0], 0x10);
    EXPECT_EQ(LastName(), "$PCDEF");
    EXPECT_NE(host.popupTitled("Save to Flash Memory"), nullptr);
    EXPECT_TRUE(host.shows("Saving"));
    Answer(Reply(0x10, 0, Pattern(40)));
    // Only after the $PCDEF data arrives does the 32-byte save request go out. Its bytes 16 and 17
    // are 2 and 1, the pair the status test's simulated controller logs as "flash".
    EXPECT_EQ(Last(), (std::vector<uint8_t>{0x1A, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0,
                                            2,    1, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0}));
    EXPECT_TRUE(host.shows("Saving"));
    Answer(Reply(0x1A));
    // The save's own reply closes the popup before the finished message shows.
    EXPECT_FALSE(host.shows("Saving"));
    EXPECT_EQ(s.FlashWindow(), 0u);
    EXPECT_TRUE(host.shows("\"Test\" was completed."));
}

TEST_F(Steps, PlcInformationAndTheRegisterCountsOfPcdef)
{
    Start();
    ScriptedScreen& s = Scripted();
    s.lastStep = 1;
    s.create = [](ScriptedScreen& self) { return self.CreatePlcInfo(); };
    s.process = [](ScriptedScreen& self) { return self.ProcessPlcInfo(); };
    s.Begin(false);
    AnswerPoll();
    EXPECT_EQ(Last(), (std::vector<uint8_t>{0x20, 0, 7, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    Answer(Reply(0x20, 0, {'M', 'P', '2', '3', '1', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}));
    // The start of the reply is kept as a zero-terminated name, and byte 15 is kept as sent.
    EXPECT_STREQ(reinterpret_cast<const char*>(s.PlcInfo()), "MP2310");
    EXPECT_EQ(s.PlcInfo()[15], 9);
    // The PlcInfo step goes straight on to read $PCDEF without a new step.
    EXPECT_EQ(LastName(), "$PCDEF");

    LdtTestRecord rec;
    rec.id = 0x1000;
    rec.payload.resize(0x400);
    const std::pair<std::size_t, uint16_t> counts[] = {{0x80, 100}, {0x82, 1000}, {0x84, 2000}, {0x86, 300},
                                                       {0x8E, 40},  {0xA7, 2000}, {0xAB, 7}};
    for (auto [at, v] : counts) {
        // Each count is stored low byte first, e.g. 1000 = 0x03E8 goes in as E8 then 03.
        rec.payload[at] = std::byte(v & 0xFF);
        rec.payload[at + 1] = std::byte(v >> 8);
    }
    Answer(Reply(0x10, 0, ToVector(MakeLdtTestFile({rec}))));
    EXPECT_EQ(s.Step(), 0);
    EXPECT_EQ(s.GetRegDataCount(0), 100u);
    // No single entry holds 3000 or 2007, so these indexes add two of the written counts.
    EXPECT_EQ(s.GetRegDataCount(1), 3000u);
    EXPECT_EQ(s.GetRegDataCount(2), 2007u);
    EXPECT_EQ(s.GetRegDataCount(7), 40u);
    EXPECT_EQ(s.GetRegPktId(3), 0x103B);
    char name[16];
    EXPECT_TRUE(s.GetRegFileName(3, name, sizeof name));
    EXPECT_STREQ(name, "$MREG");
    // Index 4 has no file name, so the call returns false.
    EXPECT_FALSE(s.GetRegFileName(4, name, sizeof name));
    EXPECT_FALSE(s.SourceFile().file);
}

TEST_F(Steps, PlcInformationErrorIsListedAndPcdefStillRead)
{
    Start();
    ScriptedScreen& s = Scripted();
    s.lastStep = 1;
    s.create = [](ScriptedScreen& self) { return self.CreatePlcInfo(); };
    s.process = [](ScriptedScreen& self) { return self.ProcessPlcInfo(); };
    s.Begin(true);
    AnswerPoll();
    // An error reply to PlcInfo is listed but does not stop the step. The $PCDEF read still
    // follows, and its own error is listed after it, each under its own name.
    Answer(ErrorReply(0x20, 0x81));
    EXPECT_EQ(LastName(), "$PCDEF");
    Answer(ErrorReply(0x10, 0x82));
    EXPECT_EQ(Errors(), (std::vector<std::string>{"PlcInfo:Error has been responded from PLC. (81H)",
                                                  "$PCDEF:Error has been responded from PLC. (82H)"}));
}

// "$USERMNG" record 1030H: 48-byte entries, name and password complemented.
std::vector<uint8_t> UserTable(const std::vector<std::pair<std::string, std::string>>& users)
{
    // Each entry is 48 bytes: the name from byte 0 and the password from byte 16, with every
    // character bitwise complemented, e.g. 'U' 0x55 becomes 0xAA; the rest stays zero. Names may
    // be at most 16 characters and passwords at most 24, or they would overrun their field or byte
    // 40.
    LdtTestRecord rec;
    rec.id = 0x1030;
    for (const auto& [user, password] : users) {
        std::vector<std::byte> entry(48, std::byte{0});
        for (std::size_t i = 0; i < user.size(); ++i)
            entry[i] = std::byte(static_cast<uint8_t>(~static_cast<uint8_t>(user[i])));
        for (std::size_t i = 0; i < password.size(); ++i)
            entry[16 + i] = std::byte(static_cast<uint8_t>(~static_cast<uint8_t>(password[i])));
        entry[40] = std::byte{0x77};  // not read
        rec.payload.insert(rec.payload.end(), entry.begin(), entry.end());
    }
    return ToVector(MakeLdtTestFile({rec}));
}

// A one-step screen whose step is the logon, past its first status poll.
ScriptedScreen& StartLogon(Rig& r)
{
    // Answering the first status poll leaves the $USERMNG read as the next request.
    r.Start();
    ScriptedScreen& s = r.Scripted();
    s.lastStep = 1;
    s.create = [](ScriptedScreen& self) { return self.CreateLogon(); };
    s.process = [](ScriptedScreen& self) { return self.ProcessLogon(); };
    s.Begin(false);
    r.AnswerPoll();
    return s;
}

TEST(Logon, UserAndPasswordMustMatchOneEntryOnAll16Bytes)
{
    struct Case {
        const char* user;
        const char* password;
        bool accepted;
    };
    // The match covers all 16 name bytes, so a full 16-character name matches with no terminator
    // in the table. A shorter name or password, or a change of case, is refused.
    const Case cases[] = {
        {"USER01", "PASS01", true},
        {"ADMINISTRATOR123", "x", true},  // 16 characters, no terminator in the table
        {"USER01", "PASS0", false},
        {"USER0", "PASS01", false},
        {"user01", "PASS01", false},
        {"ADMINISTRATOR12", "x", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        Rig r;
        ScriptedScreen& s = StartLogon(r);
        EXPECT_EQ(r.LastName(), "$USERMNG");
        r.Answer(Reply(0x10, 0, UserTable({{"USER01", "PASS01"}, {"ADMINISTRATOR123", "x"}})));
        ASSERT_NE(r.host.popupTitled("CPU Logon"), nullptr);
        // While the logon window is open, no transfer is marked active and a Tick sends nothing.
        EXPECT_EQ(r.host.transferActive, 0);
        const std::size_t sent = r.host.requests.size();
        r.Tick();
        EXPECT_EQ(r.host.requests.size(), sent);  // nothing while the window is open

        ASSERT_TRUE(r.TouchCommon(LDT_ID_LOGON_USER));
        EXPECT_NE(r.host.popupTitled("User Name"), nullptr);
        // Characters go through the driver's input dialog one at a time, and CloseInputDlg(true)
        // accepts them.
        for (const char* ch = c.user; *ch; ++ch)
            r.Driver().InputDlgAddChar(static_cast<char16_t>(*ch));
        r.Driver().CloseInputDlg(true);
        ASSERT_TRUE(r.TouchCommon(LDT_ID_LOGON_PASSWORD));
        EXPECT_TRUE(r.Driver().InputDlg().masked);
        for (const char* ch = c.password; *ch; ++ch)
            r.Driver().InputDlgAddChar(static_cast<char16_t>(*ch));
        r.Driver().CloseInputDlg(true);
        // The name is shown back, or the "User Name" label when none was typed, but the password
        // text never appears.
        EXPECT_TRUE(r.host.shows(c.user[0] ? c.user : "User Name"));
        EXPECT_FALSE(r.host.shows(c.password[0] ? c.password : "-"));
        ASSERT_TRUE(r.TouchCommon(LDT_ID_LOGON_OK));
        // An accepted logon closes the window at once, and the next Tick finishes the step. A
        // refused one counts a rejection and leaves the window open for another try.
        if (c.accepted) {
            EXPECT_EQ(r.host.popupTitled("CPU Logon"), nullptr);
            r.Tick();
            EXPECT_TRUE(r.host.shows("\"Test\" was completed."));
            EXPECT_FALSE(s.SourceFile().second);
        } else {
            EXPECT_EQ(r.host.rejected, 1);
            EXPECT_NE(r.host.popupTitled("CPU Logon"), nullptr);
        }
    }
}

TEST(Logon, CancelReturnsToIdleWithoutAMessage)
{
    Rig r;
    ScriptedScreen& s = StartLogon(r);
    r.Answer(Reply(0x10));  // no user table at all: only "Cancel" leads out
    ASSERT_NE(r.host.popupTitled("CPU Logon"), nullptr);
    // OK against an empty table is refused, just like a wrong password.
    ASSERT_TRUE(r.TouchCommon(LDT_ID_LOGON_OK));
    EXPECT_EQ(r.host.rejected, 1);
    // Cancel ends the step and substep at once and opens no message, so the next Tick goes back to
    // status polling.
    ASSERT_TRUE(r.TouchCommon(LDT_ID_LOGON_CANCEL));
    EXPECT_EQ(s.Step(), 0);
    EXPECT_EQ(s.SubStep(), 0);
    r.Tick();
    EXPECT_EQ(s.MessageWindow(), 0u);
    EXPECT_TRUE(r.host.openWindows.empty());
    EXPECT_EQ(r.Last()[0], 0x14);  // polling again
}

}  // namespace
