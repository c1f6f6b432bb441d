// The pcapng blocks and the trace record head, byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "linkrelay/trace/pcapng.hpp"
#include "linkrelay/trace/trace_record.hpp"
#include "pcapng_reader.hpp"
#include "test_bytes.hpp"

using namespace linkrelay;
using vexa::Bytes;
using vexa::bytes_of;
using namespace linkrelay::trace_testing;

TEST(Pcapng, BlocksAreWrittenByteForByte)
{
    struct Case {
        const char* name;
        std::function<void(vexa::ByteBuilder&)> append;
        Bytes expected;
    } cases[] = {
        {"section header, application only",
         [](auto& out) { pcapng::AppendSectionHeader(out, {{}, {}, "ab", {}}); },
         Cat({bytes_of({0x0A, 0x0D, 0x0D, 0x0A, 40, 0, 0, 0, 0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0}),
              bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
              bytes_of({4, 0, 2, 0, 'a', 'b', 0, 0, 0, 0, 0, 0, 40, 0, 0, 0})})},
        {"section header without options",
         [](auto& out) { pcapng::AppendSectionHeader(out, {}); },
         Cat({bytes_of({0x0A, 0x0D, 0x0D, 0x0A, 28, 0, 0, 0, 0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0}),
              bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 28, 0, 0, 0})})},
        {"interface with name and nanoseconds",
         [](auto& out) { pcapng::AppendInterfaceDescription(out, {147, 0, "usb", {}, 9}); },
         bytes_of({1, 0, 0, 0, 40, 0, 0, 0, 147, 0, 0, 0, 0, 0, 0, 0,  //
                   2, 0, 3, 0, 'u', 's', 'b', 0, 9, 0, 1, 0, 9, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0})},
        {"interface in microseconds has no options",
         [](auto& out) { pcapng::AppendInterfaceDescription(out, {147, 65535, {}, {}, 6}); },
         bytes_of({1, 0, 0, 0, 20, 0, 0, 0, 147, 0, 0, 0, 0xFF, 0xFF, 0, 0, 20, 0, 0, 0})},
        {"packet with padding, flags and a comment",
         [](auto& out) {
             // The 60 bytes add up as 28 bytes of fixed fields, then the 5 data bytes (2 from the
             // first span, 3 from the second) padded to 8. Then come an 8-byte comment option
             // holding 'x' padded to 4, an 8-byte flags option with value 2 for outbound, 4 bytes
             // ending the options and 4 for the trailing length. The timestamp goes out high word
             // first, so 0x0000000100000002 becomes 1 then 2. An original length of 0 is written
             // as the captured length, 5.
             pcapng::AppendEnhancedPacket(out, {2, 0x0000000100000002ull, 0, pcapng::PacketDirection::outbound, "x"},
                                          bytes_of({0xAA, 0xBB}), bytes_of({0xCC, 0xDD, 0xEE}));
         },
         Cat({bytes_of({6, 0, 0, 0, 60, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0}),
              bytes_of({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0, 0, 0}),  // padded to 32 bits
              bytes_of({1, 0, 1, 0, 'x', 0, 0, 0, 2, 0, 4, 0, 2, 0, 0, 0, 0, 0, 0, 0, 60, 0, 0, 0})})},
        {"packet cut short keeps its original length",
         [](auto& out) {
             // The original length 100 is kept although only 4 bytes are captured. Unknown
             // direction and no comment mean no options at all, so the block is 28 + 4 + 4 = 36
             // bytes.
             pcapng::AppendEnhancedPacket(out, {0, 7, 100, pcapng::PacketDirection::unknown, {}}, {},
                                          bytes_of({1, 2, 3, 4}));
         },
         bytes_of({6, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 100, 0, 0, 0,  //
                   1, 2, 3, 4, 36, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags any failure with the case name, since every case shares the same
        // EXPECT_EQ below. Each expected table is the complete block in little-endian order, and
        // each block ends by repeating its total length, as the pcapng standard requires.
        SCOPED_TRACE(c.name);
        vexa::ByteBuilder out;
        c.append(out);
        EXPECT_EQ(out.bytes(), c.expected);
    }
}

// Option lengths are 16-bit, so the 70000-character description and comment are each cut to 65535
// bytes. The capture is read back instead of compared byte for byte, which also checks that the
// flags option and the data after the cut comment stay intact.
TEST(Pcapng, LongTextsAreCutToWhatAnOptionHolds)
{
    const std::string big(70000, 'c');
    vexa::ByteBuilder out;
    pcapng::AppendSectionHeader(out, {});
    pcapng::AppendInterfaceDescription(out, {147, 0, "eth", big, 9});
    pcapng::AppendEnhancedPacket(out, {0, 1, 0, pcapng::PacketDirection::inbound, big}, {}, Text("data"));
    const trace_testing::ReadCapture cap = trace_testing::ReadPcapng(out.bytes());
    ASSERT_TRUE(cap.ok);
    EXPECT_EQ(cap.interfaces.at(0).description.size(), 65535u);
    ASSERT_EQ(cap.packets.size(), 1u);
    EXPECT_EQ(cap.packets[0].comments.at(0).size(), 65535u);
    EXPECT_EQ(cap.packets[0].flags, 1u);
    EXPECT_EQ(cap.packets[0].data, Text("data"));
}

// The head is kTraceHeadSize (16) bytes: four single bytes, then two 32-bit addresses and two
// 16-bit ports, all big-endian. For example, 0x7F000002 becomes 127, 0, 0, 2 and 0x1234 becomes
// 0x12, 0x34. A serial point's COM number lands in the last two bytes.
TEST(TraceRecord, HeadBytes)
{
    struct Case {
        const char* name;
        TracePoint point;
        TraceRecorder recorder;
        Bytes expected;
    } cases[] = {
        {"datagram to the panel",
         {TraceKind::datagram, TraceDirection::to_panel, 0x7F000002, 0x7F000001, 0x1234, 0xABCD},
         TraceRecorder::relay,
         bytes_of({1, 1, 1, 1, 127, 0, 0, 2, 127, 0, 0, 1, 0x12, 0x34, 0xAB, 0xCD})},
        {"command line from the panel, panel's trace",
         {TraceKind::command, TraceDirection::from_panel, 0x0A000001, 0, 21, 40000},
         TraceRecorder::panel,
         bytes_of({1, 2, 2, 2, 10, 0, 0, 1, 0, 0, 0, 0, 0, 21, 0x9C, 0x40})},
        {"serial read from COM12", SerialTracePoint(12, TraceDirection::to_panel), TraceRecorder::relay,
         bytes_of({1, 4, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12})},
        {"usb", UsbTracePoint(TraceDirection::from_panel), TraceRecorder::relay,
         bytes_of({1, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is one byte longer than the head and filled with 0xEE, so the check after the
        // write proves WriteTraceHead touches exactly kTraceHeadSize bytes.
        Bytes head(kTraceHeadSize + 1, std::byte{0xEE});
        ASSERT_EQ(WriteTraceHead(head, c.point, c.recorder), kTraceHeadSize);
        EXPECT_EQ(Bytes(head.begin(), head.begin() + kTraceHeadSize), c.expected);
        EXPECT_EQ(head[kTraceHeadSize], std::byte{0xEE});
        // A buffer one byte short must be refused with 0 rather than partly written.
        Bytes small(kTraceHeadSize - 1);
        EXPECT_EQ(WriteTraceHead(small, c.point, c.recorder), 0u);
    }
}

// Network points are grouped into interfaces by panel address and serial points by COM number.
// Direction is judged from the recorder's side, so the same point flips between inbound and
// outbound depending on whether the relay or the panel wrote the trace.
TEST(TraceRecord, InterfacesAndDirections)
{
    using pcapng::PacketDirection;
    const TracePoint datagram{TraceKind::datagram, TraceDirection::from_panel, 0x7F000002, 0, 5000, 6000};
    const TracePoint command{TraceKind::command, TraceDirection::to_panel, 0x7F000002, 0, 21, 6001};
    const TracePoint other_panel{TraceKind::datagram, TraceDirection::to_panel, 0x7F000003, 0, 5000, 6000};
    const TracePoint read = SerialTracePoint(5, TraceDirection::to_panel);
    const TracePoint written = SerialTracePoint(5, TraceDirection::from_panel);

    // One interface per panel for both of its channels, one per COM port.
    EXPECT_EQ(InterfaceOf(datagram), InterfaceOf(command));
    // Only the address differs from the first datagram, yet it gets its own interface.
    EXPECT_NE(InterfaceOf(datagram), InterfaceOf(other_panel));
    EXPECT_EQ(InterfaceOf(read), InterfaceOf(written));
    EXPECT_NE(InterfaceOf(read), InterfaceOf(SerialTracePoint(6, TraceDirection::to_panel)));
    EXPECT_EQ(InterfaceName(InterfaceOf(datagram)), "eth 127.0.0.2");
    EXPECT_EQ(InterfaceName(InterfaceOf(read)), "COM5");
    EXPECT_EQ(InterfaceName(InterfaceOf(UsbTracePoint(TraceDirection::to_panel))), "usb");
    // A default TracePoint, the kind the tracer uses for its own notes, maps to the "trace"
    // interface.
    EXPECT_EQ(InterfaceName(InterfaceOf(TracePoint{})), "trace");
    EXPECT_NE(InterfaceDescription(InterfaceOf(read)).find("COM5"), std::string::npos);

    // Inbound is what reached the recording program.
    EXPECT_EQ(PacketDirectionOf(datagram, TraceRecorder::relay), PacketDirection::inbound);
    EXPECT_EQ(PacketDirectionOf(datagram, TraceRecorder::panel), PacketDirection::outbound);
    EXPECT_EQ(PacketDirectionOf(command, TraceRecorder::relay), PacketDirection::outbound);
    EXPECT_EQ(PacketDirectionOf(command, TraceRecorder::panel), PacketDirection::inbound);
    EXPECT_EQ(PacketDirectionOf(read, TraceRecorder::relay), PacketDirection::inbound);
    EXPECT_EQ(PacketDirectionOf(written, TraceRecorder::relay), PacketDirection::outbound);
    // A default point has no direction, so its packets carry no flags option.
    EXPECT_EQ(PacketDirectionOf(TracePoint{}, TraceRecorder::relay), PacketDirection::unknown);
}
