// Port instances in the registry and which ports are joined.
#include <set>

#include <gtest/gtest.h>

#include "layout.hpp"

using namespace vcpbus;
namespace reg = vexa::reg;

namespace {

// Held as std::string so that instance keys below can be built with +.
const std::string kUser = kUserEnumKey;
const std::string kPanel = kPanelEnumKey;

// The tests expect this marker for values nobody has written yet (see the deferred-ports test),
// which keeps an absent value apart from an empty one.
std::string value(reg::Registry& r, const std::string& key, const char* name)
{
    std::string v = "<missing>";
    r.get_string(key, name, v);
    return v;
}

// Writes a port instance the way an earlier install would leave it; a null port or target leaves
// that value out entirely rather than writing it empty.
void add_port(reg::Registry& r, const std::string& key, const char* service, const char* port, const char* target)
{
    r.set_string(key, "ClassGUID", "{4d36e978-e325-11ce-bfc1-08002be10318}");  // any case
    r.set_string(key, "Service", service);
    if (port) r.set_string(key + "\\Device Parameters", "PortName", port);
    if (target) r.set_string(key + "\\Device Parameters", "TargetPortName", target);
}

// Tells prepare_ports that no COM number is taken outside the registry, so only the registry's own
// ports limit the choice.
const auto nothing_taken = [](unsigned) { return false; };

TEST(Layout, FreshBusMakesInstancesWithNeighbouringNumbers)
{
    auto r = reg::make_memory_registry();
    std::vector<PortPlan> ports;
    std::string err;
    ASSERT_TRUE(prepare_ports(*r, 2, nothing_taken, ports, err)) << err;
    ASSERT_EQ(ports.size(), 4u);
    // With two pairs and nothing in use, the four ports take COM1 to COM4 in port order and none
    // names a partner yet.
    const unsigned want_com[] = {1, 2, 3, 4};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ports[i].com, want_com[i]);
        EXPECT_EQ(ports[i].target, 0u);
        // Ports alternate by side: even positions are user ports and odd positions are panel
        // ports.
        EXPECT_EQ(ports[i].side, i % 2 ? Side::Panel : Side::User);
    }
    // Each side numbers its own instances: the first user port is "0" and the second panel port is
    // "1".
    const std::string u0 = kUser + "\\0";
    EXPECT_EQ(ports[0].instance, u0);
    EXPECT_EQ(value(*r, u0, "ClassGUID"), kPortsClassGuid);
    EXPECT_EQ(value(*r, u0, "Service"), "vcpudrv");
    EXPECT_EQ(value(*r, kPanel + "\\1", "Service"), "vcpgdrv");
    EXPECT_EQ(value(*r, u0 + "\\Device Parameters", "PortName"), "COM1");
    // The target value is written as an empty string, not left absent, so value() returns "" here
    // rather than the marker.
    EXPECT_EQ(value(*r, u0 + "\\Device Parameters", "TargetPortName"), "");
    EXPECT_EQ(value(*r, kPanel + "\\1\\Device Parameters", "PortName"), "COM4");

    // A second start finds the same instances and writes nothing new.
    std::string before;
    // The whole registry is exported before and after the second call; equal text shows that the
    // call changed nothing.
    r->export_text("", before);
    std::vector<PortPlan> again;
    ASSERT_TRUE(prepare_ports(*r, 2, nothing_taken, again, err));
    std::string after;
    r->export_text("", after);
    EXPECT_EQ(before, after);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(again[i].com, ports[i].com);
}

TEST(Layout, DeferredPortsArriveOneImportAtATime)
{
    auto r = reg::make_memory_registry();
    // This existing port becomes port 0 with COM5, so only the other three ports are new and
    // arrive as imports.
    add_port(*r, kUser + "\\A", "vcpudrv", "COM5", nullptr);  // already there: stays as it is
    std::vector<PortPlan> ports;
    std::vector<std::string> arriving;
    std::string err;
    ASSERT_TRUE(prepare_ports(*r, 2, nothing_taken, ports, err, &arriving)) << err;
    ASSERT_EQ(ports.size(), 4u);
    ASSERT_EQ(arriving.size(), 3u);  // every new port, in port order: panel 0, user 1, panel 1
    std::vector<std::string> names;
    // The panel side has no instances yet: with `arriving` given, prepare_ports leaves new ports
    // to be imported instead of writing them.
    r->subkeys(kPanel, names);
    EXPECT_TRUE(names.empty());
    for (std::size_t i = 0; i < arriving.size(); ++i) {
        ASSERT_EQ(r->import_text(arriving[i]), reg::Status::ok);
        // arriving[i] belongs to ports[i + 1], because ports[0] is the port that was already
        // there.
        const PortPlan& p = ports[i + 1];
        EXPECT_EQ(value(*r, p.instance, "Service"), p.side == Side::User ? "vcpudrv" : "vcpgdrv");
        EXPECT_EQ(value(*r, p.instance + "\\Device Parameters", "PortName"), "COM" + std::to_string(p.com));
        // For i = 0 and 1, the next port must still be absent, which shows that each import text
        // carries exactly one port.
        if (i + 1 < ports.size() - 1) {
            EXPECT_EQ(value(*r, ports[i + 2].instance, "Service"), "<missing>");
        }
    }
    // Once all arrived, a start finds them as its own.
    std::vector<PortPlan> again;
    std::vector<std::string> none;
    // After every import, nothing is left to arrive and the numbers match the first plan.
    ASSERT_TRUE(prepare_ports(*r, 2, nothing_taken, again, err, &none));
    EXPECT_TRUE(none.empty());
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(again[i].com, ports[i].com);
}

