// ladderfile: what it shows, and its verdicts as a command.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZOR_ZEVO_LDT_FILE.h"
#include "ldt_file_builder.h"
#include "image.h"
#include "ladderfile_show.h"

namespace fs = std::filesystem;
using vexa::Bytes;

namespace {

// The fixed date and time let the test expect exact date and time text.
Bytes make_file(const std::vector<LdtTestRecord>& recs)
{
    return MakeLdtTestFile(recs, {.date = PackLdtDate(2009, 3, 2), .time = PackLdtTime(13, 5, 7)});
}

// No terminating zero is written. The text ends at the next zero byte in the buffer.
void put_text(Bytes& b, std::size_t at, const char* s) { std::memcpy(b.data() + at, s, std::strlen(s)); }

struct Outcome {
    int exit;
    std::string out;
};

// Runs the built tool through the shell with stderr joined to stdout, so usage and error text are
// captured too. `exit` stays -1 if popen fails or the process does not exit normally.
Outcome run(const std::string& args)
{
    std::string cmd = std::string(VEXA_BIN_DIR) + "/ladderfile " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    Outcome r{-1, {}};
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    const int status = ::pclose(p);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

TEST(LadderFileShow, NamesTheKnownContents)
{
    // A 1024-byte payload makes a 1040-byte record with the 16-byte header and avoids the
    // short-record note.
    Bytes pcdef(1024);
    put_text(pcdef, 0, "MP2300");
    vexa::store_le16(pcdef, 0x80, 1024);
    vexa::store_le16(pcdef, 0x82, 1000);
    vexa::store_le16(pcdef, 0xA7, 2000);
    vexa::store_le16(pcdef, 0x84, 800);
    vexa::store_le16(pcdef, 0xAB, 300);
    vexa::store_le16(pcdef, 0x86, 4096);
    vexa::store_le16(pcdef, 0x8E, 64);
    Bytes slots(2 * 96);
    put_text(slots, 32, "CPU-03");
    put_text(slots, 96 + 32, "UNDEFINED");
    Bytes subs(96);
    subs[1] = std::byte{1};
    subs[2] = std::byte{3};
    put_text(subs, 32, "SVB-01");
    Bytes tables(64);
    put_text(tables, 2, "TBL01");
    vexa::store_le32(tables, 10, 5);
    vexa::store_le32(tables, 14, 3);
    vexa::store_le32(tables, 20, 60);
    // A 16-byte lead, one 96-byte entry, and a 50-byte stub that `entries` skips. The file name
    // "$X" keeps entries at 96 bytes.
    Bytes map(16 + 96 + 50);  // one whole entry and a stub
    put_text(map, 16, "$GA01");
    // The entry's local D register count sits 16 bytes into the entry.
    vexa::store_le16(map, 16 + 16, 12);

    // Record 1 is expected at offset 32, the size of the file head.
    const Bytes file = make_file({{.id = 0x1000, .payload = pcdef, .count = 0},
                                  {.id = 0x1084, .payload = slots, .count = 2},
                                  {.id = 0x1085, .payload = subs},
                                  {.id = 0x1048, .payload = tables},
                                  {.id = 0x1040, .payload = map},
                                  {.id = 0x1039, .payload = Bytes(20), .count = 0}});
    const std::string text = ladderfile::Show(file, "$X");
    // The time was built as 13:05:07 but shows :06 because seconds are stored halved.
    for (const char* line : {"head: 6 records", "date 2009-03-02 (3A62H), time 13:05:06 (68A3H)",
                             "record 1 at 32: id 1000H, sub-id 0, entries 0, length 1040",
                             "model \"MP2300\"", "registers: S 1024, I 1000+2000, O 800+300, M 4096, C 64",
                             "slot 0: CPU-03", "slot 1: UNDEFINED", "sub-module 1 (module 3): SVB-01",
                             "table TBL01: 5 rows, 3 columns, 60 bytes, columns of one size",
                             "program $GA01, local D registers 12", "10 registers"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("not well formed"), std::string::npos);

    // A broken file shows what the walk reaches and says where it breaks.
    Bytes broken = file;
    // Offset 1072 = 32 + 1040 is the start of record 2, and its length field is 12 bytes into the
    // header. A length of 4 is below the header size, so the walk stops there.
    vexa::store_le32(broken, 32 + 1040 + 12, 4);
    const std::string b = ladderfile::Show(broken, "$X");
    EXPECT_NE(b.find("record 1 at 32"), std::string::npos);
    EXPECT_EQ(b.find("record 2 at"), std::string::npos);
    EXPECT_NE(b.find("not well formed: record 2 of 6 at offset 1072: length 4"), std::string::npos) << b;
}

TEST(LadderFileCommand, VerdictsAndExitCodes)
{
    const fs::path dir = fs::path(::testing::TempDir()) / ("ladderfile-cmd-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Head 32 + header 16 + payload 8 makes 56 bytes, as the head says.
    Bytes good = make_file({{.id = 0x1038, .payload = Bytes(8), .count = 0}});
    Bytes bad = good;
    bad.push_back(std::byte{0});  // one byte more than the head says
    auto write = [&](const char* name, const Bytes& b) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                           static_cast<std::streamsize>(b.size()));
        return (dir / name).string();
    };
    const std::string g = write("good", good), x = write("bad", bad);

    Outcome r = run("check " + g);
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("well formed"), std::string::npos);
    r = run("check " + x);
    EXPECT_EQ(r.exit, 1) << r.out;
    EXPECT_NE(r.out.find("head gives a file size of 56 bytes, the file has 57"), std::string::npos) << r.out;
    // A missing file fails in read_file and also gives exit 1.
    r = run("check " + (dir / "absent").string());
    EXPECT_EQ(r.exit, 1) << r.out;
    r = run("show " + g);
    EXPECT_EQ(r.exit, 0) << r.out;
    // The 8-byte payload holds four 16-bit registers.
    EXPECT_NE(r.out.find("4 registers"), std::string::npos) << r.out;
    // An unknown command is a usage error, exit 2.
    EXPECT_EQ(run("frobnicate " + g).exit, 2);
    EXPECT_EQ(run("--help").exit, 0);
    fs::remove_all(dir);
}

TEST(LadderFileCommand, TreeVerdictsAndExitCodes)
{
    const fs::path dir = fs::path(::testing::TempDir()) / ("ladderfile-trees-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    std::string error;
    // Two trees saved from one image are identical, so verify and diff both succeed first.
    const plcsim::Image img = plcsim::MakeImage("MP2300");
    ASSERT_TRUE(plcsim::SaveImage(img, dir / "A", error)) << error;
    ASSERT_TRUE(plcsim::SaveImage(img, dir / "B", error)) << error;
    const std::string a = (dir / "A").string(), b = (dir / "B").string();

    Outcome r = run("verify " + a);
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_NE(r.out.find("would load cleanly"), std::string::npos) << r.out;
    r = run("diff " + a + " " + b);
    EXPECT_EQ(r.exit, 0) << r.out;

    // Cutting $CREG to 100 bytes breaks its format. Verify must then name it, and diff must show
    // the registers item as changed.
    fs::resize_file(dir / "B/PRG/RXDATA/$CREG", 100);
    r = run("verify " + b);
    EXPECT_EQ(r.exit, 1) << r.out;
    EXPECT_NE(r.out.find("PRG/RXDATA/$CREG: malformed"), std::string::npos) << r.out;
    r = run("diff --brief " + a + " " + b);
    EXPECT_EQ(r.exit, 1) << r.out;
    // Brief output pads the status word to nine columns, then two spaces, kind and name, with no
    // summary and no count line.
    EXPECT_EQ(r.out, "changed    registers $CREG\n");
    r = run("diff --json " + a + " " + b);
    EXPECT_EQ(r.exit, 1) << r.out;
    EXPECT_NE(r.out.find("\"status\": \"changed\", \"kind\": \"registers\", \"name\": \"$CREG\""), std::string::npos)
        << r.out;

    // A tree that cannot be read gives exit 2 from diff but exit 1 from verify.
    EXPECT_EQ(run("diff " + a + " " + (dir / "absent").string()).exit, 2);
    EXPECT_EQ(run("diff --frobnicate " + a + " " + b).exit, 2);
    EXPECT_EQ(run("diff " + a).exit, 2);
    EXPECT_EQ(run("verify " + (dir / "absent").string()).exit, 1);
    fs::remove_all(dir);
}
