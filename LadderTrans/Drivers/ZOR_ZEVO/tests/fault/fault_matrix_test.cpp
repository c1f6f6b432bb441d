// What a dump and a load come to when the controller or the card fails them:
// one row per fault, each naming the end state (the finish message and its
// error list, what the card holds, what the controller is left in) and the
// time the module may take, on the host's clock, from the faulted request to
// the finish message. The host's clock is the tick the test moves on, 10 ms a
// poll, so the bounds hold on any machine.
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

#include "dump_oracle.h"
#include "load_oracle.h"
#include "load_run.h"

using namespace loadtest;

namespace {

constexpr uint32_t kTimeout = 3000;  // the host's reply time-out
constexpr uint32_t kBusyWait = 500;  // the module's wait before it asks again
constexpr uint32_t kSlack = 60;      // a few polls to notice and wind up

enum class At { Start, MidFile };  // the faulted request: the first of the transfer, or inside a large file
enum class End { Completed, TimedOut, ConnectionLost, Aborted, CardFull, CardReadOnly };

struct Row {
    const char* name;
    At at = At::MidFile;
    uint32_t busy = 0;   // busy answers in a row
    uint32_t slow = 0;   // answers held for `delay`
    uint32_t delay = 0;
    bool silent = false;
    bool drop = false;
    int64_t space = -1;  // bytes the card still takes
    bool readOnly = false;
    uint32_t abortAt = 0;  // ms after the faulted request the operator aborts (0: never)
    End end = End::Completed;
    // Milliseconds from the faulted request to the finish message; where the
    // transfer runs to its end, beyond what the fault-free run took for it.
    uint32_t bound = kSlack;
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// Runs to their end whatever the fault: the end state is success or the card's errors.
bool Whole(const Row& r) { return r.end == End::Completed || r.end == End::CardFull || r.end == End::CardReadOnly; }

// The rows both transfers share: the controller busy, slow, silent or gone.
std::vector<Row> ControllerRows()
{
    return {
        {.name = "Busy1", .busy = 1, .bound = kBusyWait + kSlack},
        {.name = "Busy3", .busy = 3, .bound = 3 * (kBusyWait + kSlack)},
        // No limit on the retries: a long busy spell still ends in success.
        {.name = "Busy20", .busy = 20, .bound = 20 * (kBusyWait + kSlack)},
        {.name = "SlowJustInsideTheTimeOut", .slow = 3, .delay = kTimeout - 100, .bound = 3 * (kTimeout - 100 + kSlack)},
        {.name = "SlowBeyondTheTimeOut", .slow = 1, .delay = kTimeout + 100, .end = End::TimedOut,
         .bound = kTimeout + kSlack},
        {.name = "SilentFromTheStart", .at = At::Start, .silent = true, .end = End::TimedOut,
         .bound = kTimeout + kSlack},
        {.name = "SilentMidFile", .silent = true, .end = End::TimedOut, .bound = kTimeout + kSlack},
        {.name = "DropsTheConnectionMidFile", .drop = true, .end = End::ConnectionLost},
        // A controller that stays busy holds the transfer until the operator aborts it.
        {.name = "BusyUntilTheOperatorAborts", .busy = 1000000, .abortAt = 5000, .end = End::Aborted,
         .bound = 5000 + kBusyWait + kSlack},
    };
}

std::vector<Row> DumpRows()
{
    std::vector<Row> rows = ControllerRows();
    rows.push_back({.name = "CardFull", .at = At::Start, .space = 150000, .end = End::CardFull});
    rows.push_back({.name = "CardReadOnly", .at = At::Start, .readOnly = true, .end = End::CardReadOnly});
    return rows;
}

std::string Name(const vexa::Bytes& r)
{
    std::string n;
    for (std::size_t i = 4; i < 12 && i < r.size() && r[i] != std::byte{0}; ++i) n += static_cast<char>(r[i]);
    return n;
}

// Index of the faulted request among all the host carried: the first of the
// transfer, or the 100th block of the three-part image "CTASK1" (its second part).
std::size_t FaultedRequest(const std::vector<vexa::Bytes>& requests, std::size_t first, At at, uint8_t binCommand)
{
    if (at == At::Start) return first;
    int seen = 0;
    for (std::size_t i = first; i < requests.size(); ++i)
        if ((static_cast<uint8_t>(requests[i][0]) & 0x7F) == binCommand && Name(requests[i]) == "CTASK1" && ++seen == 100)
            return i;
    ADD_FAILURE() << "no 100th block of CTASK1";
    return first;
}

// Requests after the faulted one other than its busy retries and the idle
// screen's status checks.
std::size_t TransferRequestsAfter(const std::vector<vexa::Bytes>& requests, std::size_t k)
{
    vexa::Bytes retry = requests.at(k);
    retry[0] |= std::byte{0x80};
    std::size_t n = 0;
    for (std::size_t i = k + 1; i < requests.size(); ++i) n += !IsStatusCheck(requests[i]) && requests[i] != retry;
    return n;
}

// Requests sent again after a busy answer (bit 7 of the command set).
std::size_t Retries(const std::vector<vexa::Bytes>& requests, std::size_t from)
{
    std::size_t n = 0;
    for (std::size_t i = from; i < requests.size(); ++i) n += (static_cast<uint8_t>(requests[i][0]) & 0x80) != 0;
    return n;
}

void Arm(const Row& row, std::size_t k, plcsim::Faults& f)
{
    f.busyCount = row.busy;
    f.busyAfter = static_cast<uint32_t>(k);
    if (row.slow) {
        f.slowCount = row.slow;
        f.slowAfter = static_cast<uint32_t>(k);
    }
    if (row.silent) f.silentAfter = static_cast<int64_t>(k);
    if (row.drop) f.dropAfter = static_cast<int64_t>(k);
}

// "Cancel" on the progress window and "OK" to the abort question, once
// `row.abortAt` has passed since the faulted request went out.
void AbortWhenDue(const std::function<bool(uint16_t list, uint16_t id)>& touch, const DumpHost& host, const Row& row,
                  std::size_t k, bool& done)
{
    if (done || row.abortAt == 0 || host.sentAt.size() <= k || host.tick - host.sentAt[k] < row.abortAt) return;
    done = true;
    EXPECT_TRUE(touch(LDT_LIST_COMMON, LDT_ID_PROGRESS_CANCEL));
    EXPECT_TRUE(touch(LDT_LIST_COMMON, LDT_ID_ABORT_OK));
}

// The fault-free run of a transfer: its requests and when each went out.
struct Baseline {
    std::vector<vexa::Bytes> requests;
    std::vector<uint32_t> sentAt;
    std::size_t first = 0;  // the transfer's first request
    uint32_t finish = 0;    // the tick of its finish message
};

void ExpectBound(const Row& row, const Baseline& base, std::size_t k, uint32_t sentAt, uint32_t finish,
                 std::chrono::steady_clock::duration wall)
{
    const uint32_t rest = base.finish - base.sentAt.at(k);
    const uint32_t bound = (Whole(row) ? rest : 0) + row.bound;
    const uint32_t took = finish - sentAt;
    EXPECT_LE(took, bound) << "from the faulted request to the finish message";
    std::printf("[ fault row ] %s: %u ms on the host's clock (bound %u), %.0f ms wall\n", row.name, took, bound,
                std::chrono::duration<double, std::milli>(wall).count());
}

// Every file below `dir` with its bytes.
std::map<std::string, vexa::Bytes> Snapshot(const fs::path& dir)
{
    std::map<std::string, vexa::Bytes> out;
    for (const std::string& rel : Tree(dir, false)) out[rel] = ReadBytes(dir / rel);
    return out;
}

// ---------------------------------------------------------------------------
// The dump

class DumpFaults : public DumpRun, public ::testing::WithParamInterface<Row> {
protected:
    Baseline RunBaseline()
    {
        Open();
        EXPECT_TRUE(Dump());
        Baseline b{host->requests, host->sentAt, first, host->tick};
        driver->Shutdown();
        driver.reset();
        fs::remove_all(Out());
        fs::create_directories(Out());
        return b;
    }
};

TEST_P(DumpFaults, EndsAsSpecifiedInTime)
{
    const Row& row = GetParam();
    const Baseline base = RunBaseline();
    const std::size_t k = FaultedRequest(base.requests, base.first, row.at, 0x58);
    Arm(row, k, faults);
    // Something of the user's in the chosen folder, which only the dump itself may replace.
    std::ofstream(Out() / "OLD.TXT") << "kept";

    const auto started = std::chrono::steady_clock::now();
    Open();
    bool aborted = false;
    poll = [&] { AbortWhenDue([this](uint16_t l, uint16_t id) { return Touch(l, id); }, *host, row, k, aborted); };
    host->delayMs = row.delay;
    host->spaceLeft = row.space;
    if (row.readOnly) {
        host->failWrite = [](const std::string&) { return true; };
        host->failDelete = [](const std::string&) { return true; };
    }
    ASSERT_TRUE(Dump());
    const auto wall = std::chrono::steady_clock::now() - started;
    ASSERT_GT(host->sentAt.size(), k);
    ExpectBound(row, base, k, host->sentAt[k], host->tick, wall);

    const auto errors = Errors(Screen());
    const fs::path expected = Expected();
    EXPECT_EQ(Screen().Step(), 0);
    EXPECT_EQ(host->transferActive, 0);
    switch (row.end) {
    case End::Completed:
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        EXPECT_TRUE(host->drew("\"Dump\" was completed."));
        ExpectSameFiles(expected);
        EXPECT_EQ(Sent(), Oracle(image).Count() + row.busy);
        EXPECT_EQ(Retries(host->requests, first), row.busy);
        return;
    case End::TimedOut:
    case End::ConnectionLost:
        EXPECT_EQ(errors, (std::vector<std::string>{row.end == End::TimedOut ? "Response timed out has occurred"
                                                                             : "Failed in connection to PLC"}));
        EXPECT_EQ(TransferRequestsAfter(host->requests, k), 0u) << "the dump went on after the failed exchange";
        break;
    case End::Aborted:
        EXPECT_TRUE(host->drew("\"Dump\" was aborted."));
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        break;
    case End::CardFull:
        ASSERT_FALSE(errors.empty());
        for (const std::string& e : errors) EXPECT_TRUE(e.ends_with(":Failed in save the file")) << e;
        break;
    case End::CardReadOnly:
        EXPECT_EQ(errors, (std::vector<std::string>{"DUMP1:Failed in save the file"}));
        break;
    }
    EXPECT_TRUE(host->drew(row.end == End::Aborted ? "was aborted." : "Error List"));
    EXPECT_FALSE(host->drew("was completed"));
    // What the card holds is whole; what the dump did not get is not there.
    const auto kept = Tree(Out(), false);
    if (row.at == At::Start && row.end != End::CardFull) {
        // Failed before the folder was emptied: the user's file is untouched.
        EXPECT_EQ(kept, std::set<std::string>{"OLD.TXT"});
        return;
    }
    EXPECT_LT(kept.size(), Tree(expected, false).size());
    for (const std::string& rel : kept) {
        ASSERT_TRUE(fs::exists(expected / rel)) << rel;
        const vexa::Bytes a = ReadBytes(expected / rel), b = ReadBytes(Out() / rel);
        EXPECT_TRUE((IsComposed(rel) ? WithoutDate(a) : a) == (IsComposed(rel) ? WithoutDate(b) : b))
            << rel << " holds " << b.size() << " bytes of " << a.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DumpFaults, ::testing::ValuesIn(DumpRows()), RowName);

// ---------------------------------------------------------------------------
// The load

class LoadFaults : public LoadRun, public ::testing::WithParamInterface<Row> {
protected:
    Baseline RunBaseline()
    {
        const plcsim::Image fresh = image;
        OpenLoad();
        std::size_t start = 0;
        EXPECT_TRUE(LoadFrom(start));
        Baseline b{host->requests, host->sentAt, start, host->tick};
        driver->Shutdown();
        driver.reset();
        image = fresh;
        return b;
    }
    // The load, noting where its requests begin, aborted by the operator as `row` says.
    bool LoadFrom(std::size_t& start, const Row* row = nullptr, std::size_t k = 0)
    {
        bool aborted = false;
        during = [&](uint16_t) {
            if (start == 0) start = host->requests.size();
            if (row) AbortWhenDue([this](uint16_t l, uint16_t id) { return Touch(l, id); }, *host, *row, k, aborted);
        };
        const bool ended = Load();
        during = nullptr;
        return ended;
    }
};

TEST_P(LoadFaults, EndsAsSpecifiedInTime)
{
    const Row& row = GetParam();
    WriteTree();
    const Baseline base = RunBaseline();
    const std::size_t k = FaultedRequest(base.requests, base.first, row.at, 0x59);
    Arm(row, k, faults);
    const plcsim::Image before = image;
    const auto card = Snapshot(TreeDir());

    const auto started = std::chrono::steady_clock::now();
    OpenLoad();
    host->delayMs = row.delay;
    std::size_t start = 0;
    ASSERT_TRUE(LoadFrom(start, &row, k));
    const auto wall = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(start, base.first);
    ASSERT_GT(host->sentAt.size(), k);
    ExpectBound(row, base, k, host->sentAt[k], host->tick, wall);

    const auto errors = Errors();
    EXPECT_EQ(LoadScreen().Step(), 0);
    EXPECT_EQ(LoadScreen().DialogWindow(), 0u);
    EXPECT_EQ(host->transferActive, 0);
    // A load only reads the card.
    EXPECT_EQ(Snapshot(TreeDir()), card);
    if (row.end == End::Completed) {
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        EXPECT_TRUE(host->drew("\"Load\" was completed."));
        const std::size_t retries = Retries(sent, 0);
        EXPECT_EQ(retries, row.busy);
        EXPECT_EQ(sent.size() - retries, LoadOracle(TreeDir(), before, true).Count());
        EXPECT_TRUE(image.running);
        EXPECT_FALSE(image.loadOpen);
        EXPECT_EQ(image.flashSaves, 1u);
        return;
    }
    if (row.end == End::Aborted) {
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        EXPECT_TRUE(host->drew("\"Load\" was aborted."));
    } else {
        EXPECT_EQ(errors, (std::vector<std::string>{row.end == End::TimedOut ? "Response timed out has occurred"
                                                                             : "Failed in connection to PLC"}));
        EXPECT_TRUE(host->drew("Error List"));
    }
    EXPECT_FALSE(host->drew("was completed"));
    EXPECT_EQ(TransferRequestsAfter(host->requests, k), 0u) << "the load went on after the failed exchange";
    if (row.at == At::Start) {
        // Failed before the controller was touched: it runs on, unchanged.
        EXPECT_TRUE(image.running);
        EXPECT_FALSE(image.loadOpen);
        EXPECT_EQ(asked, std::vector<uint16_t>{});
        return;
    }
    // Failed between the CPU stop and the close of load control: the
    // controller is left stopped, with load control open, for the operator.
    EXPECT_FALSE(image.running);
    EXPECT_TRUE(image.loadOpen);
    EXPECT_EQ(image.flashSaves, 0u);
    EXPECT_EQ(asked, std::vector<uint16_t>{LDT_LOAD_STEP_STOP_CHECK});
}

INSTANTIATE_TEST_SUITE_P(Rows, LoadFaults, ::testing::ValuesIn(ControllerRows()), RowName);

}  // namespace
