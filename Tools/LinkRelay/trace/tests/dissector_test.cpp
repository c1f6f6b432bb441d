// The Wireshark dissector as an engineer uses it: tshark reads trace files
// and shows every frame with its fields, flags what is malformed, and never
// fails on what it is fed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <fstream>

#include "linkrelay/protocol/envelope.hpp"
#include "linkrelay/protocol/frames.hpp"
#include "linkrelay/protocol/panel_frames.hpp"
#include "linkrelay/trace/tracer.hpp"
#include "memory_output.hpp"
#include "test_bytes.hpp"
#include "tshark_runner.hpp"
#include "vexa/text.hpp"

using namespace linkrelay;
using namespace linkrelay::trace_testing;
using vexa::Bytes;
using vexa::bytes_of;

namespace {

// Runs a frame builder on a buffer of kMaxDataFrame bytes and keeps only the length it returns; a
// builder that returns 0 gives an empty frame.
Bytes Built(const std::function<std::size_t(vexa::MutableByteSpan)>& build)
{
    Bytes out(kMaxDataFrame);
    out.resize(build(out));
    return out;
}

// Wraps frames in a USB envelope. Room for the envelope head comes first and the frames follow.
// The head is written last because it needs the total size and the frame count, which the caller
// states and a test can make disagree with the frames.
Bytes Envelope(const Bytes& frames, uint16_t count)
{
    Bytes env(kEnvelopeHead);
    env.insert(env.end(), frames.begin(), frames.end());
    WriteEnvelopeHead(env, env.size(), count);
    return env;
}

const TracePoint kToPanel{TraceKind::datagram, TraceDirection::to_panel, 0x7F000002, 0x7F000001, 5000, 40000};
const TracePoint kFromPanel{TraceKind::datagram, TraceDirection::from_panel, 0x7F000002, 0x7F000001, 5000, 40000};
const TracePoint kCommandTo{TraceKind::command, TraceDirection::to_panel, 0x7F000002, 0x7F000001, 21, 40001};
const TracePoint kCommandFrom{TraceKind::command, TraceDirection::from_panel, 0x7F000002, 0x7F000001, 21, 40001};

// Each test writes one capture into the test temp directory and removes it afterwards. The file is
// named by process id, so concurrent runs of the binary do not share it. A missing tshark fails
// SetUp instead of skipping the test.
class Dissector : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TsharkPresent()) << "tshark is missing: scripts/deps.sh installs it";
        path_ = ::testing::TempDir() + "dissector_test_" + std::to_string(::getpid()) + ".pcapng";
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::string path_;
};

}  // namespace

