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
#include <chrono>
#include <sstream>
#include <thread>

#include "app_env.hpp"
#include "qt_main_window.hpp"
#include "qt_test_app.hpp"
#include "read_file.hpp"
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

class QtRelay : public ::testing::Test {
protected:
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
    QApplication& app = qt_app();
    (void)app;
    AppEnv env;
    std::ostringstream box_log;
    vexa::ui::ConsoleUi boxes("yes", box_log);
    MainWindow window(env.texts);
    QtView view(window, boxes);
    DriverRestart restart(&view);
    MainDialog dlg({view, *env.service, env.ports, env.settings, env.texts, vexa::SystemClock::instance(), restart,
                    nullptr});
    window.attach(&dlg);
    view.attach(&dlg);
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

}  // namespace
}  // namespace linkrelay::app
