/*
 * Tests the startup port check and the registry scanning under it. run_port_check reads user-side
 * and panel-side ports (PortName and TargetPortName) from a fake registry, shows message boxes,
 * and may rewrite targets or ask for a reboot. It updates the initialised flag it is handed by
 * reference and returns pass, reboot, end_dialog and the pair table. scan_ports, com_number and
 * write_target_port are the lower steps, checked on their own.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "linkrelay/port_check.hpp"
#include "vexa/format.hpp"

namespace linkrelay {
namespace {

using test::FakeRegistry;
using test::ScriptedBoxes;

using Port = std::pair<std::optional<std::string>, std::optional<std::string>>;  // PortName, TargetPortName

// One table row: the ports on each side as (PortName, TargetPortName), the flag before and after
// the check, the scripted answers, the string ids of the boxes expected in order, and the expected
// result.
struct CheckCase {
    const char* name;
    std::vector<Port> user;
    std::vector<Port> panel;
    bool initialised;
    std::vector<int> answers;
    std::vector<int> boxes;  // string ids shown, in order
    bool pass;
    bool reboot;
    bool initialised_after;
    std::vector<ComPair> table;
    int conflict = -1;  // the number in the overlap message
};

const Texts kTexts{vexa::Language::English};

TEST(RelayPortCheck, Table)
{
    // Worked cases: unequal counts, or none at all, fail as driver not installed. A user port
    // number repeated on the panel side fails with that number, though the table is still filled.
    // Blank targets ask to initialise, then to reboot. Declining leaves the flag cleared. With the
    // flag set, an inconsistent pair offers re-pairing, and declining keeps the pairs and passes.
    // Missing and out-of-range names both become port 0 and so clash.
    const std::vector<CheckCase> cases = {
        {"paired", {{"COM3", "COM4"}, {"COM5", "COM6"}}, {{"COM4", "COM3"}, {"COM6", "COM5"}}, false, {}, {},
         true, false, true, {{3, 4}, {5, 6}}},
        {"crossed pairs are consistent", {{"COM3", "COM6"}, {"COM5", "COM4"}}, {{"COM4", "COM5"}, {"COM6", "COM3"}},
         true, {}, {}, true, false, true, {{3, 6}, {5, 4}}},
        {"counts differ", {{"COM3", "COM4"}}, {{"COM4", "COM3"}, {"COM6", "COM5"}}, true, {},
         {IDS_DRIVER_NOT_INSTALLED}, false, false, true, {}},
        {"no ports", {}, {}, true, {}, {IDS_DRIVER_NOT_INSTALLED}, false, false, true, {}},
        {"user and panel share a number", {{"COM3", "COM4"}, {"COM5", "COM6"}}, {{"COM4", "COM3"}, {"COM5", "COM5"}},
         true, {}, {IDS_PORT_OVERLAP}, false, false, true, {{3, 4}, {5, 6}}, 5},
        {"two user ports share a number, never initialised", {{"COM3", ""}, {"COM3", ""}}, {{"COM4", ""}, {"COM6", ""}},
         false, {}, {IDS_PORT_OVERLAP, IDS_NOT_INITIALISED}, false, false, false, {}, 3},
        {"first initialisation, reboot", {{"COM3", ""}, {"COM5", ""}}, {{"COM4", ""}, {"COM6", ""}}, false,
         {IDYES, IDYES}, {IDS_ASK_INITIALISE, IDS_ASK_REBOOT}, false, true, true, {}},
        {"first initialisation, no reboot", {{"COM3", ""}, {"COM5", ""}}, {{"COM4", ""}, {"COM6", ""}}, false,
         {IDYES, IDNO}, {IDS_ASK_INITIALISE, IDS_ASK_REBOOT, IDS_START_AFTER_REBOOT}, false, false, true, {}},
        {"first initialisation declined", {{"COM3", ""}}, {{"COM4", ""}}, false, {IDNO},
         {IDS_ASK_INITIALISE, IDS_NOT_INITIALISED}, false, false, false, {}},
        {"re-pairing offered when initialised", {{"COM3", "COM9"}}, {{"COM4", "COM3"}}, true, {IDYES, IDNO},
         {IDS_ASK_REPAIR, IDS_ASK_REBOOT, IDS_START_AFTER_REBOOT}, false, false, true, {}},
        {"re-pairing declined keeps the pairs", {{"COM3", "COM9"}}, {{"COM4", "COM3"}}, true, {IDNO},
         {IDS_ASK_REPAIR}, true, false, true, {{3, 9}}},
        {"partner points back at another port", {{"COM3", "COM4"}, {"COM5", "COM6"}},
         {{"COM4", "COM5"}, {"COM6", "COM3"}}, true, {IDNO}, {IDS_ASK_REPAIR}, true, false, true, {{3, 4}, {5, 6}}},
        {"unreadable names count as port 0", {{std::nullopt, "COM4"}, {"COM300", "COM4"}},
         {{"COM4", "COM3"}, {"COM6", "COM5"}}, true, {}, {IDS_PORT_OVERLAP}, false, false, true, {{0, 4}, {0, 4}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRegistry reg;
        // Ports are registered as U0, U1 and so on for the user side, and P0, P1 and so on for the
        // panel side.
        for (std::size_t i = 0; i < c.user.size(); ++i) reg.add_user("U" + std::to_string(i), c.user[i].first, c.user[i].second);
        for (std::size_t i = 0; i < c.panel.size(); ++i)
            reg.add_panel("P" + std::to_string(i), c.panel[i].first, c.panel[i].second);
        // The answers are consumed in order by the boxes that ask questions.
        ScriptedBoxes boxes{c.answers, {}};
        bool init = c.initialised;
        PortCheckResult r = run_port_check(reg, kTexts, std::ref(boxes), init);

        std::vector<std::string> want;
        for (int id : c.boxes) {
            // Only the overlap message carries a number, which is filled in from the case's
            // conflict value.
            want.push_back(id == IDS_PORT_OVERLAP ? vexa::format(kTexts.get(id).c_str(), c.conflict) : kTexts.get(id));
        }
        std::vector<std::string> got;
        for (const auto& b : boxes.shown) got.push_back(b.first);
        EXPECT_EQ(got, want);
        EXPECT_EQ(r.pass, c.pass);
        EXPECT_EQ(r.reboot, c.reboot);
        EXPECT_EQ(init, c.initialised_after);
        EXPECT_EQ(r.table.pairs(), c.table);
        // A failed check either ends the dialog or leaves the flag cleared.
        EXPECT_TRUE(r.pass || r.end_dialog || !init) << "every failure ends the dialog or is the 142 path";
    }
}

TEST(RelayPortCheck, OverlapNamesThePortAndStyles)
{
    FakeRegistry reg;
    reg.add_user("A", "COM7", "COM8");
    // The panel's COM7 repeats the user's COM7, so the message names 7.
    reg.add_panel("B", "COM7", "COM7");
    ScriptedBoxes boxes;
    bool init = true;
    run_port_check(reg, kTexts, std::ref(boxes), init);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].first, vexa::format(kTexts.get(IDS_PORT_OVERLAP).c_str(), 7));
    EXPECT_EQ(boxes.shown[0].second, 16u);
}

TEST(RelayPortCheck, CorrectionPairsByPositionAndWritesBothSides)
{
    FakeRegistry reg;
    reg.add_user("U0", "COM3", "");
    reg.add_user("U1", "COM5", "");
    reg.add_panel("P0", "COM4", "");
    reg.add_panel("P1", "COM6", "");
    ScriptedBoxes boxes{{IDYES, IDNO}, {}};
    bool init = false;
    // The correction pairs user i with panel i and writes each side's target to the other's name.
    run_port_check(reg, kTexts, std::ref(boxes), init);
    EXPECT_EQ(reg.target_of(kUserEnumKey, "U0"), "COM4");
    EXPECT_EQ(reg.target_of(kUserEnumKey, "U1"), "COM6");
    EXPECT_EQ(reg.target_of(kPanelEnumKey, "P0"), "COM3");
    EXPECT_EQ(reg.target_of(kPanelEnumKey, "P1"), "COM5");
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(boxes.shown[0].second, 52u);
    EXPECT_EQ(boxes.shown[1].second, 292u);
    EXPECT_EQ(boxes.shown[2].second, 64u);

    // The next start finds them consistent.
    ScriptedBoxes again;
    bool init2 = false;
    PortCheckResult r = run_port_check(reg, kTexts, std::ref(again), init2);
    // After the correction, a fresh run with the flag cleared passes silently and sets the flag.
    EXPECT_TRUE(r.pass);
    EXPECT_TRUE(again.shown.empty());
    EXPECT_TRUE(init2);
}

TEST(RelayPortScan, CountsOnlyPortsOfTheDriver)
{
    FakeRegistry reg;
    reg.add_user("A", "COM3", "COM4");
    reg.add_port(kUserEnumKey, "other-service", "COM9", "COM10", "serial");
    reg.add_port(kUserEnumKey, "other-class", "COM11", "COM12", "vcpudrv", "{00000000-0000-0000-0000-000000000000}");
    reg.add_port(kUserEnumKey, "lower-case-guid", "COM13", "COM14", "VcpUdrv",
                 "{4d36e978-e325-11ce-bfc1-08002be10318}");
    reg.children[kUserEnumKey].push_back("no-values");
    std::vector<ComPair> list;
    // Only entries for the driver's service and the port class are counted. The service name and
    // the class GUID both match regardless of case, and the other service, the other class and the
    // entry without values are skipped.
    EXPECT_EQ(scan_ports(reg, PortSide::User, &list, 10), 2u);
    EXPECT_EQ(list, (std::vector<ComPair>{{3, 4}, {13, 14}}));
    list.clear();
    // A capacity of 1 stores one pair but still counts both.
    EXPECT_EQ(scan_ports(reg, PortSide::User, &list, 1), 2u) << "the count goes on past the capacity";
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(scan_ports(reg, PortSide::Panel), 0u) << "missing enumerator key";
}

TEST(RelayPortScan, ComNumbers)
{
    // Only upper-case COM followed by digits alone, in the range 1 to 255, gives a number. Leading
    // zeros are allowed, and everything else gives 0.
    const std::vector<std::pair<std::optional<std::string>, int>> cases = {
        {"COM1", 1}, {"COM255", 255}, {"COM256", 0}, {"COM99999999999", 0}, {"COM", 0}, {"", 0},
        {std::nullopt, 0}, {"com3", 0}, {"COM3x", 0}, {"COM-3", 0}, {"LPT1", 0}, {"COM007", 7},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(com_number(text), want) << text.value_or("<missing>");
}

TEST(RelayPortScan, TargetWriteHitsOnlyTheFirstMatch)
{
    FakeRegistry reg;
    reg.add_panel("P0", "COM4", "");
    reg.add_panel("P1", "COM4", "");
    // Only P0, the first entry named COM4, gets the target. A port that no entry has returns
    // false.
    EXPECT_TRUE(write_target_port(reg, {4, 9}, PortSide::Panel));
    EXPECT_EQ(reg.target_of(kPanelEnumKey, "P0"), "COM9");
    EXPECT_EQ(reg.target_of(kPanelEnumKey, "P1"), "");
    EXPECT_FALSE(write_target_port(reg, {5, 9}, PortSide::Panel));
}

}  // namespace
}  // namespace linkrelay