TEST_F(Dissector, ShowsEveryFrameWithItsFieldsAndBytesInOrder)
{
    // kMaxBatch bytes of 0x5A. The expected frame length 8194 is the 8192 data bytes plus the
    // driver and node bytes, just as 'abc' below gives length 5.
    const Bytes largest(kMaxBatch, std::byte{0x5A});
    std::string largest_hex;
    for (std::size_t i = 0; i < kMaxBatch; ++i) largest_hex += "5a";
    // The names are UTF-16; the expected entry name shows the second one as UTF-8 bytes.
    const std::vector<ListEntry> drivers{{1, u"PLC1"}, {9, u"\u30c9\u30e9\u30a4\u30d0"}};
    // Each case is one record. Its expected string lists only the fields present in that frame, in
    // the order requested below, with repeated fields joined by semicolons, so six frames in one
    // datagram give six letters.
    struct Case {
        const char* name;
        Bytes record;
        std::string expected;
    } cases[] = {
        {"every request of the relay tool in one datagram",
         TraceRecordBytes(kToPanel, Cat({Built([](auto o) { return BuildDriverListRequest(o); }),
                                         Built([](auto o) { return BuildNodeListRequest(o, 7); }),
                                         Built([](auto o) { return BuildConnect(o, 1, 2); }),
                                         Built([](auto o) { return BuildData(o, 1, 2, Text("abc")); }),
                                         Built([](auto o) { return BuildDisconnect(o, 3, 4); }),
                                         Built([](auto o) { return BuildPollAnswer(o, 0x41); })})),
         "lrtrace.kind=1 lrtrace.direction=1 lrtrace.panel=127.0.0.2 lrtrace.panel_port=5000 "
         "lrtrace.host_port=40000 lrframe.letter=I;N;C;W;D;p lrframe.length=0;1;2;5;2;1 lrframe.driver=7;1;1;3 "
         "lrframe.node=2;2;4 lrframe.data=616263 lrframe.poll=0x41"},
        {"every answer of the panel in one datagram",
         TraceRecordBytes(kFromPanel, Cat({MakeDriverList(0, drivers), MakeNodeList(0, 9, {{2, u"Node2"}}),
                                           MakeStatusAnswer('c', kStatusNodeBusy, 1, 2),
                                           MakeDataFromNode(1, 2, Text("xyz")), MakePoll(0x42),
                                           MakeStatusAnswer('d', 0, 1, 2)})),
         "lrtrace.kind=1 lrtrace.direction=2 lrtrace.panel=127.0.0.2 lrtrace.panel_port=5000 "
         "lrtrace.host_port=40000 lrframe.letter=i;n;c;w;P;d lrframe.length=23;16;4;5;1;4 "
         "lrframe.driver=9;1;1;1 lrframe.node=2;2;2 lrframe.status=0x0000;0x0000;0x1003;0x0000 "
         "lrframe.count=2;1 lrframe.entry.id=1;9;2 lrframe.entry.name=PLC1;\xe3\x83\x89\xe3\x83\xa9\xe3\x82\xa4"
         "\xe3\x83\x90;Node2 lrframe.data=78797a lrframe.poll=0x42"},
        {"the largest batch",
         TraceRecordBytes(kToPanel, Built([&](auto o) { return BuildData(o, 1, 2, largest); })),
         "lrtrace.kind=1 lrtrace.direction=1 lrtrace.panel=127.0.0.2 lrtrace.panel_port=5000 "
         "lrtrace.host_port=40000 lrframe.letter=W lrframe.length=8194 lrframe.driver=1 lrframe.node=2 "
         "lrframe.data=" + largest_hex},
        {"greeting from the panel", TraceRecordBytes(kCommandFrom, Text("220 Panel ready\r\n")),
         "lrtrace.kind=2 lrtrace.direction=2 lrtrace.panel=127.0.0.2 lrtrace.panel_port=21 lrtrace.host_port=40001 "
         "lrcmd.code=220"},
        {"two commands in one write", TraceRecordBytes(kCommandTo, Text("NOOP\r\nFTPC 2PRT INIT\r\n")),
         "lrtrace.kind=2 lrtrace.direction=1 lrtrace.panel=127.0.0.2 lrtrace.panel_port=21 lrtrace.host_port=40001 "
         "lrcmd.command=NOOP;FTPC 2PRT INIT"},
        {"the INIT answer over Ethernet",
         TraceRecordBytes(kCommandFrom, Text("200 Command OK,Version=V01.02.03,Port=05000\r\n")),
         "lrtrace.kind=2 lrtrace.direction=2 lrtrace.panel=127.0.0.2 lrtrace.panel_port=21 lrtrace.host_port=40001 "
         "lrcmd.code=200 lrcmd.version=1.2.3 lrcmd.port=5000"},
        {"a USB envelope to the panel",
         TraceRecordBytes(UsbTracePoint(TraceDirection::to_panel),
                          Envelope(Cat({Built([](auto o) { return BuildData(o, 1, 2, Text("q")); }),
                                        Built([](auto o) { return BuildPollAnswer(o, 0x43); })}),
                                   2)),
         "lrtrace.kind=3 lrtrace.direction=1 lrframe.letter=W;p lrframe.length=3;1 lrframe.driver=1 lrframe.node=2 "
         "lrframe.data=71 lrframe.poll=0x43 lrenv.length=14 lrenv.count=2"},
        {"USB command lines", TraceRecordBytes(UsbTracePoint(TraceDirection::from_panel),
                                               Text("200 Command OK,Version=V02.00.01\r\n")),
         "lrtrace.kind=3 lrtrace.direction=2 lrcmd.code=200 lrcmd.version=2.0.1"},
        {"a USB read that brings a reply and the envelope after it",
         TraceRecordBytes(UsbTracePoint(TraceDirection::from_panel),
                          Cat({Text("200 Command OK\r\n"), Envelope(MakePoll(9), 1)})),
         "lrtrace.kind=3 lrtrace.direction=2 lrframe.letter=P lrframe.length=1 lrframe.poll=0x09 lrenv.length=7 "
         "lrenv.count=1 lrcmd.code=200"},
        {"serial bytes read from COM6, the relay of COM5",
         TraceRecordBytes(SerialTracePoint(5, TraceDirection::to_panel, 6), Text("hi")),
         "lrtrace.kind=4 lrtrace.direction=1 lrtrace.com=5 lrtrace.opened=6 lrtrace.serial=6869"},
        {"serial bytes written to COM5",
         TraceRecordBytes(SerialTracePoint(5, TraceDirection::from_panel), bytes_of({0x00, 0xFF})),
         "lrtrace.kind=4 lrtrace.direction=2 lrtrace.com=5 lrtrace.serial=00ff"},
    };
    // All cases go into one capture, so frame i + 1 belongs to case i.
    std::vector<Bytes> records;
    for (const Case& c : cases) records.push_back(c.record);
    WriteCapture(path_, records);
    const std::vector<std::string> got = PacketFields(
        path_, {"lrtrace.kind", "lrtrace.direction", "lrtrace.panel", "lrtrace.panel_port", "lrtrace.host_port",
                "lrtrace.com", "lrtrace.opened", "lrtrace.serial", "lrframe.letter", "lrframe.length", "lrframe.driver",
                "lrframe.node",
                "lrframe.status", "lrframe.count", "lrframe.entry.id", "lrframe.entry.name", "lrframe.data",
                "lrframe.poll", "lrenv.length", "lrenv.count", "lrcmd.command", "lrcmd.code", "lrcmd.version",
                "lrcmd.port"});
    // ASSERT rather than EXPECT, so the loop below cannot read past either vector.
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(got[i], cases[i].expected);
    }
    // None of these well-formed records may be flagged, including the batch at its largest size.
    EXPECT_TRUE(MalformedPackets(path_).empty());
}

