// The fault rows of the dump and the load through the runtime program against
// the controller stand-in program, on the wall clock: the controller busy,
// slow, silent or gone from its 201st request on (well inside the transfer),
// and a dump onto a card that is full or read-only (a small tmpfs in a mount
// namespace of the test's own). Each row names the end state on the screen
// and on the card, and bounds the faulted exchange: from its request to the
// host's result, with the host's time-out at 1000 ms and room for a loaded
// machine with sanitizers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "plcsim_process.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

constexpr long kTimeout = 1000;  // the host's reply time-out for these runs
constexpr long kSlack = 3;       // times the specified wait a loaded machine may take
constexpr int kFaulted = 200;    // requests answered before the fault
constexpr long kTick = 10;       // room for the host's log stamps, rounded to the millisecond

enum class End { Completed, TimedOut, ConnectionLost, CardFull, CardReadOnly };

struct Row {
    std::string name;
    bool load;
    std::vector<std::string> faults;  // plcsim options
    End end;
    long atLeast = 0;  // ms the faulted exchange must take (a time-out waits it out)
    long atMost = 0;   // ms it may take
    std::string card;  // size of a tmpfs card ("": a folder)
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

const std::string kAfter = std::to_string(kFaulted);

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (bool load : {false, true}) {
        const std::string phase = load ? "Load" : "Dump";
        auto row = [&](const char* name, std::vector<std::string> faults, End end, long atLeast, long atMost) {
            rows.push_back({phase + name, load, std::move(faults), end, atLeast, atMost, ""});
        };
        // Busy answers come at once; the five of them cost their 500 ms waits.
        row("Busy5", {"--busy", "5", "--busy-after", kAfter}, End::Completed, 5 * 500 - kTick,
            kSlack * 5 * 500);
        row("SlowJustInsideTheTimeOut", {"--delay", "700", "--slow", "2", "--slow-after", kAfter}, End::Completed,
            700 - kTick, kSlack * kTimeout);
        row("SlowBeyondTheTimeOut", {"--delay", "1500", "--slow", "1", "--slow-after", kAfter}, End::TimedOut,
            kTimeout - kTick, kSlack * kTimeout);
        row("Silent", {"--silent-after", kAfter}, End::TimedOut, kTimeout - kTick, kSlack * kTimeout);
        row("DropsTheConnection", {"--drop-after", kAfter}, End::ConnectionLost, 0, kSlack * 100);
    }
    rows.push_back({"DumpCardFull", false, {}, End::CardFull, 0, 0, "160k"});
    rows.push_back({"DumpCardReadOnly", false, {}, End::CardReadOnly, 0, 0, "1m"});
    return rows;
}

// The host's log of one exchange.
struct Exchange {
    int command = -1;
    std::size_t bytes = 0;
    long sentAt = 0;
    int result = -1;
    int error = -1;
    long repliedAt = 0;
};

std::vector<Exchange> Exchanges(const std::string& log)
{
    static const std::regex line(
        R"(request (\d+) bytes, command (\d+) at (\d+) ms|reply \d+ bytes, result (\d+)(, error (\d+))? at (\d+) ms)");
    std::vector<Exchange> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m[1].matched) {
            out.push_back({std::stoi(m[2]), std::stoul(m[1]), std::stol(m[3])});
        } else if (!out.empty()) {
            out.back().result = std::stoi(m[4]);
            out.back().error = m[6].matched ? std::stoi(m[6]) : -1;
            out.back().repliedAt = std::stol(m[7]);
        }
    }
    return out;
}

// `script` of the module's tests up to and including the line `last`.
std::string ScriptUpTo(const std::string& script, const std::string& last)
{
    const std::string text = ReadText(kScripts / script);
    const auto at = text.find(last + "\n");
    return at == std::string::npos ? text : text.substr(0, at + last.size() + 1);
}

