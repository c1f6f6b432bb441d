/*
 * Tests the registry API twice through one parameterised fixture, once on the in-memory backend
 * and once on the file backend, so both must agree on order, case rules, typing, deletion, name
 * checks and the text form. File-only tests then cover a malformed store, persistence between
 * handles and concurrent writers, and a last test covers strip_hive. Each test works in its own
 * temporary directory, removed afterwards.
 */
#include "vexa/registry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vexa::reg;

namespace {

// Reads the whole file as raw bytes so it can be compared exactly.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// mkdtemp creates a uniquely named directory. The destructor removes it and everything below it.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vexa-reg-XXXXXX";
        if (mkdtemp(tmpl)) path_ = tmpl;
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Both backends must behave alike: the fake stands in for the file in other tests.
class BackendTest : public ::testing::TestWithParam<bool> {
protected:
    // The file store and lock lie in subdirectories that do not exist yet. dir_ is declared before
    // reg_, so the registry is destroyed before its directory.
    void SetUp() override {
        reg_ = GetParam() ? open_file_registry(dir_.path() / "registry" / "HKLM.reg",
                                               dir_.path() / "run" / "registry.lock")
                          : make_memory_registry();
    }
    TempDir dir_;
    std::unique_ptr<Registry> reg_;
};

constexpr const char* kEnum = "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0503";

// Instances are created as "2", "10", "1" and must come back in that order, not sorted.
// Re-creating "10" in lower case succeeds and adds nothing.
TEST_P(BackendTest, KeysEnumerateInCreationOrderAndCompareWithoutCase) {
    Registry& r = *reg_;
    for (const char* inst : {"2", "10", "1"})
        ASSERT_EQ(r.create_key(std::string(kEnum) + "\\" + inst + "\\Device Parameters"), Status::ok);
    ASSERT_EQ(r.create_key("system\\currentcontrolset\\enum\\acpi\\pnp0503\\10"), Status::ok);  // exists

    std::vector<std::string> names;
    ASSERT_EQ(r.subkeys(kEnum, names), Status::ok);
    EXPECT_EQ(names, (std::vector<std::string>{"2", "10", "1"}));
    ASSERT_EQ(r.subkeys("SYSTEM\\CURRENTCONTROLSET", names), Status::ok);
    // A lookup in any case returns the name as first stored.
    EXPECT_EQ(names, (std::vector<std::string>{"Enum"}));  // the stored spelling
    EXPECT_TRUE(r.key_exists("system\\CurrentControlSet\\ENUM"));
    EXPECT_FALSE(r.key_exists("SYSTEM\\Nope"));
    EXPECT_EQ(r.subkeys("SYSTEM\\Nope", names), Status::not_found);
}

// Writing "portname" replaces the existing "PortName" value, keeping its stored name and position.
// The default value is listed as the empty name.
TEST_P(BackendTest, ValuesAreTypedAndReplacedInPlace) {
    Registry& r = *reg_;
    const std::string key = std::string(kEnum) + "\\1\\Device Parameters";
    ASSERT_EQ(r.set_string(key, "PortName", "COM5"), Status::ok);
    ASSERT_EQ(r.set_dword(key, "Count", 0xFFFFFFFFu), Status::ok);
    ASSERT_EQ(r.set_string(key, "", "default"), Status::ok);
    ASSERT_EQ(r.set_string(key, "portname", "COM7"), Status::ok);  // same value, any case

    std::string s;
    std::uint32_t d = 0;
    EXPECT_EQ(r.get_string(key, "PORTNAME", s), Status::ok);
    EXPECT_EQ(s, "COM7");
    EXPECT_EQ(r.get_dword(key, "count", d), Status::ok);
    EXPECT_EQ(d, 0xFFFFFFFFu);
    EXPECT_EQ(r.get_string(key, "", s), Status::ok);
    EXPECT_EQ(s, "default");
    // A value read as the other type gives wrong_type, not not_found.
    EXPECT_EQ(r.get_dword(key, "PortName", d), Status::wrong_type);
    EXPECT_EQ(r.get_string(key, "Count", s), Status::wrong_type);
    EXPECT_EQ(r.get_string(key, "TargetPortName", s), Status::not_found);
    EXPECT_EQ(r.get_string("SYSTEM\\Nope", "x", s), Status::not_found);

    std::vector<std::string> names;
    ASSERT_EQ(r.value_names(key, names), Status::ok);
    EXPECT_EQ(names, (std::vector<std::string>{"PortName", "Count", ""}));

    EXPECT_EQ(r.delete_value(key, "COUNT"), Status::ok);
    EXPECT_EQ(r.delete_value(key, "Count"), Status::not_found);
    EXPECT_EQ(r.get_dword(key, "Count", d), Status::not_found);
}

// Deleting a key removes its subtree. A key created again is placed after its older siblings.
TEST_P(BackendTest, DeleteTakesTheWholeSubtree) {
    Registry& r = *reg_;
    const std::string svc = "SYSTEM\\CurrentControlSet\\Services";
    ASSERT_EQ(r.set_string(svc + "\\vcpbus\\Enum", "0", "ROOT\\x"), Status::ok);
    ASSERT_EQ(r.set_string(svc + "\\vcpudrv", "ImagePath", "x"), Status::ok);
    ASSERT_EQ(r.delete_key(svc + "\\VCPBUS"), Status::ok);
    EXPECT_FALSE(r.key_exists(svc + "\\vcpbus\\Enum"));
    EXPECT_FALSE(r.key_exists(svc + "\\vcpbus"));
    EXPECT_TRUE(r.key_exists(svc + "\\vcpudrv"));
    EXPECT_EQ(r.delete_key(svc + "\\vcpbus"), Status::not_found);
    // A re-created key goes to the end of the order.
    ASSERT_EQ(r.create_key(svc + "\\vcpbus"), Status::ok);
    std::vector<std::string> names;
    ASSERT_EQ(r.subkeys(svc, names), Status::ok);
    EXPECT_EQ(names, (std::vector<std::string>{"vcpudrv", "vcpbus"}));
}

// Empty path components (a double, leading or trailing backslash) and newlines in key names, value
// names or data are refused, because the text form is line based. None of these failures creates
// key A.
TEST_P(BackendTest, RefusesWhatTheTextFormCannotHold) {
    Registry& r = *reg_;
    for (const char* bad : {"A\\\\B", "\\A", "A\\", "A\nB"}) EXPECT_EQ(r.create_key(bad), Status::bad_name) << bad;
    EXPECT_EQ(r.delete_key(""), Status::bad_name);
    EXPECT_EQ(r.set_string("A", "two\nlines", "x"), Status::bad_name);
    EXPECT_EQ(r.set_string("A", "x", "two\r\nlines"), Status::bad_name);
    EXPECT_FALSE(r.key_exists("A"));
}

// Parents created implicitly, such as SOFTWARE, appear as bare headers. Keys follow creation
// order, each before its children. Strings escape backslash and quote, a dword is eight lower-case
// hex digits, and the default value is written @.
TEST_P(BackendTest, ExportAndImportRoundTrip) {
    Registry& r = *reg_;
    ASSERT_EQ(r.set_string("SOFTWARE\\Vexa", "Path", "C:\\Program \"Files\""), Status::ok);
    ASSERT_EQ(r.set_dword("SOFTWARE\\Vexa\\Sub", "N", 10), Status::ok);
    ASSERT_EQ(r.create_key("SOFTWARE\\Empty"), Status::ok);
    ASSERT_EQ(r.set_string("HARDWARE", "", "d"), Status::ok);

    std::string text;
    ASSERT_EQ(r.export_text("", text), Status::ok);
    EXPECT_EQ(text,
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexa]\n"
              "\"Path\"=\"C:\\\\Program \\\"Files\\\"\"\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexa\\Sub]\n"
              "\"N\"=dword:0000000a\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Empty]\n\n"
              "[HKEY_LOCAL_MACHINE\\HARDWARE]\n"
              "@=\"d\"\n\n");