TEST_F(Dissector, FlagsMalformedRecordsAndOnlyThose)
{
    // The envelope tag as text, so cases can follow it with a hand-made head.
    const Bytes tag = Text(kEnvelopeTag);
    const Bytes poll = MakePoll(1);
    // Raw frames in these cases read as start byte 2, letter, 16-bit little-endian length, then
    // payload. A raw record starts with the head version and kind in the order WriteTraceHead
    // writes them, and zeros fill the rest of the head. Example: 'W' with length 10 but only 3
    // payload bytes runs past the datagram.
    struct Case {
        const char* name;
        Bytes record;
        bool malformed;
    } cases[] = {
        {"record head cut short", bytes_of({1, 1, 1, 1, 127, 0, 0, 2}), true},
        {"unknown head version", Cat({bytes_of({2, 1, 1, 1}), Bytes(12), poll}), true},
        {"unknown record kind", Cat({bytes_of({1, 9, 1, 1}), Bytes(12), poll}), true},
        {"'c' with L = 5", TraceRecordBytes(kFromPanel, bytes_of({2, 'c', 5, 0, 0, 0, 1, 2, 3})), true},
        {"'C' with L = 3", TraceRecordBytes(kToPanel, bytes_of({2, 'C', 3, 0, 1, 2, 3})), true},
        {"'I' with a payload", TraceRecordBytes(kToPanel, bytes_of({2, 'I', 1, 0, 1})), true},
        {"frame longer than the datagram", TraceRecordBytes(kToPanel, bytes_of({2, 'W', 10, 0, 1, 2, 3})), true},
        {"frame head cut short", TraceRecordBytes(kFromPanel, Cat({poll, bytes_of({2, 'w', 5})})), true},
        {"driver list with fewer entries than its count",
         TraceRecordBytes(kFromPanel, bytes_of({2, 'i', 7, 0, 0, 0, 3, 1, 1, 'A', 0})), true},
        {"node name longer than the frame",
         TraceRecordBytes(kFromPanel, bytes_of({2, 'n', 8, 0, 0, 0, 1, 1, 2, 9, 'A', 0})), true},
        {"bytes after the last entry",
         TraceRecordBytes(kFromPanel, bytes_of({2, 'i', 6, 0, 0, 0, 1, 1, 0, 0xEE})), true},
        {"a batch above 8192 bytes",
         TraceRecordBytes(kToPanel, MakeFrame('W', Bytes(kMaxBatch + 3, std::byte{1}))), true},
        {"envelope shorter than its length",
         TraceRecordBytes(UsbTracePoint(TraceDirection::from_panel), Cat({tag, bytes_of({100, 0, 1, 0}), poll})),
         true},
        {"envelope head cut short",
         TraceRecordBytes(UsbTracePoint(TraceDirection::to_panel), Cat({tag, bytes_of({2})})), true},
        {"envelope tag cut short", TraceRecordBytes(UsbTracePoint(TraceDirection::to_panel), Text("FTPC 2P")), true},
        {"envelope longer than 32767 bytes",
         TraceRecordBytes(UsbTracePoint(TraceDirection::to_panel), Cat({tag, bytes_of({0xFF, 0xFF, 1, 0}), poll})),
         true},
        {"command line of binary bytes", TraceRecordBytes(kCommandFrom, bytes_of({1, 2, 0xFF, '\r', '\n'})), true},
        {"empty command line", TraceRecordBytes(kCommandTo, Text("\r\n")), true},
        // What the receivers cope with is shown, not flagged as malformed.
        {"a stray byte before a poll", TraceRecordBytes(kFromPanel, Cat({bytes_of({0}), poll})), false},
        {"unknown letter skipped by its length", TraceRecordBytes(kFromPanel, Cat({MakeFrame('Q', Text("zz")), poll})),
         false},
        {"frame count that disagrees",
         TraceRecordBytes(UsbTracePoint(TraceDirection::from_panel), Envelope(poll, 5)), false},
        {"'i' with count 0", TraceRecordBytes(kFromPanel, MakeDriverList(0, {})), false},
        {"a reply piece without CR LF", TraceRecordBytes(kCommandFrom, Text("220 Pan")), false},
        {"an empty datagram", TraceRecordBytes(kToPanel, {}), false},
    };
    std::vector<Bytes> records;
    std::vector<int> expected;
    // The expected flags are the 1-based frame numbers of the malformed cases, matching tshark's
    // frame numbering.
    for (const Case& c : cases) {
        records.push_back(c.record);
        if (c.malformed) expected.push_back(static_cast<int>(records.size()));
    }
    WriteCapture(path_, records);
    const std::vector<int> flagged = MalformedPackets(path_);
    EXPECT_EQ(flagged, expected);
    // A wrongly flagged record is reported by name. The range check keeps a frame number outside
    // the cases from indexing past the array.
    for (int number : flagged)
        if (number >= 1 && number <= static_cast<int>(std::size(cases)) && !cases[number - 1].malformed)
            ADD_FAILURE() << "flagged: " << cases[number - 1].name;
    // The dissector itself never failed on any of them.
    EXPECT_TRUE(PacketFields(path_, {"frame.number"}, "lrtrace.error").empty());
}

