// Drives the vreg program the way scripts and other tools' tests do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// rc stays -1 when popen fails or the program does not exit normally.
struct Result {
    int rc = -1;
    std::string out;
    std::string err;
};

class VregTest : public ::testing::Test {
protected:
    // vreg finds its store under VEXA_ROOT, and the shell started by popen inherits the variable,
    // so each test gets a fresh, empty store.
    void SetUp() override {
        char tmpl[] = "/tmp/vexa-vreg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("VEXA_ROOT", root_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

    // `args` is shell text; the tests pass fixed, quoted arguments only.
    Result vreg(const std::string& args) {
        // popen only captures standard output, so standard error goes to a file in the test root
        // and is read back after pclose.
        const fs::path err = root_ / "stderr.txt";
        // VEXA_BIN_DIR has to be defined when this test is built.
        const std::string cmd = std::string(VEXA_BIN_DIR) + "/vreg " + args + " 2>" + err.string();
        Result r;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        const int status = pclose(p);
        // The exit status is decoded only for a normal exit; a signal also leaves -1.
        r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(err);
        r.err.assign(std::istreambuf_iterator<char>(in), {});
        return r;
    }

    fs::path root_;
};

TEST_F(VregTest, SetQueryDeleteExportImportRoundTrip) {
    // Single quotes keep the backslashes and the space literal for the shell.
    const std::string key = "'HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0503\\0\\Device Parameters'";
    EXPECT_EQ(vreg("set " + key + " PortName REG_SZ COM5").rc, 0);
    EXPECT_EQ(vreg("set " + key + " TargetPortName REG_SZ 'COM 6'").rc, 0);
    // Hex input 0x10 is stored as 16, as the decimal query below shows.
    EXPECT_EQ(vreg("set 'SYSTEM\\CurrentControlSet\\Services\\vcpbus' Start REG_DWORD 0x10").rc, 0);
    EXPECT_EQ(vreg("set 'SYSTEM\\CurrentControlSet\\Services\\vcpbus' Type REG_DWORD 4294967295").rc, 0);

    EXPECT_EQ(vreg("query " + key + " portname").out, "COM5\n");
    EXPECT_EQ(vreg("query 'HKLM\\system\\currentcontrolset\\services\\VCPBUS' start").out, "16\n");
    EXPECT_EQ(vreg("query 'SYSTEM\\CurrentControlSet\\Services\\vcpbus' Type").out, "4294967295\n");
    // Key 0 holds no values, so the listing is only its subkey's full path.
    const Result listing = vreg("query 'SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0503\\0'");
    EXPECT_EQ(listing.out, "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0503\\0\\Device Parameters\n");
    EXPECT_EQ(vreg("query " + key).out, "PortName\tREG_SZ\tCOM5\nTargetPortName\tREG_SZ\tCOM 6\n");

    const Result all = vreg("export");
    ASSERT_EQ(all.rc, 0);
    EXPECT_NE(all.out.find("\"Start\"=dword:00000010\n"), std::string::npos);
    {
        // The store file matches export output byte for byte, so the store itself is kept in the
        // export text form.
        std::ifstream store(root_ / "registry" / "HKLM.reg");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(store), {}), all.out);
    }
    std::ofstream(root_ / "saved.reg") << all.out;

    const Result sub = vreg("export 'SYSTEM\\CurrentControlSet\\Services'");
    EXPECT_EQ(sub.out,
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services]\n\n"
              "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\vcpbus]\n"
              "\"Start\"=dword:00000010\n\"Type\"=dword:ffffffff\n\n");

    EXPECT_EQ(vreg("delete " + key + " PortName").rc, 0);
    EXPECT_EQ(vreg("query " + key + " PortName").rc, 1);
    // Deleting SYSTEM removes everything that was set, leaving the header alone.
    EXPECT_EQ(vreg("delete SYSTEM").rc, 0);
    EXPECT_EQ(vreg("export").out, "Windows Registry Editor Version 5.00\n\n");

    EXPECT_EQ(vreg("import " + (root_ / "saved.reg").string()).rc, 0);
    EXPECT_EQ(vreg("export").out, all.out);
    EXPECT_EQ(vreg("import - < " + (root_ / "saved.reg").string()).rc, 0);
    EXPECT_EQ(vreg("export").out, all.out);
}

TEST_F(VregTest, ErrorsExitOneWithOneLine) {
    ASSERT_EQ(vreg("set A x REG_SZ 1").rc, 0);
    std::ofstream(root_ / "bad.reg") << "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\B]\nbroken\n";
    // Each case must exit 1 with exactly one stderr line starting "vreg: " and print nothing on
    // stdout. The cases cover missing, wrong-typed and out-of-range arguments, missing keys and
    // values, the root, and unreadable or broken imports.
    const char* bad[] = {
        "",
        "frobnicate",
        "query A missing",
        "query Nope",
        "set A x REG_BINARY 1",
        "set A x REG_DWORD -1",
        "set A x REG_DWORD 4294967296",
        "set A x REG_DWORD 12abc",
        "delete Nope",
        "delete A missing",
        "delete HKLM",
        "export Nope",
        "import /nonexistent.reg",
        "import bad.reg",
    };
    for (const char* args : bad) {
        std::string a = args;
        // bad.reg lives in the temporary root, so its full path is put in only when the case runs.
        if (a == "import bad.reg") a = "import " + (root_ / "bad.reg").string();
        const Result r = vreg(a);
        EXPECT_EQ(r.rc, 1) << a;
        EXPECT_EQ(r.err.rfind("vreg: ", 0), 0u) << a << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << a << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << a;
    }
    // None of the failed commands changed the value set at the start.
    EXPECT_EQ(vreg("query A x").out, "1\n");  // nothing above changed the store
    EXPECT_EQ(vreg("--help").rc, 0);
}

TEST_F(VregTest, MalformedStoreIsNamedNotEmptied) {
    fs::create_directories(root_ / "registry");
    std::ofstream(root_ / "registry" / "HKLM.reg") << "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\n";
    const Result r = vreg("set A y REG_SZ 2");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("malformed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
    EXPECT_EQ(vreg("export").rc, 1);
}

// Several processes writing at once: every write survives (lock, re-read, replace).
TEST_F(VregTest, ConcurrentWritersLoseNothing) {
    // Each background loop runs 25 separate vreg processes, and any failed set makes that loop
    // exit non-zero. The three waits pass that on, so system returns 0 only if all 75 sets
    // succeeded.
    const fs::path script = root_ / "race.sh";
    std::ofstream(script) << "race() { for i in $(seq 1 25); do \"$VREG\" set 'SOFTWARE\\Race' \"$1$i\" REG_DWORD $i || exit 1; done; }\n"
                             "race a & A=$!; race b & B=$!; race c & C=$!\n"
                             "wait $A && wait $B && wait $C\n";
    // VREG is passed to the script as an environment variable set for that command.
    const std::string cmd = "VREG=" + std::string(VEXA_BIN_DIR) + "/vreg bash " + script.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Result r = vreg("query 'SOFTWARE\\Race'");
    ASSERT_EQ(r.rc, 0);
    // Every one of the 75 name and value lines must be present in the listing.
    for (const char* w : {"a", "b", "c"})
        for (int i = 1; i <= 25; ++i)
            EXPECT_NE(r.out.find(std::string(w) + std::to_string(i) + "\tREG_DWORD\t" + std::to_string(i) + "\n"),
                      std::string::npos)
                << w << i;
}

}  // namespace
