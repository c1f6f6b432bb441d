// The tracer end to end into memory: blocks, interfaces, directions, the
// overflow comments and the closing note.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "linkrelay/trace/tracer.hpp"
#include "memory_output.hpp"
#include "pcapng_reader.hpp"
#include "test_bytes.hpp"

using namespace linkrelay;
using linkrelay::trace_testing::MemoryOutput;
using linkrelay::trace_testing::ReadCapture;
using linkrelay::trace_testing::ReadPcapng;
using linkrelay::trace_testing::Text;
using vexa::Bytes;

namespace {

// Each call advances the fake clock by 1000 ns, so written timestamps strictly increase.
uint64_t g_now = 5'000'000'000;
uint64_t StepNow() { return g_now += 1000; }

// Builds the packet data a tracer writes for one record: the head for point and recorder, followed
// by the record's own bytes.
Bytes Record(const TracePoint& p, TraceRecorder r, const Bytes& data)
{
    Bytes out(kTraceHeadSize);
    WriteTraceHead(out, p, r);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

TEST(Tracer, WritesEachRecordOnItsInterfaceWithItsHeadAndDirection)
{
    MemoryOutput::State state;
    const TracePoint to_panel{TraceKind::datagram, TraceDirection::to_panel, 0x7F000002, 0x7F000001, 5000, 40000};
    const TracePoint from_panel{TraceKind::datagram, TraceDirection::from_panel, 0x7F000002, 0x7F000001, 5000, 40000};
    const TracePoint read = SerialTracePoint(7, TraceDirection::to_panel);
    {
        // The arguments are the output, the recording side, the application text for the section
        // header, {} for default limits, and the fake clock.
        Tracer tracer(std::make_unique<MemoryOutput>(state), TraceRecorder::relay, "linkrelay 1.0", {}, &StepNow);
        tracer.Record(read, Text("abc"));
        // Seen from the relay, to_panel is outbound (flag 2) and from_panel is inbound (flag 1).
        tracer.Record(to_panel, Text("\x02W\x05\x00\x01\x02" "abc"));
        tracer.Record(from_panel, Text("\x02w\x03\x00\x01\x02" "z"));
        EXPECT_TRUE(tracer.Close());
        EXPECT_TRUE(tracer.Close());  // once is enough; later records are ignored
        tracer.Record(read, Text("late"));
        // Written counts the three records, but neither the closing note nor the record after
        // Close.
        EXPECT_EQ(tracer.Written(), 3u);
    }
    const ReadCapture cap = ReadPcapng(state.bytes);
    ASSERT_TRUE(cap.ok);
    EXPECT_EQ(cap.application, "linkrelay 1.0");
    // Interfaces are described in the order their first packet appears: COM7, then the panel
    // address, then the notes' interface at Close.
    ASSERT_EQ(cap.interfaces.size(), 3u);  // COM7, the panel, the trace's notes
    EXPECT_EQ(cap.interfaces[0].name, "COM7");
    EXPECT_EQ(cap.interfaces[1].name, "eth 127.0.0.2");
    EXPECT_EQ(cap.interfaces[2].name, "trace");
    for (const auto& itf : cap.interfaces) {
        EXPECT_EQ(itf.link_type, 147);
        EXPECT_EQ(itf.ts_resolution, 9);
    }
    ASSERT_EQ(cap.packets.size(), 4u);
    EXPECT_EQ(cap.packets[0].data, Record(read, TraceRecorder::relay, Text("abc")));
    EXPECT_EQ(cap.packets[0].interface_id, 0u);
    EXPECT_EQ(cap.packets[0].flags, 1u);  // read from the port: inbound
    EXPECT_EQ(cap.packets[1].data, Record(to_panel, TraceRecorder::relay, Text("\x02W\x05\x00\x01\x02" "abc")));
    EXPECT_EQ(cap.packets[1].flags, 2u);
    // packets[2] goes from the same panel as packets[1], so both datagrams share interface 1.
    EXPECT_EQ(cap.packets[2].interface_id, 1u);
    EXPECT_EQ(cap.packets[2].flags, 1u);
    EXPECT_LT(cap.packets[0].timestamp, cap.packets[1].timestamp);
    EXPECT_LT(cap.packets[1].timestamp, cap.packets[2].timestamp);
    // The closing note says the trace is whole.
    const auto& note = cap.packets[3];
    EXPECT_EQ(note.interface_id, 2u);
    ASSERT_EQ(note.comments.size(), 1u);
    EXPECT_EQ(note.comments[0], "trace ends: 3 records written, 0 dropped because the trace queue was full");
    // The note is a full record too: a default point's head followed by the note text.
    EXPECT_EQ(note.data, Record(TracePoint{}, TraceRecorder::relay, Text(note.comments[0])));
}

// A relaying thread's note (a relay lost, made again) reads as a comment in the capture.
TEST(Tracer, NotesOfTheRelayingThreadsAreComments)
{
    MemoryOutput::State state;
    {
        Tracer tracer(std::make_unique<MemoryOutput>(state), TraceRecorder::relay, "linkrelay 1.0", {}, &StepNow);
        // A record with a default point is written like the closing note, with its text as the
        // packet comment and head plus text as the data.
        tracer.Record(TracePoint{}, Text("COM1: link lost; linking again"));
        tracer.Record(SerialTracePoint(1, TraceDirection::to_panel), Text("abc"));
        EXPECT_TRUE(tracer.Close());
    }
    const ReadCapture cap = ReadPcapng(state.bytes);
    ASSERT_TRUE(cap.ok);
    ASSERT_EQ(cap.packets.size(), 3u);
    EXPECT_EQ(cap.packets[0].comments, std::vector<std::string>{"COM1: link lost; linking again"});
    EXPECT_EQ(cap.packets[0].data, Record(TracePoint{}, TraceRecorder::relay, Text("COM1: link lost; linking again")));
    // An ordinary record gets no comment.
    EXPECT_TRUE(cap.packets[1].comments.empty());
}

TEST(Tracer, DroppedRecordsAreCountedIntoTheFileWhereTheyWereLost)
{
    MemoryOutput::State state;
    const TracePoint p = SerialTracePoint(3, TraceDirection::from_panel);
    // With only 4 record slots, the queue fills after four records while the writer is held.
    Tracer tracer(std::make_unique<MemoryOutput>(state), TraceRecorder::relay, "t", {1 << 16, 4, 1024}, &StepNow);
    state.holds = 2;  // the section header went out already; hold the next two writes
    tracer.Record(p, Text("A"));
    trace_testing::WaitHeld(state);  // the writer sits in the write of A
    // B to E fill all 4 slots while A is being written.
    for (const char* r : {"B", "C", "D", "E"}) tracer.Record(p, Text(r));
    // These three find no slot; Dropped counts them at once.
    for (int i = 0; i < 3; ++i) tracer.Record(p, Text("lost"));
    EXPECT_EQ(tracer.Dropped(), 3u);
    trace_testing::Release(state);
    // After the release the writer took B to E in one drain and is held again in that write, so X,
    // Y, Z and W can fill the slots anew.
    trace_testing::WaitHeld(state);  // now in the write of B to E: the queue is empty again
    tracer.Record(p, Text("X"));
    for (const char* r : {"Y", "Z", "W"}) tracer.Record(p, Text(r));
    // No accepted record follows these two drops, so the close reports them in a comment of their
    // own.
    tracer.Record(p, Text("lost"));
    tracer.Record(p, Text("lost"));
    trace_testing::Release(state);
    EXPECT_TRUE(tracer.Close());
    // 3 + 2 = 5 drops. The 9 written records are A, B to E and X to W.
    EXPECT_EQ(tracer.Dropped(), 5u);

    const ReadCapture cap = ReadPcapng(state.bytes);
    ASSERT_TRUE(cap.ok);
    std::string order;
    // Interface 0 holds only the COM3 records, and the first byte after the head is the recorded
    // letter.
    for (const auto& packet : cap.packets)
        if (packet.interface_id == 0) order += static_cast<char>(packet.data.at(kTraceHeadSize));
    EXPECT_EQ(order, "ABCDEXYZW");
    std::vector<std::string> comments;
    for (const auto& packet : cap.packets)
        for (const auto& c : packet.comments) comments.push_back(c);
    // The 3 early drops show as a comment on X, the first record accepted after them. The 2
    // trailing drops and the totals follow.
    EXPECT_EQ(comments, (std::vector<std::string>{
                            "3 records dropped before this one: the trace queue was full",
                            "2 records dropped at the end: the trace queue was full",
                            "trace ends: 9 records written, 5 dropped because the trace queue was full",
                        }));
}

TEST(Tracer, FailuresAreReported)
{
    std::string error;
    // A path in a missing directory makes OpenTracer return nullptr and put the path in error.
    EXPECT_EQ(OpenTracer("/nonexistent-dir/x.pcapng", TraceRecorder::relay, "t", error), nullptr);
    EXPECT_NE(error.find("/nonexistent-dir/x.pcapng"), std::string::npos);

    MemoryOutput::State state;
    // Every write fails, so Close must report false.
    state.fail = true;
    // Built without limits or clock, so the constructor's defaults apply.
    Tracer tracer(std::make_unique<MemoryOutput>(state), TraceRecorder::panel, "t");
    tracer.Record(SerialTracePoint(1, TraceDirection::to_panel), Text("a"));
    EXPECT_FALSE(tracer.Close());
}

TEST(Tracer, OpenTracerWritesAFile)
{
    const std::string path = ::testing::TempDir() + "tracer_test_" + std::to_string(::getpid()) + ".pcapng";
    std::string error;
    {
        // Leaving this scope destroys the tracer, which closes the file, so the capture holds the
        // record and the closing note.
        auto tracer = OpenTracer(path, TraceRecorder::panel, "panelsim", error);
        ASSERT_NE(tracer, nullptr) << error;
        // In the panel's own trace, data going to the panel is inbound, flag 1.
        tracer->Record(UsbTracePoint(TraceDirection::to_panel), Text("NOOP\r\n"));
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Reads at most 64 KiB, which is enough for two small packets.
    Bytes bytes(1 << 16);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    std::remove(path.c_str());
    const ReadCapture cap = ReadPcapng(bytes);
    ASSERT_TRUE(cap.ok);
    ASSERT_EQ(cap.packets.size(), 2u);
    EXPECT_EQ(cap.packets[0].flags, 1u);  // reached the panel
    EXPECT_EQ(cap.interfaces.at(0).name, "usb");
}

// The writer sleeps while nothing comes, wakes for the next record and writes
// it within its period: a relay killed after that leaves a readable capture
// holding every record, though no closing note.
TEST(Tracer, RecordsSurviveAKillAfterTheWritePeriod)
{
    const std::string path = ::testing::TempDir() + "tracer_kill_" + std::to_string(::getpid()) + ".pcapng";
    const TracePoint p = SerialTracePoint(2, TraceDirection::to_panel);
    // The child records and then kills itself with SIGKILL, so no destructor or Close runs. What
    // the file holds was put there by the writer during the two 400 ms pauses.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        auto tracer = OpenTracer(path, TraceRecorder::relay, "t", error);
        // Exit status 2 means the tracer could not be opened, and the WIFSIGNALED check below
        // reports that status.
        if (!tracer) ::_exit(2);
        for (const char* burst : {"abc", "xyz"}) {  // the second after the writer went idle again
            for (const char* c = burst; *c; ++c) tracer->Record(p, Text(std::string(1, *c)));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);

    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Bytes bytes(1 << 16);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    std::remove(path.c_str());
    const ReadCapture cap = ReadPcapng(bytes);
    ASSERT_TRUE(cap.ok);
    std::string order;
    for (const auto& packet : cap.packets) {
        order += static_cast<char>(packet.data.at(kTraceHeadSize));
        // With no closing note and no drops, every packet is a plain record without comments.
        EXPECT_TRUE(packet.comments.empty());
    }
    EXPECT_EQ(order, "abcxyz");
}

// A long drain goes out in bounded blocks, every record whole and in order.
TEST(Tracer, ALongDrainIsWrittenInBlocks)
{
    MemoryOutput::State state;
    const TracePoint p = SerialTracePoint(4, TraceDirection::from_panel);
    // The limits are 8 MiB of ring, 4096 slots and units up to 65535 bytes. All 100 records of 16
    // KiB fit, and none is dropped or cut.
    Tracer tracer(std::make_unique<MemoryOutput>(state), TraceRecorder::relay, "t",
                  {std::size_t{8} << 20, 4096, 65535}, &StepNow);
    // Holding the write of "first" lets the other records pile up.
    state.holds = 1;
    tracer.Record(p, Text("first"));
    trace_testing::WaitHeld(state);  // the rest queue up meanwhile and leave in one drain
    constexpr int kCount = 100;
    // 100 × 16 KiB = 1600 KiB waits for a single drain.
    for (int i = 0; i < kCount; ++i) tracer.Record(p, Bytes(16 << 10, std::byte(i)));
    trace_testing::Release(state);
    EXPECT_TRUE(tracer.Close());
    EXPECT_EQ(tracer.Dropped(), 0u);
    EXPECT_GT(state.writes, 4);  // 1.6 MiB in blocks, not one write
    // No single write reaches 320 KiB, and the size checks below show each block holds whole
    // records.
    EXPECT_LT(state.largest, std::size_t{320} << 10);

    const ReadCapture cap = ReadPcapng(state.bytes);
    ASSERT_TRUE(cap.ok);
    ASSERT_EQ(cap.packets.size(), kCount + 2u);  // with "first" and the closing note
    for (int i = 0; i < kCount; ++i) {
        // i + 1 skips the "first" packet.
        const auto& data = cap.packets[i + 1].data;
        ASSERT_EQ(data.size(), kTraceHeadSize + (16 << 10));
        EXPECT_EQ(data.back(), std::byte(i));
    }
}
