#include <gtest/gtest.h>

#include "cardstager/model.hpp"
#include "cardstager/model_linux.hpp"
#include "fixtures.hpp"

using namespace cardstager;
using namespace cstest;

TEST(Model, ProcessorSpeedFromName)
{
    // Each pair is a processor name and the megahertz expected from the number in front of the
    // last "Hz". Commas are ignored, a bare "Hz" counts like MHz, and kHz or a missing number
    // gives 0.
    const std::pair<const char*, uint64_t> cases[] = {
        {"Intel(R) Celeron(R) CPU @ 1.60GHz", 1600},
        {"VIA Eden Processor 600MHz", 600},
        {"Intel(R) Core(TM)2 Duo CPU E8400 @ 2.40GHz", 2400},
        {"Fast 2.40 GHz", 2400},
        {"1,000MHz", 1000},
        {"+1.5GHz", 1500},
        {"x1600Hz", 1600},
        {"800kHz", 0},
        {"no speed", 0},
        {"Hz only at the start", 0},
        {"GHz", 0},
        {"", 0},
        {"CPU 3GHz and 2.2GHz", 2200},  // the last "Hz" counts
        {"99999999999999999999999999GHz", 0},
    };
    for (const auto& [name, mhz] : cases) {
        // The overlong number is not compared exactly; only a positive result is needed, so
        // parsing must not trap on overflow.
        if (mhz == 0 && std::string_view(name).starts_with("999")) {
            EXPECT_GT(processor_mhz(name), 0u);  // huge, but no overflow trap
            continue;
        }
        EXPECT_EQ(processor_mhz(name), mhz) << name;
    }
}

TEST(Model, NameTableStopsAtPcAt)
{
    // Codes map to names up to the "PC/AT" entry; unknown codes and 0 give "PC/AT".
    EXPECT_EQ(model_name(0x10628400), "QM-9565E");
    EXPECT_EQ(model_name(0x20118400), "ZTR-6*55");
    EXPECT_EQ(model_name(0xF03F8400), "RKN-L6");
    // For the same code, the name used for comparison can differ from the displayed one.
    EXPECT_EQ(model_compare_name(0xF03F8400), "PC/AT");
    EXPECT_EQ(model_compare_name(0xF02F8400), "RKN-L6H");
    EXPECT_EQ(model_name(0x12345678), "PC/AT");
    EXPECT_EQ(model_name(0), "PC/AT");
}

TEST(Model, Identification)
{
    TempRoot root;
    LinuxFileOps files;
    FakeLibrary lib;
    FakeFan fan;
    FakeCpu cpu;
    ModelSources src{files, root / "IPCIDCODE.DAT", lib, fan, cpu};

    // A library that fails to open gives the unknown code before any identity text is asked.
    lib.ready = false;
    EXPECT_EQ(identify_model(src), kModelUnknown);
    lib.ready = true;
    lib.identity = "nobody";
    EXPECT_EQ(identify_model(src), kModelUnknown);
    // A non-matching identity is checked eight times in one call. Close runs once, only after the
    // open that succeeded.
    EXPECT_EQ(lib.asks, 8);
    EXPECT_EQ(lib.closes, 1);

    struct Case {
        const char* identity;
        std::optional<int32_t> fan;
        std::optional<std::string> cpu;
        uint32_t code;
    };
    // Some identities need a second source. One is settled by the fan: positive gives one code,
    // zero or negative another, and no reading gives unknown. Another is settled by processor
    // speed: 600MHz or an unparsable speed gives one code, 1.60GHz another, and a missing or
    // 512-character name gives unknown.
    const Case cases[] = {
        {"TORVELL QM-5400K", {}, {}, 0x10218400},
        {"TORVELL QM-718XE", 1, {}, 0x10828400},
        {"TORVELL QM-718XE", 0, {}, 0x10728400},
        {"TORVELL QM-718XE", -3, {}, 0x10728400},
        {"TORVELL QM-718XE", std::nullopt, {}, kModelUnknown},
        {"TORVELL QM-834XE", {}, "CPU @ 600MHz", 0x10228400},
        {"TORVELL QM-834XE", {}, "CPU @ 1.60GHz", 0x10128400},
        {"TORVELL QM-834XE", {}, "no speed", 0x10228400},
        {"TORVELL QM-834XE", {}, std::nullopt, kModelUnknown},
        {"TORVELL QM-834XE", {}, std::string(512, 'x'), kModelUnknown},
        {"TORVELLQM9526EK6", {}, {}, 0x10328400},
        {"VOLDA-RKN618346", {}, {}, 0xF02F8400},
    };
    for (const auto& c : cases) {
        lib.identity = c.identity;
        fan.value = c.fan;
        cpu.value = c.cpu;
        EXPECT_EQ(identify_model(src), c.code) << c.identity;
    }

    // The override file decides alone.
    const int asked = lib.opens;
    write_file(root / "IPCIDCODE.DAT", "10628400\r\nignored\r\n");
    EXPECT_EQ(identify_model(src), 0x10628400u);
    write_file(root / "IPCIDCODE.DAT", "f03f8400");
    EXPECT_EQ(identify_model(src), 0xF03F8400u);
    write_file(root / "IPCIDCODE.DAT", "12zz");
    EXPECT_EQ(identify_model(src), 0x12u);
    EXPECT_EQ(lib.opens, asked);
}

TEST(Model, StandInLibrariesAnswerFromTheMachineRoot)
{
    TempRoot root;
    const Path bin = VEXA_BIN_DIR;
    LoadedModelLibrary lib(model_library_path(bin));
    LoadedFanSensor fan(fan_library_path(bin));
    EXPECT_FALSE(lib.open());  // no identity file: not ready
    EXPECT_EQ(fan.read_fan(), std::nullopt);

    write_file(root / "boxmodel/identity", "TORVELL QM-718XE\n");
    write_file(root / "boxmodel/fan", "2\n");
    LinuxFileOps files;
    FakeCpu cpu;
    ModelSources src{files, root / "IPCIDCODE.DAT", lib, fan, cpu};
    EXPECT_EQ(identify_model(src), 0x10828400u);
    // The fan file is read again on every call, so the new value takes effect at once.
    write_file(root / "boxmodel/fan", "0");
    EXPECT_EQ(identify_model(src), 0x10728400u);

    // A library path that does not exist leaves that source without answers, and the result is
    // unknown.
    LoadedFanSensor missing(root / "no-such-library.so");
    ModelSources no_fan{files, root / "IPCIDCODE.DAT", lib, missing, cpu};
    EXPECT_EQ(identify_model(no_fan), kModelUnknown);
    LoadedModelLibrary no_lib(root / "no-such-library.so");
    ModelSources none{files, root / "IPCIDCODE.DAT", no_lib, fan, cpu};
    EXPECT_EQ(identify_model(none), kModelUnknown);
}