    std::string sub;
    ASSERT_EQ(r.export_text("software\\vexa", sub), Status::ok);
    // 38 is the length of the header "Windows Registry Editor Version 5.00\n\n" (36 + 2). A
    // subtree export starts at the key itself, with no ancestors and no siblings.
    EXPECT_EQ(sub.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexa]\n"), 38u);
    EXPECT_EQ(sub.find("Empty"), std::string::npos);
    EXPECT_EQ(r.export_text("SOFTWARE\\None", sub), Status::not_found);

    // A fresh store loaded from the export must export the same text again.
    auto other = make_memory_registry();
    ASSERT_EQ(other->import_text(text), Status::ok);
    std::string again;
    ASSERT_EQ(other->export_text("", again), Status::ok);
    EXPECT_EQ(again, text);
}

// Import takes a BOM, CRLF endings and a lower-case hive. [-key] drops a subtree and "y"=- drops a
// value. Hex values are kept as untyped text, with continuation lines joined and their blanks
// dropped.
TEST_P(BackendTest, ImportAppliesDeletesAndKeepsOtherTypes) {
    Registry& r = *reg_;
    ASSERT_EQ(r.set_string("A\\B", "x", "1"), Status::ok);
    ASSERT_EQ(r.set_string("A", "y", "2"), Status::ok);
    ASSERT_EQ(r.import_text("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
                            "[-HKEY_LOCAL_MACHINE\\A\\B]\r\n\r\n"
                            "[hkey_local_machine\\a]\r\n"
                            "\"y\"=-\r\n"
                            "\"Bin\"=hex:01,02,\\\r\n  03\r\n"
                            "\"Multi\"=hex(7):41,00,00,00\r\n"
                            "\"Tail\"=hex:04, \\\r\n\r\n"  // continued by an empty line: no blank kept
                            "\"Text\"=\"=hex\\\\\"\r\n"  // a string ending in '\' continues nothing
                            "\"After\"=dword:1\r\n"),
              Status::ok);
    EXPECT_FALSE(r.key_exists("A\\B"));
    Value v;
    EXPECT_EQ(r.get("A", "y", v), Status::not_found);
    ASSERT_EQ(r.get("A", "Bin", v), Status::ok);
    EXPECT_EQ(v.type, Type::other);
    EXPECT_EQ(v.text, "hex:01,02,03");
    ASSERT_EQ(r.get("A", "Tail", v), Status::ok);
    EXPECT_EQ(v.text, "hex:04,");
    std::string text;
    ASSERT_EQ(r.get_string("A", "Text", text), Status::ok);
    EXPECT_EQ(text, "=hex\\");
    std::uint32_t d = 0;
    EXPECT_EQ(r.get_dword("A", "After", d), Status::ok);
    EXPECT_EQ(d, 1u);
    ASSERT_EQ(r.export_text("A", text), Status::ok);
    EXPECT_NE(text.find("\"Multi\"=hex(7):41,00,00,00\n"), std::string::npos);
}

