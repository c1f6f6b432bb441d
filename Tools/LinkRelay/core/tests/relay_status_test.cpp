/*
 * Tests the status output built from a settings list and a relay service. status_rows pairs each
 * setting with the counters the service reports for its COM. The rows are then rendered three
 * ways: as tab-separated lines that parse_status_line must read back to the same text, as one JSON
 * object, and as window cells in English and Japanese. A fixture with one busy port and one idle
 * port drives every test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "linkrelay/relay_status.hpp"

namespace linkrelay {
namespace {

// Counters set per COM; every other port has no relay.
class CountingService final : public IdleRelayService {
public:
    // Only COM 5 gets the filled-in counters. COM 7 gets a default RelayCounts, which the tests
    // expect to show as "offline" with zero counts and "-" timings.
    RelayCounts counts(uint8_t, uint8_t com) const override { return com == 5 ? busy : RelayCounts{}; }
    RelayCounts busy;
};

struct Rows {
    Rows()
    {
        RelaySetting a;
        a.com = 5;
        a.panel_text = "192.168.000.010";
        a.driver_name = "MEMO\tBUS";  // a tab in a name must not split the line
        // The newline becomes a space in the tab line ("PLC \"1\" ") while the quotes stay. In
        // JSON the newline and quotes are escaped.
        a.node_name = "PLC \"1\"\n";
        settings.append(a);
        RelaySetting b;
        b.com = 7;
        b.link_kind = LinkKind::Usb;
        b.panel_text = "USB";
        b.driver_name = "Serial";
        b.node_name = "プレス";
        settings.append(b);
        service.busy.state = LinkState::linking;
        // This value is past 32 bits, which checks that byte counts print in full.
        service.busy.bytes_to_panel = 1234567890123ull;
        service.busy.bytes_to_port = 42;
        service.busy.frames_to_panel = 3;
        service.busy.frames_from_panel = 4;
        service.busy.dropped = 17;
        service.busy.backlog = 9;
        service.busy.relinks = 2;
        service.busy.since_to_panel_ms = 1500;
        // A set zero still prints 0. since_to_port is never set here and shows as "-" in the line
        // and null in JSON.
        service.busy.since_poll_ms = 0;
        service.busy.lost_to_panel = 6;
    }
    SettingsList settings;
    CountingService service;
};

TEST(RelayStatus, LinesCarryEveryCounterAndReadBack)
{
    Rows r;
    const auto rows = status_rows(r.settings, r.service);
    ASSERT_EQ(rows.size(), 2u);
    // Field order is state, row index, COM, panel text, driver, node, then the counters and
    // timings. The tab inside the driver name turns into a space.
    EXPECT_EQ(status_line(rows[0]),
              "linking\t0\tCOM5\t192.168.000.010\tMEMO BUS\tPLC \"1\" \t1234567890123\t42\t3\t4\t17\t9\t2\t1500\t-\t0\t6");
    EXPECT_EQ(status_line(rows[1]), "offline\t1\tCOM7\tUSB\tSerial\tプレス\t0\t0\t0\t0\t0\t0\t0\t-\t-\t-\t0");
    const std::string header = status_header();
    // 16 tabs means 17 columns, the same count as each status line.
    EXPECT_EQ(std::count(header.begin(), header.end(), '\t'), 16);
    for (const StatusRow& row : rows) {
        // A parsed row must re-render to exactly the line it came from.
        const auto back = parse_status_line(status_line(row));
        ASSERT_TRUE(back);
        EXPECT_EQ(status_line(*back), status_line(row));
    }
    // Rejected inputs: an empty line, too few fields, the unknown state word "busy", a non-numeric
    // row index "x", and an 18th field.
    for (const char* bad : {"", "online\t0", "busy\t0\tCOM5\ta\tb\tc\t0\t0\t0\t0\t0\t0\t0\t-\t-\t-\t0",
                            "online\tx\tCOM5\ta\tb\tc\t0\t0\t0\t0\t0\t0\t0\t-\t-\t-\t0",
                            "online\t0\tCOM5\ta\tb\tc\t0\t0\t0\t0\t0\t0\t0\t-\t-\t-\t0\textra"})
        EXPECT_FALSE(parse_status_line(bad)) << bad;
}

TEST(RelayStatus, JsonIsOneObjectWithEscapedNames)
{
    Rows r;
    const std::string json = status_json(status_rows(r.settings, r.service));
    EXPECT_EQ(json.substr(0, 9), "{\"rows\":[");
    EXPECT_NE(json.find("\"state\":\"linking\",\"row\":0,\"com\":\"COM5\""), std::string::npos);
    EXPECT_NE(json.find("\"driver\":\"MEMO\\u0009BUS\",\"node\":\"PLC \\\"1\\\"\\u000a\""), std::string::npos);
    EXPECT_NE(json.find("\"bytes_to_panel\":1234567890123"), std::string::npos);
    EXPECT_NE(json.find("\"ms_since_to_panel\":1500,\"ms_since_to_port\":null,\"ms_since_poll\":0,\"lost_to_panel\":6}"),
              std::string::npos);
    EXPECT_EQ(json.substr(json.size() - 2), "]}");
    // An empty row list still gives the wrapping object.
    EXPECT_EQ(status_json({}), "{\"rows\":[]}");
}

TEST(RelayStatus, WindowCellsInBothLanguages)
{
    Rows r;
    const Texts en(vexa::Language::English), ja(vexa::Language::Japanese);
    const auto cells = LiveStatus(en, r.service).rows(r.settings);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].state, "Linking");
    // The traffic cell is bytes to the panel, then bytes to the port.
    EXPECT_EQ(cells[0].traffic, "1234567890123 / 42");
    // Timings show in seconds with one decimal (1500 ms gives 1.5 s, 0 gives 0.0 s). The timing
    // left at its default reads "never".
    EXPECT_EQ(cells[0].tooltip,
              "Frames sent: 3\nFrames received: 4\nBytes dropped: 17\nWaiting for the port: 9 bytes\n"
              "Link made again: 2 times\nLast byte sent: 1.5 s\nLast byte received: never\n"
              "Last poll from Vexa: 0.0 s\nBytes lost with the link: 6");
    EXPECT_EQ(cells[1].state, "Offline");
    const auto jcells = LiveStatus(ja, r.service).rows(r.settings);
    EXPECT_EQ(jcells[0].state, "再接続中");
    EXPECT_NE(jcells[0].tooltip.find("破棄したバイト: 17"), std::string::npos);
    EXPECT_EQ(LiveStatus(ja, r.service).columns()[0].title, "状態");
}

}  // namespace
}  // namespace linkrelay