TEST_F(Dissector, EveryCutOfARecordAndRandomBytesDecodeWithoutError)
{
    // One datagram with each answer letter, the same frames wrapped as an envelope, and two reply
    // lines give three records, each tested at every prefix.
    const Bytes datagram = Cat({MakeDriverList(0, {{1, u"PLC1"}, {2, u"X"}}), MakeNodeList(0, 1, {{3, u"N"}}),
                                MakeStatusAnswer('c', 0, 1, 3), MakeDataFromNode(1, 3, Text("data")), MakePoll(7)});
    const Bytes envelope = Envelope(datagram, 5);
    const Bytes lines = Text("200 Command OK,Version=V01.02.03,Port=05000\r\n221 Bye\r\n");
    std::vector<Bytes> records;
    for (const Bytes* whole : {&datagram, &envelope, &lines}) {
        // Each body gets the point its transport uses, so the dissector parses it as an envelope,
        // as command lines or as a datagram.
        const TracePoint point = whole == &envelope ? UsbTracePoint(TraceDirection::from_panel)
                                 : whole == &lines  ? kCommandFrom
                                                    : kFromPanel;
        const Bytes full = TraceRecordBytes(point, *whole);
        // n runs up to the full size inclusive, so the set covers the empty record, every cut
        // inside the head and inside the body, and the whole record.
        for (std::size_t n = 0; n <= full.size(); ++n) records.emplace_back(full.begin(), full.begin() + n);
    }
    // A linear congruential generator with a fixed seed gives the same random records on every
    // run, so a failure reproduces.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 300; ++i) {
        // Bodies are 0 to 63 bytes long.
        Bytes body(next() % 64);
        // When bits 24 to 26 of one draw are zero, about one time in eight, the byte is 2.
        // Otherwise it is bits 16 to 23 of a further draw.
        for (std::byte& b : body) b = std::byte(next() >> 24 & 0x07 ? next() >> 16 : 2);  // many start bytes
        // Kinds 0 to 5 include values outside datagram 1 to serial 4 seen in the expectations, so
        // unknown kinds are fed too.
        const auto kind = static_cast<TraceKind>(next() % 6);
        TracePoint point = kFromPanel;
        point.kind = kind;
        records.push_back(TraceRecordBytes(point, body));
    }
    WriteCapture(path_, records);
    // Every record, however cut or random, must still appear as its own frame.
    EXPECT_EQ(PacketFields(path_, {"frame.number"}).size(), records.size());
    EXPECT_TRUE(PacketFields(path_, {"frame.number"}, "lrtrace.error").empty());
}