TEST_P(BackendTest, BadImportChangesNothing) {
    Registry& r = *reg_;
    ASSERT_EQ(r.set_string("A", "x", "1"), Status::ok);
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 0: empty"},
        {"REGEDIT5\n[HKEY_LOCAL_MACHINE\\A]\n", "line 1: expected"},
        {"Windows Registry Editor Version 5.00\n[-HKEY_LOCAL_MACHINE\\A]\n[HKEY_CURRENT_USER\\X]\n",
         "line 3: only HKEY_LOCAL_MACHINE"},
        {"Windows Registry Editor Version 5.00\n\"x\"=\"1\"\n", "line 2: value outside a key"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"open\n", "line 3: bad string"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:123456789\n",
         "line 3: bad dword"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", "line 2: empty key name"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(r.import_text(c.text, &error), Status::malformed) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    std::string s;
    EXPECT_EQ(r.get_string("A", "x", s), Status::ok);
}

INSTANTIATE_TEST_SUITE_P(Registry, BackendTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "File" : "Memory"; });

TEST(FileRegistry, MalformedStoreIsReportedAndLeftAlone) {
    TempDir dir;
    const fs::path store = dir.path() / "HKLM.reg";
    const std::string broken =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\ngarbage\n";
    std::ofstream(store, std::ios::binary) << broken;
    auto r = open_file_registry(store, dir.path() / "registry.lock");

    std::string s;
    EXPECT_EQ(r->get_string("A", "x", s), Status::malformed);
    EXPECT_NE(r->error_detail().find("line 5"), std::string::npos) << r->error_detail();
    EXPECT_FALSE(r->key_exists("A"));
    EXPECT_EQ(r->set_string("A", "y", "2"), Status::malformed);
    EXPECT_EQ(r->delete_key("A"), Status::malformed);
    EXPECT_EQ(slurp(store), broken);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);  // the store and the lock, no leftovers
}