class FaultsThroughTheRuntime : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '_');
        dir = fs::temp_directory_path() / ("faults_e2e_" + test + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "usb");
        fs::create_directories(dir / "cf" / "DUMP1");
        ASSERT_EQ(Shell(kBin + "/plcsim --make-image " + (dir / "img").string() + " >/dev/null"), 0);
    }
    void TearDown() override { fs::remove_all(dir); }

    // panelhost on `script` against plcsim on `controllerImage`; a card row
    // runs it in a mount namespace on a small tmpfs, copied out to "copy".
    int Run(const Row& row, const std::string& script, const std::string& controllerImage)
    {
        std::vector<std::string> args = {"--image", controllerImage};
        args.insert(args.end(), row.faults.begin(), row.faults.end());
        std::string error;
        plcsim::PlcProcess plc;
        EXPECT_TRUE(plc.Start(kBin + "/plcsim", args, error)) << error;
        const fs::path file = dir / "run.phs";
        std::ofstream(file) << script;
        const fs::path cf = row.card.empty() ? dir / "cf" : dir / "card";
        std::string command = kBin + "/panelhost --module " + kBin + "/ladder_mp.so --cf " + cf.string() +
                              " --usb " + (dir / "usb").string() + " --plc " + plc.endpoint() + " --settings " +
                              (kScripts / "drivers.ini").string() + " --script " + file.string() + " --shots " +
                              dir.string() + " --timeout " + std::to_string(kTimeout) + " --verbose";
        if (!row.card.empty()) {
            fs::create_directories(cf);
            std::string inner = "mount -t tmpfs -o size=" + row.card + " tmpfs " + cf.string() + " && cp -r " +
                                (dir / "cf/DUMP1").string() + " " + cf.string() + "/";
            if (row.end == End::CardReadOnly) inner += " && mount -o remount,ro " + cf.string();
            inner += " && { " + command + "; rc=$?; cp -r " + cf.string() + " " + (dir / "copy").string() +
                     "; exit $rc; }";
            command = "unshare -rm sh -c '" + inner + "'";
        }
        const int rc = Shell(command + " >" + (dir / "output.txt").string() + " 2>&1");
        output = ReadText(dir / "output.txt");
        return rc;
    }

    // A full card keeps only whole files and lists what did not fit; a
    // read-only one ends the dump before anything is read.
    void ExpectCard(const Row& row)
    {
        const fs::path img = dir / "img", out = dir / "copy" / "DUMP1";
        const auto kept = Files(out);
        if (row.end == End::CardReadOnly) {
            EXPECT_EQ(kept, std::set<std::string>{"OLD.TXT"});
            return;
        }
        EXPECT_FALSE(kept.empty());
        EXPECT_LT(kept.size(), Files(img).size());
        for (const std::string& rel : kept)
            EXPECT_TRUE(fs::exists(img / rel) && Comparable(rel, ReadText(out / rel)) == Comparable(rel, ReadText(img / rel)))
                << rel;
    }

    fs::path dir;
    std::string output;
};

