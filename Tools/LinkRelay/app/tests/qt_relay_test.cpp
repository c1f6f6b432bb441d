// The window relaying for real: the machine root run.sh sets up (two pairs, the ready-made
// settings), a panel stand-in on 127.0.0.2 whose nodes echo, and the relay engines. Ticking a
// row connects it; hiding the window to the tray keeps relaying. Runs in a private network
// namespace, where the stand-in may serve the panel's port 21.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_env.hpp"
#include "qt_main_window.hpp"
#include "qt_test_app.hpp"
#include "read_file.hpp"
#include "linkrelay/links/tcp_command_link.hpp"
#include "silent_port.hpp"
#include "vexa/format.hpp"
#include "vexa/process.hpp"

namespace linkrelay::app {
namespace {

namespace fs = std::filesystem;

// What an application gets back within `wait_ms` after writing `data` to the port.
std::string echo(const fs::path& port, const std::string& data, int wait_ms = 5000)
{
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "<cannot open " + port.string() + ">";
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(fd, TCSANOW, &t);
    std::string got;
    if (::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size())) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (got.size() < data.size() && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return got;
}

// The main window over the real engines, its message boxes answered from `answers`.
struct LiveWindow {
    explicit LiveWindow(const char* answers)
        : boxes(answers, box_log),
          view(window, boxes),
          restart(&view),
          dlg({view, *env.service, env.ports, env.settings, env.texts, vexa::SystemClock::instance(), restart,
               nullptr})
    {
        window.attach(&dlg);
        view.attach(&dlg);
    }

    QApplication& app = qt_app();
    AppEnv env;
    std::ostringstream box_log;
    vexa::ui::ConsoleUi boxes;
    MainWindow window{env.texts};
    QtView view;
    DriverRestart restart;
    MainDialog dlg;
};

class QtRelay : public ::testing::Test {
protected:
    // The ready-made settings unless a test writes its own first.
    virtual void write_settings() {}