// Reading a missing store yields an empty root and creates no file. The store's directories appear
// on the first write. a sees b's delete afterwards, so a handle does not keep a stale copy.
TEST(FileRegistry, StartsEmptyAndPersistsAcrossHandles) {
    TempDir dir;
    const fs::path store = dir.path() / "registry" / "HKLM.reg";
    const fs::path lock = dir.path() / "run" / "registry.lock";
    auto a = open_file_registry(store, lock);
    std::vector<std::string> names;
    EXPECT_EQ(a->subkeys("", names), Status::ok);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(fs::exists(store));  // reading creates nothing

    ASSERT_EQ(a->set_dword("K", "v", 3), Status::ok);
    auto b = open_file_registry(store, lock);
    std::uint32_t d = 0;
    EXPECT_EQ(b->get_dword("K", "v", d), Status::ok);
    EXPECT_EQ(d, 3u);
    ASSERT_EQ(b->delete_value("K", "v"), Status::ok);
    EXPECT_EQ(a->get_dword("K", "v", d), Status::not_found);
    // Only the store and the lock remain: no temporary files left behind.
    std::size_t files = 0;
    // The count is recursive because the store and the lock lie in separate subdirectories.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
}

// Three threads write 20 distinct names each through their own handles. All 60 survive only if the
// lock serialises each read, change and write.
TEST(FileRegistry, ConcurrentWritersLoseNoUpdate) {
    TempDir dir;
    const fs::path store = dir.path() / "HKLM.reg";
    const fs::path lock = dir.path() / "registry.lock";
    constexpr int kWriters = 3, kEach = 20;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            auto r = open_file_registry(store, lock);  // one handle per thread, as a tool has
            for (int i = 0; i < kEach; ++i)
                ASSERT_EQ(r->set_dword("Shared", "w" + std::to_string(w) + "_" + std::to_string(i),
                                       static_cast<std::uint32_t>(i)), Status::ok);
        });
    }
    for (auto& t : writers) t.join();
    auto r = open_file_registry(store, lock);
    std::vector<std::string> names;
    ASSERT_EQ(r->value_names("Shared", names), Status::ok);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kWriters * kEach));
}

// The prefix matches in any case, but only when followed by a backslash or by the end, so
// "HKLMX\A" is left as it is.
TEST(RegistryNames, HivePrefixIsOptional) {
    EXPECT_EQ(strip_hive("HKEY_LOCAL_MACHINE\\SYSTEM\\X"), "SYSTEM\\X");
    EXPECT_EQ(strip_hive("hklm\\SYSTEM"), "SYSTEM");
    EXPECT_EQ(strip_hive("HKLM"), "");
    EXPECT_EQ(strip_hive("HKLMX\\A"), "HKLMX\\A");
    EXPECT_EQ(strip_hive("SYSTEM"), "SYSTEM");
}

}  // namespace