TEST_P(FaultsThroughTheRuntime, EndsAsSpecifiedInTime)
{
    const Row& row = GetParam();
    const std::string finish = row.end == End::TimedOut         ? "Response timed out has occurre"
                               : row.end == End::ConnectionLost ? "Failed in connection to PLC"
                               : row.end == End::CardFull       ? ":Failed in save the "
                               : row.end == End::CardReadOnly   ? "DUMP1:Failed in save the file"
                                                                : "";
    if (!row.card.empty() && Shell("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace on this machine";
    std::string script;
    fs::path controller = dir / "img";
    if (row.load) {
        // The image's own tree loaded into a controller that holds only its definition and users.
        fs::copy(dir / "img", dir / "cf" / "TREE", fs::copy_options::recursive);
        fs::remove_all(dir / "cf" / "DUMP1");
        controller = dir / "fresh";
        fs::create_directories(controller / "PRG/TDEF");
        for (const char* name : {"$PCDEF", "$USERMNG"})
            fs::copy_file(dir / "img/PRG/TDEF" / name, controller / "PRG/TDEF" / name);
        if (row.end == End::Completed) {
            script = ReadText(kScripts / "load.phs");
        } else {
            // "Yes" to the CPU stop, then the error list; closed, the
            // controller shows it was left stopped (unless it stays silent).
            script = ScriptUpTo("load.phs", "touch 94 166") + "until \"Error List\" 120000\nexpect \"" + finish +
                     "\"\nexpect-not \"was completed\"\ntouch 239 197\n" +
                     (row.faults[0] == "--silent-after" ? "until \"UNKNOWN\" 5000\n" : "until \"STOP   \" 5000\n");
        }
    } else {
        std::ofstream(dir / "cf" / "DUMP1" / "OLD.TXT") << "replaced by the dump";
        script = ScriptUpTo("dump.phs", "touch 94 168") +
                 (row.end == End::Completed ? "until \"\"Dump\" was completed.\" 120000\n"
                                            : "until \"Error List\" 120000\nexpect \"" + finish +
                                                  "\"\nexpect-not \"was completed\"\n");
    }
    const auto before = Files(dir / "cf" / "TREE");
    ASSERT_EQ(Run(row, script, controller.string()), 0) << output;
    if (!row.card.empty()) {
        ExpectCard(row);
        return;
    }

    // The faulted exchange and what followed it.
    const auto log = Exchanges(output);
    ASSERT_GT(log.size(), static_cast<std::size_t>(kFaulted)) << output;
    const Exchange& hit = log[kFaulted];
    std::size_t answered = kFaulted;  // the exchange that got the faulted request through
    while (answered + 1 < log.size() && log[answered].error == 155) ++answered;
    const long took = log[answered].repliedAt - hit.sentAt;
    std::printf("[ fault row ] %s: faulted exchange %ld ms (from %ld to %ld)\n", row.name.c_str(), took, row.atLeast,
                row.atMost);
    EXPECT_GE(took, row.atLeast);
    EXPECT_LE(took, row.atMost);
    switch (row.end) {
    case End::Completed:
        EXPECT_EQ(log[answered].result, 0);
        EXPECT_EQ(answered - kFaulted, row.faults[0] == "--busy" ? 5u : 0u);
        break;
    case End::TimedOut:
        EXPECT_EQ(log[answered].result, 0x43);
        break;
    case End::ConnectionLost:
        EXPECT_EQ(log[answered].result, 0x01);
        break;
    case End::CardFull:
    case End::CardReadOnly:
        break;
    }
    if (row.end != End::Completed) {
        // The transfer stopped there: only the idle screen's status checks follow.
        for (std::size_t i = answered + 1; i < log.size(); ++i)
            EXPECT_TRUE(log[i].command == 0x14 && log[i].bytes == 26) << "request " << i << " command " << log[i].command;
    }

    if (row.load) {
        EXPECT_EQ(Files(dir / "cf" / "TREE"), before);  // a load only reads the card
        for (const std::string& rel : before)
            EXPECT_TRUE(ReadText(dir / "cf/TREE" / rel) == ReadText(dir / "img" / rel)) << rel;
        return;
    }
    // The dump's files are whole; a failed dump lacks some, never holds a part of one.
    const fs::path img = dir / "img", out = dir / "cf" / "DUMP1";
    const auto kept = Files(out);
    if (row.end == End::Completed)
        EXPECT_EQ(kept, Files(img));
    else
        EXPECT_LT(kept.size(), Files(img).size());
    for (const std::string& rel : kept)
        EXPECT_TRUE(fs::exists(img / rel) && Comparable(rel, ReadText(out / rel)) == Comparable(rel, ReadText(img / rel)))
            << rel;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultsThroughTheRuntime, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

}  // namespace
