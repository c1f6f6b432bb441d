/*
 * Tests loading and saving relay settings through a ProfileStore, mostly an in-memory profile that
 * records reads and can be made to fail writes, and once through a real file. The store holds a
 * Config section with Init and Count, an Option section with PortNo and SerchType, and one
 * Config@n section per setting. Each port is stored as its index in the ComPairTable rather than
 * as the COM number. Loading drops any section with an out-of-range value, keeps the rest in
 * order, and falls back to defaults for bad options. Saving writes in a fixed order and stops at
 * the first failed write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "fakes.hpp"
#include "linkrelay/platform_adapters.hpp"
#include "linkrelay/settings_file.hpp"

namespace linkrelay {
namespace {

using test::MemoryProfile;

// A setting saves as the index of the pair whose first member is its port. So COM 5 saves as 1,
// and a stored COM of 2 loads as COM 7.
const ComPairTable kTable({{3, 4}, {5, 6}, {7, 8}});

// Collects each setting the callback delivers. The options start default-constructed and are
// copied out only when asked for.
std::vector<RelaySetting> load(ProfileStore& file, const ComPairTable& table, RelayOptions* opts = nullptr)
{
    RelayOptions o;
    std::vector<RelaySetting> out;
    load_settings(file, table, o, [&](RelaySetting s) { out.push_back(std::move(s)); });
    if (opts != nullptr) *opts = o;
    return out;
}

// Writes the given keys into section Config@n.
void put(MemoryProfile& f, int n, const std::map<std::string, std::string>& keys)
{
    for (const auto& [k, v] : keys) f.set("Config@" + std::to_string(n), k, v);
}

// panel_text is derived the same way loading derives it, so saved and loaded settings can be
// compared field by field.
RelaySetting setting(uint8_t com, LinkKind kind, uint32_t address, uint8_t driver, uint8_t node, std::string dn,
                     std::string nn)
{
    RelaySetting s;
    s.com = com;
    s.link_kind = kind;
    s.address = address;
    s.driver_id = driver;
    s.node_id = node;
    s.panel_text = panel_text_for(kind, address);
    s.driver_name = std::move(dn);
    s.node_name = std::move(nn);
    return s;
}

TEST(RelaySettingsFile, Path)
{
    // With no override (null or empty), the executable path gets its extension replaced by, or
    // appended with, ".dat". An override is used as given.
    EXPECT_EQ(settings_path("/opt/vexa/bin/linkrelay", nullptr), "/opt/vexa/bin/linkrelay.dat");
    EXPECT_EQ(settings_path("/opt/vexa/LinkRelay.exe", ""), "/opt/vexa/LinkRelay.dat");
    EXPECT_EQ(settings_path("/opt/vexa/bin/linkrelay", "/tmp/other.ini"), "/tmp/other.ini");
}

TEST(RelaySettingsFile, RoundTripKeepsEveryField)
{
    SettingsList list;
    list.append(setting(5, LinkKind::EthernetFound, 0xC0A8000A, 1, 2, "MEMOBUS", "PLC1"));  // 192.168.0.10
    list.append(setting(3, LinkKind::Usb, 0, 3, 4, "Drv", "Node"));
    list.append(setting(7, LinkKind::EthernetAdded, 0x0A000001, 255, 0, "", "N"));
    list.append(setting(3, LinkKind::EthernetFound, 0xFFFFFFFF, 0, 0, "", ""));  // port used twice: both load
    // online is set here, yet every loaded setting comes back offline.
    list[0].online = true;

    MemoryProfile f;
    RelayOptions opts{9000, 2};
    ASSERT_TRUE(save_settings(f, true, opts, kTable, list));
    EXPECT_EQ(*f.get("Config", "Init"), "1");
    EXPECT_EQ(*f.get("Config", "Count"), "4");
    EXPECT_EQ(*f.get("Option", "PortNo"), "9000");
    EXPECT_EQ(*f.get("Option", "SerchType"), "2");
    EXPECT_EQ(*f.get("Config@0", "COM"), "1");
    // 0xC0A8000A is 3232235530. As a signed 32-bit number that is 3232235530 - 4294967296 =
    // -1062731766.
    EXPECT_EQ(*f.get("Config@0", "IPAddress"), "-1062731766") << "addresses from 128.0.0.0 up are negative";
    EXPECT_EQ(*f.get("Config@3", "IPAddress"), "-1");
    // 0x0A000001 is below 0x80000000, so it stays positive: 167772161.
    EXPECT_EQ(*f.get("Config@2", "IPAddress"), "167772161");
    // A Connect value of 1 stands for LinkKind::Usb.
    EXPECT_EQ(*f.get("Config@1", "Connect"), "1");

    RelayOptions back;
    auto loaded = load(f, kTable, &back);
    EXPECT_EQ(back.port_no, 9000);
    EXPECT_EQ(back.search_type, 2);
    ASSERT_EQ(loaded.size(), 4u);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loaded[i].com, list[i].com);
        EXPECT_EQ(loaded[i].link_kind, list[i].link_kind);
        EXPECT_EQ(loaded[i].address, list[i].address);
        EXPECT_EQ(loaded[i].driver_id, list[i].driver_id);
        EXPECT_EQ(loaded[i].node_id, list[i].node_id);
        EXPECT_EQ(loaded[i].driver_name, list[i].driver_name);
        EXPECT_EQ(loaded[i].node_name, list[i].node_name);
        EXPECT_FALSE(loaded[i].online);
    }
    // Panel text is rebuilt from the kind and address as a zero-padded dotted quad, or "USB".
    EXPECT_EQ(loaded[0].panel_text, "192.168.000.010");
    EXPECT_EQ(loaded[1].panel_text, "USB");
    EXPECT_EQ(loaded[2].panel_text, "010.000.000.001") << "no added mark";
    EXPECT_EQ(loaded[3].panel_text, "255.255.255.255");
}

TEST(RelaySettingsFile, MissingFileGivesDefaults)
{
    MemoryProfile f;
    // The options start non-default, so the test sees loading overwrite them with 8000 and 0.
    RelayOptions o{1, 1};
    auto loaded = load(f, kTable, &o);
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(o.port_no, 8000);
    EXPECT_EQ(o.search_type, 0);
    EXPECT_FALSE(read_init_flag(f));
}

TEST(RelaySettingsFile, BadSectionsAreDropped)
{
    MemoryProfile f;
    // A Count of 9 walks sections 0 to 8. Only sections 0 and 8 survive, in that order.
    f.set("Config", "Count", "9");
    put(f, 0, {{"COM", "2"}, {"Connect", "0"}, {"IPAddress", "-1062731766"}});  // good
    put(f, 1, {{"COM", "3"}, {"Connect", "0"}});                                 // index past the table
    put(f, 2, {{"COM", "-1"}, {"Connect", "1"}});                                // negative index
    put(f, 3, {{"COM", "0"}, {"Connect", "3"}});                                 // unknown link kind
    // Negative link kinds are rejected, as well as unknown ones.
    put(f, 4, {{"COM", "0"}, {"Connect", "-2"}});
    put(f, 5, {{"COM", "0"}, {"Connect", "1"}, {"DriverID", "256"}});            // id past a byte
    // NodeID -1 does not fit a byte, so the section is dropped.
    put(f, 6, {{"COM", "0"}, {"Connect", "1"}, {"NodeID", "-1"}});
    // section 7 is missing altogether
    put(f, 8, {{"COM", "junk"}, {"Connect", "1"}, {"DriverID", "12abc"}});       // junk reads as 0, digits up to junk
    auto loaded = load(f, kTable);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].com, 7);
    EXPECT_EQ(loaded[0].address, 0xC0A8000Au);
    EXPECT_EQ(loaded[1].com, 3);
    EXPECT_EQ(loaded[1].panel_text, "USB");
}

TEST(RelaySettingsFile, GarbageNumbersAndLongNames)
{
    MemoryProfile f;
    // PortNo past the 16-bit range and a negative SerchType both fall back to the defaults 8000
    // and 0.
    f.set("Option", "PortNo", "70000");
    f.set("Option", "SerchType", "-1");
    f.set("Config", "Count", "2147483647");
    put(f, 0, {{"COM", "0"}, {"Connect", "2"}, {"DriverName", std::string(1000, 'd')}, {"NodeName", "n"}});
    RelayOptions o;
    auto loaded = load(f, kTable, &o);
    EXPECT_EQ(o.port_no, 8000);
    EXPECT_EQ(o.search_type, 0);
    ASSERT_EQ(loaded.size(), 1u);
    // Names are cut to 259 characters.
    EXPECT_EQ(loaded[0].driver_name.size(), 259u);
    // A Count of INT_MAX must not make the load read every section. The read log stays small.
    EXPECT_LT(f.reads.size(), 5000u) << "a huge count is not walked";
}

TEST(RelaySettingsFile, EmptyTableNeitherReadsNorSavesCount)
{
    MemoryProfile f;
    f.set("Config", "Count", "1");
    put(f, 0, {{"COM", "0"}});
    const ComPairTable empty;
    EXPECT_TRUE(load(f, empty).empty());
    // With no table entries the load reads nothing at all, not even Count.
    EXPECT_EQ(std::count(f.reads.begin(), f.reads.end(), "Config/Count"), 0);

    SettingsList list;
    list.append(setting(3, LinkKind::Usb, 0, 1, 1, "d", "n"));
    ASSERT_TRUE(save_settings(f, false, {}, empty, list));
    // No setting can be mapped to an index, so Count is 0. Init is 0 because false was passed.
    EXPECT_EQ(*f.get("Config", "Count"), "0");
    EXPECT_EQ(*f.get("Config", "Init"), "0");
}

TEST(RelaySettingsFile, SaveLeavesSectionsPastTheCount)
{
    MemoryProfile f;
    // Four old sections exist. Saving two settings rewrites only sections 0 and 1.
    for (int n = 0; n < 4; ++n) put(f, n, {{"COM", "0"}, {"NodeName", "old" + std::to_string(n)}});
    SettingsList list;
    list.append(setting(5, LinkKind::Usb, 0, 1, 1, "d", "new0"));
    list.append(setting(9, LinkKind::Usb, 0, 1, 1, "d", "new1"));  // port no longer in the table
    ASSERT_TRUE(save_settings(f, true, {}, kTable, list));
    EXPECT_EQ(*f.get("Config", "Count"), "2");
    // COM 9 is not in the table, so it saves as 3, the table's size. The load rejects that as past
    // the table.
    EXPECT_EQ(*f.get("Config@1", "COM"), "3") << "a port missing from the table saves the table's count";
    EXPECT_EQ(*f.get("Config@1", "NodeName"), "new1");
    EXPECT_EQ(*f.get("Config@2", "NodeName"), "old2");
    EXPECT_EQ(*f.get("Config@3", "NodeName"), "old3");
    EXPECT_EQ(load(f, kTable).size(), 1u) << "the stale port is dropped on the next load";
}

TEST(RelaySettingsFile, LineBreaksInNamesDoNotStopTheSave)
{
    MemoryProfile f;
    SettingsList list;
    list.append(setting(3, LinkKind::Usb, 0, 1, 1, "two\r\nlines", "x\n[Config]"));
    list.append(setting(5, LinkKind::Usb, 0, 1, 2, "d", "n"));
    ASSERT_TRUE(save_settings(f, true, {}, kTable, list));
    // Each of \r and \n becomes a space, so "\r\n" becomes two spaces. A name can then never start
    // a new line or a new section.
    EXPECT_EQ(*f.get("Config@0", "DriverName"), "two  lines");
    EXPECT_EQ(*f.get("Config@0", "NodeName"), "x [Config]");
    EXPECT_EQ(*f.get("Config@1", "NodeName"), "n");
}

TEST(RelaySettingsFile, SaveStopsAtTheFirstFailedWrite)
{
    MemoryProfile f;
    f.writes_left = 5;  // Init, PortNo, SerchType, Count, Config@0/COM
    SettingsList list;
    list.append(setting(3, LinkKind::Usb, 0, 1, 1, "d", "n"));
    // The sixth write (Connect) fails, so the save returns false and writes nothing after it.
    EXPECT_FALSE(save_settings(f, true, {}, kTable, list));
    EXPECT_EQ(f.writes, 5);
    EXPECT_EQ(f.get("Config@0", "Connect"), nullptr);
    EXPECT_EQ(*f.get("Config@0", "COM"), "0");
}

// The real file through the platform's profile functions: junk around the sections
// is skipped, and a save keeps it.
TEST(RelaySettingsFile, JunkInTheRealFile)
{
    // The process id in the name keeps parallel test runs from sharing the file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("linkrelay-settings-" + std::to_string(::getpid()) + ".dat");
    std::string junk;
    // The fixed seed gives the same junk bytes on every run.
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; ++i) junk.push_back(static_cast<char>(rng() % 256));
    {
        std::ofstream out(path, std::ios::binary);
        // Junk surrounds the sections, Count is far too large, DriverName is 5000 characters, and
        // Config@1 has the unknown Connect value 7.
        out << junk << "\n[Config]\nCount=99999999999999\n[Config@0]\nCOM=2\nConnect=0\nIPAddress=-1\n"
            << "DriverName=" << std::string(5000, 'x') << "\n[Config@1]\nCOM=1\nConnect=7\n" << junk;
    }
    // ProfileFile reads and writes the real file through the platform's profile functions.
    ProfileFile file(path);
    auto loaded = load(file, kTable);
    ASSERT_EQ(loaded.size(), 1u) << "Config@1 has an unknown link kind";
    EXPECT_EQ(loaded[0].com, 7);
    // IPAddress -1 loads as 0xFFFFFFFF.
    EXPECT_EQ(loaded[0].address, 0xFFFFFFFFu);
    EXPECT_EQ(loaded[0].driver_name, std::string(259, 'x'));

    SettingsList list;
    list.append(loaded[0]);
    ASSERT_TRUE(save_settings(file, true, {}, kTable, list));
    std::ifstream in(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The junk before the first section is still there byte for byte after the save.
    EXPECT_EQ(after.substr(0, junk.size()), junk) << "bytes outside our keys stay";
    EXPECT_EQ(load(file, kTable).size(), 1u);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace linkrelay
