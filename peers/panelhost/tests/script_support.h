// Shared by the tests that run the module in the runtime stand-in: the Qt
// application, reference screenshots and the panelhost program on a script.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace scripts {

namespace fs = std::filesystem;

inline const fs::path kModuleTests = fs::path(VEXA_SOURCE_DIR) / "LadderTrans/Drivers/ZOR_ZEVO/tests";

inline QGuiApplication& App()
{
    static int argc = 1;
    static char name[] = "panelhost_tests";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: tearing Qt down during exit crashes in its font cache.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

// Exact comparison with the committed reference; VEXA_UPDATE_SCREENS=1 rewrites it.
inline void ExpectScreen(const QImage& shot, const std::string& name)
{
    const fs::path ref = kModuleTests / "screens" / (name + ".png");
    if (std::getenv("VEXA_UPDATE_SCREENS")) {
        fs::create_directories(ref.parent_path());
        ASSERT_TRUE(shot.save(QString::fromStdString(ref.string()), "PNG"));
    }
    QImage expected;
    ASSERT_TRUE(expected.load(QString::fromStdString(ref.string()))) << "missing reference " << ref;
    const QImage got = shot.convertToFormat(QImage::Format_RGB32);
    const QImage want = expected.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(got.size(), want.size()) << name;
    int differ = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            differ += got.pixel(x, y) != want.pixel(x, y);
    if (differ) {
        const fs::path out = fs::temp_directory_path() / (name + ".actual.png");
        got.save(QString::fromStdString(out.string()), "PNG");
        FAIL() << name << ": " << differ << " pixels differ from " << ref << "; got " << out;
    }
}

struct ScriptRun {
    std::string plc = "127.0.0.1:9";  // nothing listens there
    fs::path cf, usb;                  // default: the shots folder
    std::string extra;                 // further options
};

inline ScriptRun Options(std::string extra)
{
    ScriptRun run;
    run.extra = std::move(extra);
    return run;
}

// The panelhost program on the scripts beside the module's tests.
inline int RunScript(const std::string& script, const ScriptRun& run, const fs::path& shots, std::string& output)
{
    fs::create_directories(shots);
    const fs::path log = shots / "output.txt";
    const fs::path cf = run.cf.empty() ? shots : run.cf, usb = run.usb.empty() ? shots : run.usb;
    const std::string cmd = std::string(VEXA_BIN_DIR) + "/panelhost --module " VEXA_BIN_DIR "/ladder_mp.so --cf '" +
                            cf.string() + "' --usb '" + usb.string() + "' --plc " + run.plc + " --settings " +
                            (kModuleTests / "scripts" / "drivers.ini").string() + " --script " +
                            (kModuleTests / "scripts" / script).string() + " --shots " + shots.string() + " " +
                            run.extra + " >" + log.string() + " 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own folder for shots, storages and the program's output.
class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        shots = fs::temp_directory_path() /
                ("panelhost_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                 std::to_string(::getpid()));
        fs::remove_all(shots);
    }
    void TearDown() override { fs::remove_all(shots); }
    fs::path shots;
    std::string output;
};

}  // namespace scripts
