/*
 * Drives the Qt main window over fakes, offscreen. Window builds a MainDialog on a fake registry
 * with three port pairs and an in-memory profile with two settings, backed by the idle service or
 * a given one, and attaches it to the window and the view. Each test calls initialise and then
 * shows, clicks, or runs the view's event loop. AcceptingService completes every request at once
 * and serves counters by COM number for the live columns. Pictures are grabbed and given a drawn
 * title bar, and they are kept only when LINKRELAY_SHOTS is set.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>
#include <QLabel>
#include <filesystem>
#include <map>
#include <sstream>

#include "fakes.hpp"
#include "qt_live_status.hpp"
#include "qt_main_window.hpp"
#include "qt_test_app.hpp"
#include "vexa/format.hpp"

namespace linkrelay::app {
namespace {

struct NoRestart final : Rebooter {
    void reboot() override {}
};

// Accepts every request at once, handing the completion back through the queue.
class AcceptingService final : public RelayService {
public:
    // configure must come before queue, because queue completes through the stored sink, which is
    // null until then.
    void configure(CompletionSink& owner, const uint16_t&, const ComPairTable&) override { sink_ = &owner; }
    void start(EventPump&) override {}
    void stop(EventPump&) override {}
    uint16_t queue(EngineRequest& r) override
    {
        *r.result = RESULT_OK;
        sink_->complete(&r);
        return RESULT_OK;
    }
    void cancel(uint8_t, uint16_t) override {}
    RelayCounts counts(uint8_t, uint8_t com) const override
    {
        const auto it = counters.find(com);
        return it != counters.end() ? it->second : RelayCounts{};
    }
    std::map<uint8_t, RelayCounts> counters;  // by COM; none: offline

private:
    CompletionSink* sink_ = nullptr;
};

// A window over fakes: three port pairs, two settings in the file.
struct Window {
    // Without engines, the idle service backs the dialog. answers goes to ConsoleUi, and box_log
    // records what it shows. The registry gets the pairs COM3/COM4, COM5/COM6 and COM7/COM8, user
    // side first. The profile is filled before the dialog exists, and initialise is left to each
    // test.
    explicit Window(vexa::Language lang, std::string answers = {}, RelayService* engines = nullptr)
        : texts(lang), boxes(answers, box_log), view(window, boxes)
    {
        RelayService& service = engines != nullptr ? *engines : idle;
        for (int i = 0; i < 3; ++i) {
            reg.add_user("U" + std::to_string(i), vexa::format("COM%d", 3 + 2 * i), vexa::format("COM%d", 4 + 2 * i));
            reg.add_panel("P" + std::to_string(i), vexa::format("COM%d", 4 + 2 * i), vexa::format("COM%d", 3 + 2 * i));
        }
        file.set("Config", "Init", "1");
        file.set("Config", "Count", "2");
        const char* rows[2][6] = {{"1", "0", "-1062731766", "MEMOBUS", "PLC-1", "2"},
                                  {"0", "1", "0", "Serial", "Press line", "3"}};
        for (int n = 0; n < 2; ++n) {
            const std::string sec = "Config@" + std::to_string(n);
            file.set(sec, "COM", rows[n][0]);
            file.set(sec, "Connect", rows[n][1]);
            file.set(sec, "IPAddress", rows[n][2]);
            file.set(sec, "DriverName", rows[n][3]);
            file.set(sec, "NodeName", rows[n][4]);
            file.set(sec, "NodeID", rows[n][5]);
        }
        dlg = std::make_unique<MainDialog>(
            MainDialogDeps{view, service, reg, file, texts, vexa::SystemClock::instance(), restart, nullptr});
        window.attach(dlg.get());
        view.attach(dlg.get());
    }
    // shutdown runs in the body, before any member is destroyed, while the view, service and
    // profile still exist.
    ~Window() { dlg->shutdown(); }

    QApplication& app = qt_app();  // before any widget
    Texts texts;
    MainWindow window{texts};
    std::ostringstream box_log;
    // Declared after box_log because its constructor takes that stream.
    vexa::ui::ConsoleUi boxes;
    QtView view;
    IdleRelayService idle;
    test::FakeRegistry reg;
    test::MemoryProfile file;
    NoRestart restart;
    std::unique_ptr<MainDialog> dlg;
};

// A missing item reads as an empty string instead of dereferencing null.
QString cell(const QTableWidget* l, int r, int c) { return l->item(r, c) != nullptr ? l->item(r, c)->text() : QString(); }

QStringList menu_texts(const QMenu* m)
{
    QStringList out;
    // Separators become "-" so the expected lists can show them.
    for (const QAction* a : m->actions()) out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}

constexpr int kTitleBar = 24;

// A grab holds no window frame, so the title is drawn above the client area.
void draw_window(QPainter& p, Window& w, const QPixmap& client)
{
    p.fillRect(0, 0, client.width(), kTitleBar, QColor(0x2B, 0x4A, 0x7A));
    p.drawPixmap(4, 4, app_icon().pixmap(16, 16));
    p.setPen(Qt::white);
    p.drawText(QRect(26, 0, client.width() - 30, kTitleBar), Qt::AlignVCenter | Qt::AlignLeft,
               w.window.windowTitle());
    p.drawPixmap(0, kTitleBar, client);
}

// LINKRELAY_SHOTS=DIR keeps the picture (the committed ones come from a run under Xvfb).
void keep_shot(const QImage& img, const char* name)
{
    EXPECT_FALSE(img.isNull());
    const char* dir = std::getenv("LINKRELAY_SHOTS");
    if (dir == nullptr || *dir == '\0') return;
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(img.save(QString::fromStdString((std::filesystem::path(dir) / name).string())));
}

// The window with its four menus and the two popup menus beside it, for the record.
QImage composite(Window& w)
{
    // The menus are polished and sized but never shown, then grabbed, followed by the row and tray
    // popups. They are stacked 16 px right of the framed window with 8 px between them. For
    // example, menus 100 and 60 px high give stacked 176, and the image height is the larger of
    // that and client plus title bar.
    std::vector<QPixmap> parts;
    for (QAction* top : w.window.menu_bar()->actions()) {
        QMenu* m = top->menu();
        m->ensurePolished();
        m->adjustSize();
        parts.push_back(m->grab());
    }
    auto row = w.window.make_menu(w.dlg->row_menu());
    row->adjustSize();
    parts.push_back(row->grab());
    auto tray = w.window.make_menu(w.dlg->tray_menu());
    tray->adjustSize();
    parts.push_back(tray->grab());

    const QPixmap client = w.window.grab();
    const int bar = kTitleBar;
    int column = 0, stacked = 0;
    for (const QPixmap& p : parts) {
        column = std::max(column, p.width());
        stacked += p.height() + 8;
    }
    QImage img(client.width() + 16 + column, std::max(client.height() + bar, stacked), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    draw_window(p, w, client);
    int y = 0;
    for (const QPixmap& part : parts) {
        p.drawPixmap(client.width() + 16, y, part);
        y += part.height() + 8;
    }
    return img;
}

void save_shot(Window& w, const char* name) { keep_shot(composite(w), name); }

TEST(QtWindow, OpensWithTheListButtonsAndMenus)
{
    Window w(vexa::Language::English);
    ASSERT_TRUE(w.dlg->initialise());
    w.window.show();
    QApplication::processEvents();

    EXPECT_EQ(w.window.windowTitle(), "Zentor Pass-Through Configuration Tool");
    const QTableWidget* l = w.window.list();
    ASSERT_EQ(l->columnCount(), 4);
    EXPECT_EQ(l->horizontalHeaderItem(0)->text(), "COM No.");
    EXPECT_EQ(l->horizontalHeaderItem(1)->text(), "Vexa");
    EXPECT_EQ(l->horizontalHeaderItem(3)->text(), "Node");
    EXPECT_EQ(l->columnWidth(1), 110);
    EXPECT_TRUE(l->showGrid());
    EXPECT_EQ(l->selectionBehavior(), QAbstractItemView::SelectRows);
    ASSERT_EQ(l->rowCount(), 2);
    EXPECT_EQ(cell(l, 0, 0), "COM5");
    EXPECT_EQ(cell(l, 0, 1), "192.168.000.010");
    EXPECT_EQ(cell(l, 1, 1), "USB");
    EXPECT_EQ(cell(l, 1, 3), "Press line");
    // Row 0 starts unticked but checkable, and one row is selected from the start.
    EXPECT_EQ(l->item(0, 0)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(l->item(0, 0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(l->selectionModel()->selectedRows().size(), 1);

    EXPECT_EQ(w.window.button(ID_ADD)->text(), "Add(&A)");
    EXPECT_EQ(w.window.button(ID_CONFIG)->text(), "Config(&C)");
    EXPECT_EQ(w.window.button(ID_DELETE)->text(), "Delete(&D)");
    EXPECT_TRUE(w.window.button(ID_ADD)->isEnabled());
    EXPECT_TRUE(w.window.button(ID_DELETE)->isEnabled());

    const auto tops = w.window.menu_bar()->actions();
    ASSERT_EQ(tops.size(), 4);
    EXPECT_EQ(menu_texts(tops[0]->menu()), (QStringList{"Close(&C)", "Disconnect all Setting and Exit(&X)"}));
    EXPECT_EQ(menu_texts(tops[1]->menu()), (QStringList{"Connect all settings(&C)", "Disconnect all settings(&D)"}));
    EXPECT_EQ(menu_texts(tops[2]->menu()), (QStringList{"Option Setting(&S)"}));
    EXPECT_EQ(menu_texts(tops[3]->menu()), (QStringList{"About Pass-Through Configuration Tool(&A)..."}));
    auto row = w.window.make_menu(w.dlg->row_menu());
    EXPECT_EQ(menu_texts(row.get()), (QStringList{"Connect", "Disconnect", "-", "Add", "Config", "Delete"}));
    // Row 0 is offline, so its menu offers Connect but not Disconnect.
    EXPECT_TRUE(row->actions()[0]->isEnabled());
    EXPECT_FALSE(row->actions()[1]->isEnabled());

    save_shot(w, "linkrelay-en.png");
}

TEST(QtWindow, JapaneseTexts)
{
    Window w(vexa::Language::Japanese);
    ASSERT_TRUE(w.dlg->initialise());
    w.window.show();
    QApplication::processEvents();
    EXPECT_EQ(w.window.windowTitle(), QString::fromUtf8("Zentor パススルー機能設定ツール"));
    EXPECT_EQ(w.window.list()->horizontalHeaderItem(0)->text(), QString::fromUtf8("COMポート"));
    EXPECT_EQ(w.window.button(ID_CONFIG)->text(), QString::fromUtf8("変更(&C)"));
    auto tray = w.window.make_menu(w.dlg->tray_menu());
    EXPECT_EQ(menu_texts(tray.get()), (QStringList{QString::fromUtf8("設定ツールを起動"), "-", QString::fromUtf8("全て接続"),
                                                   QString::fromUtf8("全て切断"), "-", QString::fromUtf8("全て切断して終了")}));
    save_shot(w, "linkrelay-ja.png");
}

TEST(QtWindow, ClicksReachTheLogic)
{
    Window w(vexa::Language::English);
    ASSERT_TRUE(w.dlg->initialise());
    w.window.show();
    QApplication::processEvents();
    QTableWidget* l = w.window.list();

    // Ticking a row connects; without engines that fails, is reported and unticked.
    l->item(1, 0)->setCheckState(Qt::Checked);
    EXPECT_NE(w.box_log.str().find("Unknown error is occurred."), std::string::npos);
    EXPECT_NE(w.box_log.str().find("Port : COM3"), std::string::npos);
    EXPECT_EQ(l->item(1, 0)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(w.dlg->settings()[1].online);

    // Selecting nothing disables Config and Delete.
    l->clearSelection();
    QApplication::processEvents();
    EXPECT_FALSE(w.window.button(ID_CONFIG)->isEnabled());
    EXPECT_FALSE(w.window.button(ID_DELETE)->isEnabled());

    // Escape does nothing; closing with nothing online ends the dialog.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers synchronously, so ended() can be checked at once; 0 means the dialog has
    // not ended.
    QApplication::sendEvent(&w.window, &esc);
    EXPECT_EQ(w.view.ended(), 0);
    EXPECT_TRUE(w.window.isVisible());
    w.window.close();
    EXPECT_EQ(w.view.ended(), IDCANCEL);
    EXPECT_FALSE(w.window.isVisible());
}

TEST(QtWindow, HidesToTheTrayWhileOnlineAndExitsFromIt)
{
    AcceptingService engines;
    Window w(vexa::Language::English, "yes", &engines);
    ASSERT_TRUE(w.dlg->initialise());
    QTableWidget* l = w.window.list();
    bool hidden_while_running = false;
    // The steps run from zero-delay timers, so they happen inside view.run()'s event loop. Ticking
    // row 0 connects through AcceptingService, and close then hides the window to the tray instead
    // of ending. The second timer queues the exit command after that, and the "yes" answer
    // confirms its question. So run() returns IDOK with the tray hidden and the setting offline.
    QTimer::singleShot(0, &w.window, [&] {
        l->item(0, 0)->setCheckState(Qt::Checked);
        EXPECT_TRUE(w.dlg->settings()[0].online);
        w.window.close();
        hidden_while_running = !w.window.isVisible() && w.window.tray()->isVisible() && w.view.ended() == 0;
        QTimer::singleShot(0, &w.window, [&] { w.dlg->on_command(CMD_DISCONNECT_EXIT); });
    });
    EXPECT_EQ(w.view.run(), IDOK);
    EXPECT_TRUE(hidden_while_running) << "hiding to the tray keeps the program running";
    EXPECT_FALSE(w.window.tray()->isVisible());
    EXPECT_FALSE(w.dlg->settings()[0].online);
    EXPECT_NE(w.box_log.str().find("Disconnect all of the settings and exit"), std::string::npos);
}

// The window with the live columns, the first row's tooltip drawn over it.
void save_live_shot(Window& w, const QString& tooltip, const char* name)
{
    // The tooltip is drawn as a styled QLabel and painted below row 1 in the fifth column, mapped
    // to window coordinates. The image grows to fit it with an 8 px margin, plus the title bar on
    // top.
    QLabel tip(tooltip);
    tip.setStyleSheet("QLabel { background: #ffffdc; color: black; border: 1px solid #767676; padding: 3px; }");
    tip.adjustSize();
    const QPixmap client = w.window.grab();
    const QPixmap tip_image = tip.grab();
    const QTableWidget* l = w.window.list();
    const QPoint at = l->mapTo(&w.window, QPoint(l->columnViewportPosition(4) + 20,
                                                 l->rowViewportPosition(1) + l->rowHeight(1) + 30));
    QImage img(std::max(client.width(), at.x() + tip_image.width() + 8),
               std::max(client.height(), at.y() + tip_image.height() + 8) + kTitleBar, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    draw_window(p, w, client);
    p.drawPixmap(at.x(), kTitleBar + at.y(), tip_image);
    p.end();
    keep_shot(img, name);
}

TEST(QtWindow, LiveColumnsShowEachRelaysCounters)
{
    for (const auto lang : {vexa::Language::English, vexa::Language::Japanese}) {
        const bool en = lang == vexa::Language::English;
        AcceptingService engines;
        Window w(lang, {}, &engines);
        ASSERT_TRUE(w.dlg->initialise());
        // Only row 0 goes online. counters[5] serves it because its port is COM5, while row 1 has
        // no counters and reads Offline with 0 / 0.
        w.dlg->set_online(0, true, false);
        RelayCounts c;
        c.state = LinkState::online;
        c.bytes_to_panel = 5120;
        c.bytes_to_port = 4096;
        c.frames_to_panel = 12;
        c.frames_from_panel = 10;
        c.since_to_panel_ms = 300;
        c.since_to_port_ms = 250;
        c.since_poll_ms = 800;
        engines.counters[5] = c;
        LiveColumns live(w.window, *w.dlg, engines);
        w.window.resize(760, w.window.height());
        w.window.show();
        QApplication::processEvents();

        const QTableWidget* l = w.window.list();
        ASSERT_EQ(l->columnCount(), 6);
        EXPECT_EQ(l->horizontalHeaderItem(4)->text(), en ? QString("State") : QString::fromUtf8("状態"));
        EXPECT_EQ(cell(l, 0, 4), en ? QString("Online") : QString::fromUtf8("オンライン"));
        // The traffic cell is expected as bytes_to_panel / bytes_to_port.
        EXPECT_EQ(cell(l, 0, 5), "5120 / 4096");
        EXPECT_EQ(cell(l, 1, 4), en ? QString("Offline") : QString::fromUtf8("オフライン"));
        EXPECT_EQ(cell(l, 1, 5), "0 / 0");
        const QString tip = l->item(0, 1)->toolTip();
        EXPECT_TRUE(tip.contains(en ? QString("Frames sent: 12") : QString::fromUtf8("送信フレーム: 12"))) << tip.toStdString();
        // since_poll_ms 800 is expected in the tooltip as 0.8 s.
        EXPECT_TRUE(tip.contains("0.8 s"));
        // A second later the counters have moved, and so have the cells.
        engines.counters[5].bytes_to_panel = 6000;
        engines.counters[5].state = LinkState::linking;
        // refresh() reads the counts again, so the new bytes and the linking state reach the cells
        // only after it.
        live.refresh();
        EXPECT_EQ(cell(l, 0, 5), "6000 / 4096");
        EXPECT_EQ(cell(l, 0, 4), en ? QString("Linking") : QString::fromUtf8("再接続中"));
        // The state goes back to online before the picture is taken.
        engines.counters[5].state = LinkState::online;
        live.refresh();
        save_live_shot(w, l->item(0, 0)->toolTip(), en ? "live-status-en.png" : "live-status-ja.png");
    }
}

}  // namespace
}  // namespace linkrelay::app