TEST(Layout, ExistingPortsKeepNumbersAndNewOnesAvoidEveryUsedNumber)
{
    auto r = reg::make_memory_registry();
    // The service name is in capitals, yet the test expects this instance to be kept as port 0.
    add_port(*r, kUser + "\\A", "VCPUDRV", "COM7", "COM1");
    // The ports A and X name each other (COM7 and COM1). B's COM2 and the outside COM3 are also
    // used, so the free numbers start at 4.
    add_port(*r, kUser + "\\B", "otherdrv", "COM2", nullptr);  // not ours, but its number is used
    add_port(*r, kPanel + "\\X", "vcpgdrv", "COM1", "COM7");
    add_port(*r, kPanel + "\\Y", "vcpgdrv", nullptr, nullptr);  // lost its number
    std::vector<PortPlan> ports;
    std::string err;
    const std::set<unsigned> taken_outside = {3};
    ASSERT_TRUE(prepare_ports(*r, 2, [&](unsigned n) { return taken_outside.count(n) > 0; }, ports, err)) << err;
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].instance, kUser + "\\A");
    EXPECT_EQ(ports[0].com, 7u);
    EXPECT_EQ(ports[0].target, 1u);
    EXPECT_EQ(ports[1].instance, kPanel + "\\X");
    EXPECT_EQ(ports[1].com, 1u);
    // New numbers go out in port order: the new user instance takes 4, then the numberless Y takes
    // 5.
    EXPECT_EQ(ports[2].instance, kUser + "\\0");  // new
    EXPECT_EQ(ports[2].com, 4u);
    EXPECT_EQ(ports[3].instance, kPanel + "\\Y");
    EXPECT_EQ(ports[3].com, 5u);
    EXPECT_EQ(value(*r, kPanel + "\\Y\\Device Parameters", "PortName"), "COM5");
}

TEST(Layout, RunsOutOfNumbers)
{
    auto r = reg::make_memory_registry();
    std::vector<PortPlan> ports;
    std::string err;
    // Every number except 9 counts as taken, so four ports cannot be numbered; the call fails and
    // explains why in `err`.
    EXPECT_FALSE(prepare_ports(*r, 2, [](unsigned n) { return n != 9; }, ports, err));
    EXPECT_FALSE(err.empty());
}

TEST(Layout, PairCountComesFromTheBusDeviceThenTheInstances)
{
    auto r = reg::make_memory_registry();
    // With no instances and no bus setting, the count is 1. Two matching user instances then give
    // 2, because the third has another service. A bus value of 4 wins, and a value of 0 falls back
    // to the instance count.
    EXPECT_EQ(default_pair_count(*r), 1u);
    add_port(*r, kUser + "\\0", "vcpudrv", "COM1", nullptr);
    add_port(*r, kUser + "\\1", "vcpudrv", "COM2", nullptr);
    add_port(*r, kUser + "\\2", "elsewhere", "COM3", nullptr);
    EXPECT_EQ(default_pair_count(*r), 2u);
    r->set_dword(kBusParametersKey, kPairCountValue, 4);
    EXPECT_EQ(default_pair_count(*r), 4u);
    r->set_dword(kBusParametersKey, kPairCountValue, 0);  // nonsense: ignored
    EXPECT_EQ(default_pair_count(*r), 2u);
}

TEST(Layout, ComNumbers)
{
    const std::pair<const char*, unsigned> cases[] = {
        {"COM1", 1}, {"com12", 12}, {"COM255", 255}, {"COM256", 0}, {"COM0", 0},  {"COM", 0},
        {"", 0},     {"COM1 ", 0},  {"LPT1", 0},     {"COM-1", 0},  {"COM0001", 0}, {"COM01", 1},
    };
    // Only "COM" in any case followed by a decimal 1 to 255 gives a number. Trailing text, a sign,
    // zero, an out-of-range value and other prefixes give 0. "COM01" is accepted, but "COM0001" is
    // not.
    for (const auto& [text, n] : cases) EXPECT_EQ(com_number(text), n) << text;
}

TEST(Layout, OnlyPortsNamingEachOtherAreJoined)
{
    // The instance is empty because routes only looks at com and target.
    auto plan = [](unsigned com, unsigned target) { return PortPlan{Side::User, "", com, target}; };
    struct Case {
        const char* what;
        std::vector<PortPlan> ports;
        std::vector<int> want;
    };
    // Each entry in `want` is the index of the joined partner, or -1. A join needs both ports to
    // name each other. For example, in "to a third", ports 2 and 3 name each other, so indices 1
    // and 2 join while port 1 stays alone. In "shared number", the two ports with COM2 make every
    // link ambiguous.
    const Case cases[] = {
        {"straight", {plan(1, 2), plan(2, 1), plan(3, 4), plan(4, 3)}, {1, 0, 3, 2}},
        {"crossed", {plan(1, 4), plan(2, 3), plan(3, 2), plan(4, 1)}, {3, 2, 1, 0}},
        {"one way", {plan(1, 2), plan(2, 0)}, {-1, -1}},
        {"to a third", {plan(1, 2), plan(2, 3), plan(3, 2)}, {-1, 2, 1}},
        {"to itself", {plan(1, 1), plan(2, 0)}, {-1, -1}},
        {"missing partner", {plan(1, 9), plan(2, 1)}, {-1, -1}},
        {"shared number", {plan(1, 2), plan(2, 1), plan(2, 1)}, {-1, -1, -1}},
    };
    for (const auto& c : cases) EXPECT_EQ(routes(c.ports), c.want) << c.what;
}

}  // namespace
