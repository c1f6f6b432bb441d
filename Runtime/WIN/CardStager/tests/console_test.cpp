// The console front-end as a user runs it: a copy of the program in its own
// folder, so that its settings file lands there.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

#include "fixtures.hpp"
#include "vexa/named_mutex.hpp"

using namespace cstest;

namespace {

struct RunResult {
    int code = -1;
    std::string output;
};

RunResult run(const std::string& cmd)
{
    RunResult r;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) r.output += buf;
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

TEST(Console, CopyRunsTheSequenceAndKeepsTheSettings)
{
    TempRoot root;
    const Path prog = root / "prog";
    std::filesystem::create_directories(prog);
    std::filesystem::copy_file(Path(VEXA_BIN_DIR) / "cardstager", prog / "cardstager");
    const Path exe = prog / "cardstager";
    write_file(root / "rt/PanelRun.exe", "x");
    const auto archive = make_archive({{"screen.dat", "S"},
                                       {"COMSYS.CFG", config("[ComSystem]\r\nMaxDriverID=0\r\n")},
                                       {"SYSTEM.CFG", config("[Font]\r\nSelectedFontCount=0\r\n")}});
    write_file(root / "p.vzj", vexa::as_chars(archive));

    // No project yet: message 104, exit 1, and the settings written with their defaults.
    RunResult r = run("VEXA_UI=console LANG=C " + exe.string() + " copy");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("[CardStager] Select project."), std::string::npos) << r.output;
    EXPECT_NE(read_file(prog / "cardstager.ini").find("DELETE=1"), std::string::npos);

    r = run("VEXA_UI=console LANG=C " + exe.string() + " copy --project " + (root / "p.vzj").string() + " --runtime " +
            (root / "rt/PanelRun.exe").string());
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("[CardStager] Copying complete."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("cardstager: no runtime INI at " + (root / "rt/nand/PRJ001/USER/SCREEN/PanelRun.ini").string()),
              std::string::npos)
        << r.output;
    EXPECT_EQ(read_file(root / "rt/NAND/PRJ001/USER/SCREEN/screen.dat"), "S");

    // The paths were kept: a second run needs no options.
    r = run("VEXA_UI=console LANG=ja_JP.UTF-8 " + exe.string() + " copy");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("コピー完了しました。"), std::string::npos) << r.output;

    // A running runtime holds its window lock: nothing is copied.
    {
        vexa::NamedMutex window;
        ASSERT_EQ(window.create("window/WinVexa"), vexa::MutexStatus::created);
        r = run("VEXA_UI=console LANG=C " + exe.string() + " copy");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.output.find("[CardStager] Unable to copy as WinVexa is running."), std::string::npos) << r.output;
    }

    r = run(exe.string() + " copy --bogus");
    EXPECT_EQ(r.code, 2);
    r = run(exe.string() + " --help");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("cardstager copy [--project FILE] [--runtime FILE]"), std::string::npos);
}