    void SetUp() override
    {
        if (std::getenv("VEXA_NO_NETNS") != nullptr && ::geteuid() != 0)
            GTEST_SKIP() << "needs a private network namespace (unshare -rn) or root for the panel's port 21";
        root_ = fs::temp_directory_path() / vexa::format("linkrelay-qt-relay-%d", static_cast<int>(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::setenv("VEXA_ROOT", root_.c_str(), 1);
        ::setenv("LINKRELAY_SETTINGS", (root_ / "linkrelay.dat").c_str(), 1);
        ::setenv("VEXA_ANSWERS", "yes", 1);
        ::unsetenv("LANG");
        ::unsetenv("LC_ALL");
        write_settings();
        // run.sh's set-up of the machine root, without its build.
        const std::string setup = vexa::format("VEXA_PREBUILT='%s' '%s/run.sh' list >'%s' 2>&1", VEXA_BIN_DIR,
                                               VEXA_SOURCE_DIR, (root_ / "setup.out").c_str());
        ASSERT_EQ(std::system(setup.c_str()), 0) << read_file(root_ / "setup.out");
        ASSERT_TRUE(panel_.start({"/bin/sh", "-c",
                                  vexa::format("exec '%s/panelsim' --address 127.0.0.2 >'%s'", VEXA_BIN_DIR,
                                               (root_ / "panel.out").c_str())}));
        for (int i = 0; i < 500 && read_file(root_ / "panel.out").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(read_file(root_ / "panel.out").rfind("panelsim 127.0.0.2", 0), 0u);
    }
    void TearDown() override
    {
        if (root_.empty()) return;
        panel_.kill();
        panel_.wait();
        std::system(vexa::format("'%s/vcpbus' stop >/dev/null 2>&1", VEXA_BIN_DIR).c_str());
        fs::remove_all(root_);
    }

    fs::path port(const char* name) const { return root_ / "dev" / name; }

    fs::path root_;
    vexa::Process panel_;
};

TEST_F(QtRelay, TickingARowRelaysAndTheTrayKeepsIt)
{
    LiveWindow w("yes");
    MainWindow& window = w.window;
    QtView& view = w.view;
    MainDialog& dlg = w.dlg;
    std::ostringstream& box_log = w.box_log;
    ASSERT_TRUE(dlg.initialise()) << box_log.str();
    QTableWidget* list = window.list();
    ASSERT_EQ(list->rowCount(), 2);
    ASSERT_EQ(list->item(0, 0)->text(), "COM1");

    std::string ticked, while_hidden, other_row;
    bool hidden = false, tray = false;
    QTimer::singleShot(0, &window, [&] {
        list->item(0, 0)->setCheckState(Qt::Checked);  // the user ticks row 0
        ticked = echo(port("COM1"), std::string("tick\x00\xff", 6));
        other_row = echo(port("COM3"), "x", 300);
        window.close();  // online: hides to the tray
        hidden = !window.isVisible() && view.ended() == 0;
        tray = window.tray()->isVisible();
        QTimer::singleShot(50, &window, [&] {
            while_hidden = echo(port("COM1"), std::string(3000, 'h'));
            dlg.on_command(CMD_DISCONNECT_EXIT);  // the tray menu's last item, answered yes
        });
    });
    EXPECT_EQ(view.run(), IDOK);
    EXPECT_EQ(ticked, std::string("tick\x00\xff", 6)) << box_log.str();
    EXPECT_EQ(other_row, "") << "row 1 was not ticked, so nothing relays its port";
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(tray);
    EXPECT_EQ(while_hidden, std::string(3000, 'h'));
    EXPECT_FALSE(dlg.settings()[0].online);
    EXPECT_EQ(list->item(0, 0)->checkState(), Qt::Unchecked);
    dlg.shutdown();
    EXPECT_NE(read_file(root_ / "linkrelay.dat").find("NodeName=Node1"), std::string::npos);
}

// Row 0 to the live stand-in, row 1 to a switched-off panel on 127.0.0.3 whose port 21
// swallows every SYN.
class QtDeadPanel : public QtRelay {
protected:
    void write_settings() override
    {
        std::ofstream(root_ / "linkrelay.dat")
            << "[Config]\nInit=1\nCount=2\n[Option]\nPortNo=8000\nSerchType=0\n"
            << "[Config@0]\nCOM=0\nConnect=2\nIPAddress=2130706434\nDriverID=1\nNodeID=1\n"
            << "DriverName=PLC1\nNodeName=Node1\n"
            << "[Config@1]\nCOM=1\nConnect=2\nIPAddress=2130706435\nDriverID=1\nNodeID=2\n"
            << "DriverName=PLC1\nNodeName=Node2\n";
    }
};

TEST_F(QtDeadPanel, TickingItsRowFreezesNeitherTheOtherRowNorTheWindow)
{
    linkrelay::testing::SilentPort silent({0x7F000003u, 21});
    ASSERT_TRUE(silent.valid());
    // The dead row's "not connected" box, then the exit question.
    LiveWindow w("ok,yes");
    MainWindow& window = w.window;
    QtView& view = w.view;
    MainDialog& dlg = w.dlg;
    std::ostringstream& box_log = w.box_log;
    ASSERT_TRUE(dlg.initialise()) << box_log.str();
    QTableWidget* list = window.list();
    ASSERT_EQ(list->rowCount(), 2);

    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    // The window's own timer: the longest it went without firing while row 1 connected.
    long long longest_gap = 0;
    auto last_tick = Clock::now();
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longest_gap = std::max<long long>(longest_gap, ms(Clock::now() - last_tick));
        last_tick = Clock::now();
    });
    // Row 0's application meanwhile: echoes, the slowest one, and any that failed.
    std::atomic<bool> connecting{false};
    std::atomic<int> echoes{0}, wrong{0};
    std::atomic<long long> slowest{0};
    std::thread application;

    std::string first;
    long long ticked_ms = 0;
    QTimer::singleShot(0, &window, [&] {
        list->item(0, 0)->setCheckState(Qt::Checked);
        first = echo(port("COM1"), "row 0 first");
        connecting = true;
        application = std::thread([&] {
            for (int n = 0; connecting; ++n) {
                const std::string data = "echo " + std::to_string(n);
                const auto start = Clock::now();
                if (echo(port("COM1"), data, 5000) != data) ++wrong;
                slowest = std::max<long long>(slowest, ms(Clock::now() - start));
                ++echoes;
            }
        });
        last_tick = Clock::now();
        heartbeat.start(20);
        const auto start = Clock::now();
        list->item(1, 0)->setCheckState(Qt::Checked);  // the dead panel's row
        ticked_ms = ms(Clock::now() - start);
        heartbeat.stop();
        connecting = false;
        application.join();
        dlg.on_command(CMD_DISCONNECT_EXIT);
    });
    EXPECT_EQ(view.run(), IDOK);
    std::printf("[ dead row ] connect ended after %lld ms; window's longest gap %lld ms; %d echoes, slowest %lld ms\n",
                ticked_ms, longest_gap, echoes.load(), slowest.load());
    EXPECT_EQ(first, "row 0 first") << box_log.str();
    EXPECT_GE(ticked_ms, kConnectBoundMs - 10);  // it was pending all that time
    EXPECT_EQ(list->item(1, 0)->checkState(), Qt::Unchecked);  // not connected
    // Hang catchers: a held-up window or relay would stand still for the whole connect.
    EXPECT_LT(longest_gap, 1000);
    EXPECT_GE(echoes.load(), 5);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LT(slowest.load(), 1000);
    dlg.shutdown();
}

}  // namespace
}  // namespace linkrelay::app