TEST_F(Dissector, TheDroppedCountIsInTheFile)
{
    MemoryOutput::State state;
    const TracePoint p = SerialTracePoint(3, TraceDirection::from_panel);
    {
        // The section header is written during construction, before holds is set, so the held
        // write is the first drain's, the one carrying A.
        Tracer tracer(std::make_unique<MemoryOutput>(state), TraceRecorder::relay, "linkrelay", {1 << 16, 2, 1024});
        state.holds = 1;
        tracer.Record(p, Text("A"));
        WaitHeld(state);
        // By the time the writer is blocked, the drain has already released A's room, since Drain
        // releases before its last Emit. So B and C fit, and the seven "lost" records are dropped
        // because the queue is full.
        tracer.Record(p, Text("B"));
        tracer.Record(p, Text("C"));
        for (int i = 0; i < 7; ++i) tracer.Record(p, Text("lost"));
        // Releasing the write and leaving the scope closes the tracer. The final drain writes B
        // and C, and since no record follows the lost ones, their count appears only in the end
        // notes, with A, B and C counted as written.
        Release(state);
    }
    // tshark reads files, so the captured bytes are saved to the fixture's path.
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(state.bytes.data()),  // NOLINT: file bytes
               static_cast<std::streamsize>(state.bytes.size()));
    EXPECT_EQ(PacketFields(path_, {"lrtrace.serial", "lrtrace.note", "frame.comment"}),
              (std::vector<std::string>{
                  "lrtrace.serial=41",
                  "lrtrace.serial=42",
                  "lrtrace.serial=43",
                  "lrtrace.note=7 records dropped at the end: the trace queue was full "
                  "frame.comment=7 records dropped at the end: the trace queue was full",
                  "lrtrace.note=trace ends: 3 records written, 7 dropped because the trace queue was full "
                  "frame.comment=trace ends: 3 records written, 7 dropped because the trace queue was full",
              }));
}
