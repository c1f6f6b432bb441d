// The Add and Config windows offscreen, and their pictures in both languages
// (LINKRELAY_SHOTS=DIR keeps them; the committed ones come from a run under Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QEvent>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <sstream>

#include "fakes.hpp"
#include "panel_fakes.hpp"
#include "qt_main_window.hpp"
#include "qt_search_windows.hpp"
#include "vexa/format.hpp"

namespace linkrelay::app {
namespace {

// Sets the offscreen platform only when QT_QPA_PLATFORM is unset, so a run under Xvfb can choose
// its own. The one QApplication is made on the first call and never deleted. argc and argv are
// static because Qt requires them to stay valid for the application's whole lifetime.
QApplication& qt_app()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "linkrelay_qt_search_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Three panels feed the Config window's tree. The first is an Ethernet panel with two drivers:
// MEMOBUS with two nodes and Serial with one. The second is a USB panel with address 0 and one
// node. The third is an added Ethernet panel. The tests expect 0xC0A80A05 to read as
// 192.168.010.005.
PanelList SamplePanels()
{
    return {{LinkKind::EthernetFound,
             0xC0A80A05,
             {{1, "MEMOBUS", {{1, "PLC-1"}, {2, "PLC-2"}}}, {4, "Serial", {{1, "Press line"}}}}},
            {LinkKind::Usb, 0, {{7, "MEMOBUS", {{1, "Bench"}}}}},
            {LinkKind::EthernetAdded, 0xC0A80A20, {{2, "Modbus", {{3, "Furnace"}}}}}};
}

// A window's picture with a drawn title bar (a grab holds no frame).
QImage framed(QWidget& w)
{
    w.adjustSize();
    const QPixmap client = w.grab();
    // The picture gets a 24 px strip above the grab. The 16 px icon sits at (4, 4) and the title
    // starts at x = 26, so a 300 px wide client gives a 300 x (h + 24) image with 270 px left for
    // the title.
    const int bar = 24;
    QImage img(client.width(), client.height() + bar, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(0, 0, client.width(), bar, QColor(0x2B, 0x4A, 0x7A));
    p.drawPixmap(4, 4, app_icon().pixmap(16, 16));
    p.setPen(Qt::white);
    p.drawText(QRect(26, 0, client.width() - 30, bar), Qt::AlignVCenter | Qt::AlignLeft, w.windowTitle());
    p.drawPixmap(0, bar, client);
    return img;
}

void save_shot(QWidget& w, const std::string& name)
{
    const QImage img = framed(w);
    EXPECT_FALSE(img.isNull());
    // The picture is always made and checked, but it is written only when LINKRELAY_SHOTS names a
    // non-empty directory, which is created on demand.
    const char* dir = std::getenv("LINKRELAY_SHOTS");
    if (dir == nullptr || *dir == '\0') return;
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(img.save(QString::fromStdString((std::filesystem::path(dir) / name).string())));
}

const char* suffix(vexa::Language lang) { return lang == vexa::Language::Japanese ? "ja" : "en"; }

// Builds a Config window over a ConfigDialog titled with the Add caption, with free ports 7, 3 and
// 5 and SamplePanels. It then shows the window and drains the event queue so the tests see it
// populated. Members initialise in declaration order, so app makes the QApplication before window
// builds any widget. logic is built in the body after window exists, so it can take window by
// reference.
struct ConfigFixture {
    explicit ConfigFixture(vexa::Language lang) : texts(lang), window(nullptr, texts)
    {
        // boxes goes in through std::ref so the test can set its answers and read what was shown
        // after construction. The three callbacks return only an empty PanelList or an empty
        // optional.
        logic = std::make_unique<ConfigDialog>(ConfigDialogDeps{
            window, texts, std::ref(boxes), [] { return std::optional<PanelList>(PanelList{}); },
            [](uint32_t) { return std::optional<PanelList>(PanelList{}); }, [] { return std::optional<uint32_t>(); }});
        logic->set_title(caption_without_mnemonic(texts.get(TXT_BUTTON_ADD)));
        logic->set_free_ports({7, 3, 5});
        logic->append_panels(SamplePanels());
        window.open_with(*logic);
        window.show();
        QApplication::processEvents();
    }
    QApplication& app = qt_app();
    Texts texts;
    test::ScriptedBoxes boxes;
    QtConfigWindow window;
    std::unique_ptr<ConfigDialog> logic;
};

TEST(QtConfigWindow, ShowsPortsAndTreeAndForwardsClicks)
{
    ConfigFixture f(vexa::Language::English);
    QtConfigWindow& w = f.window;
    EXPECT_EQ(w.windowTitle(), "Add");
    // The ports are expected in ascending order whatever order set_free_ports got: 7, 3, 5 lists
    // as COM3, COM5, COM7, with the first one selected.
    ASSERT_EQ(w.ports()->count(), 3);
    EXPECT_EQ(w.ports()->itemText(0), "COM3");
    EXPECT_EQ(w.ports()->currentIndex(), 0);
    QTreeWidget* t = w.tree();
    ASSERT_EQ(t->topLevelItemCount(), 3);
    EXPECT_EQ(t->topLevelItem(0)->text(0), "192.168.010.005");
    EXPECT_EQ(t->topLevelItem(1)->text(0), "USB");
    // Only the added panel's label carries the "- Added" suffix, and it is expected to have an
    // icon.
    EXPECT_EQ(t->topLevelItem(2)->text(0), "192.168.010.032 - Added");
    EXPECT_FALSE(t->topLevelItem(2)->icon(0).isNull());
    // The window opens with the first panel and its first driver expanded and the first node,
    // PLC-1, selected. OK is therefore enabled and Delete is not.
    EXPECT_TRUE(t->topLevelItem(0)->isExpanded());
    EXPECT_TRUE(t->topLevelItem(0)->child(0)->isExpanded());
    ASSERT_EQ(t->selectedItems().size(), 1);
    EXPECT_EQ(t->selectedItems()[0]->text(0), "PLC-1");
    EXPECT_TRUE(w.button(IDOK)->isEnabled());
    EXPECT_FALSE(w.button(ID_CFG_DELETE)->isEnabled());
    EXPECT_EQ(w.button(ID_CFG_FIND)->text(), "Find Vexa(&F)");

    // A click on a driver disables OK; a panel before the added one enables Delete.
    t->setCurrentItem(t->topLevelItem(0)->child(1));
    EXPECT_FALSE(w.button(IDOK)->isEnabled());
    t->setCurrentItem(t->topLevelItem(1));
    EXPECT_TRUE(w.button(ID_CFG_DELETE)->isEnabled());
    // ScriptedBoxes answers the confirmation with IDYES. The text shown names the added panel's
    // address, and the tree loses one top-level item.
    f.boxes.answers = {IDYES};
    w.button(ID_CFG_DELETE)->click();
    EXPECT_EQ(t->topLevelItemCount(), 2);
    EXPECT_EQ(f.boxes.shown.back().first, "192.168.010.032:Information is deleted. Continue?");

    // OK on a node closes with the setting.
    w.ports()->setCurrentIndex(2);
    t->setCurrentItem(t->topLevelItem(0)->child(1)->child(0));
    w.button(IDOK)->click();
    EXPECT_EQ(w.result(), IDOK);
    ASSERT_TRUE(f.logic->result());
    EXPECT_EQ(f.logic->result()->com, 7);
    EXPECT_EQ(f.logic->result()->node_name, "Press line");
}

TEST(QtConfigWindow, PicturesInBothLanguages)
{
    for (vexa::Language lang : {vexa::Language::English, vexa::Language::Japanese}) {
        // Each language gets a fresh fixture with every branch expanded before its picture. A
        // separate Japanese fixture then checks the translated Find caption and Added suffix.
        ConfigFixture f(lang);
        f.window.tree()->expandAll();
        save_shot(f.window, std::string("config-") + suffix(lang) + ".png");
    }
    ConfigFixture ja(vexa::Language::Japanese);
    EXPECT_EQ(ja.window.button(ID_CFG_FIND)->text(), QString::fromUtf8("再検索(&F)"));
    EXPECT_EQ(ja.window.tree()->topLevelItem(2)->text(0), QString::fromUtf8("192.168.010.032 - 追加"));
}

TEST(QtAddPanelWindow, PresetsCheckAndPictures)
{
    // Only the call matters, because it makes the QApplication before any widget; the cast
    // silences the unused-variable warning.
    QApplication& app = qt_app();
    static_cast<void>(app);
    for (vexa::Language lang : {vexa::Language::English, vexa::Language::Japanese}) {
        Texts texts(lang);
        test::ScriptedBoxes boxes;
        QtAddPanelWindow w(nullptr, texts);
        AddPanelDialog logic(w, texts, std::ref(boxes), 0xC0A80A05);
        w.open_with(logic);
        w.show();
        QApplication::processEvents();
        // For 0xC0A80A05 the form is expected to open with 192 in the first field and 6 in the
        // last, one above the given address's final 5.
        EXPECT_EQ(w.field(0)->text(), "192");
        EXPECT_EQ(w.field(3)->text(), "6");
        save_shot(w, std::string("add-panel-") + suffix(lang) + ".png");

        // With every field cleared, OK shows IDS_BAD_ADDRESS. Then only fields 0 and 3 are filled,
        // and the expected 0x0A000007 shows the two empty middle fields taken as 0.
        for (int i = 0; i < 4; ++i) w.field(i)->clear();
        logic.on_ok();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].first, texts.get(IDS_BAD_ADDRESS));
        w.field(0)->setText("10");
        w.field(3)->setText("7");
        EXPECT_EQ(w.filled_fields(), 2);
        logic.on_ok();
        EXPECT_EQ(w.result(), IDOK);
        EXPECT_EQ(logic.result(), 0x0A000007u);
    }
}

TEST(QtProgressWindow, CancelSaysAbortingAndPictures)
{
    QApplication& app = qt_app();
    static_cast<void>(app);
    for (vexa::Language lang : {vexa::Language::English, vexa::Language::Japanese}) {
        Texts texts(lang);
        QtProgressWindow view(nullptr);
        ProgressDialog progress(view, texts);
        // A progress of 9 steps advanced by 4 leaves the bar at 4 and the label on IDS_FINDING.
        progress.create(texts.get(IDS_FINDING), 9);
        progress.advance(4);
        ASSERT_NE(view.window(), nullptr);
        EXPECT_EQ(view.bar()->value(), 4);
        EXPECT_EQ(view.label()->text().toStdString(), texts.get(IDS_FINDING));
        save_shot(*view.window(), std::string("progress-") + suffix(lang) + ".png");
        // Cancel only marks the progress cancelled and swaps the label to IDS_ABORTING. The window
        // stays up until destroy(), after which view.window() is null.
        view.cancel_button()->click();
        EXPECT_TRUE(progress.cancelled());
        EXPECT_EQ(view.label()->text().toStdString(), texts.get(IDS_ABORTING));
        EXPECT_TRUE(view.window()->isVisible());  // until the search ends it
        progress.destroy();
        EXPECT_EQ(view.window(), nullptr);
    }
}

// The main window's Add and Config buttons: the search's progress window, then
// the configuration window; what is picked there becomes the row.
TEST(QtMainWindowAddConfig, ButtonsOpenTheSearchAndTheConfigurationWindow)
{
    QApplication& app = qt_app();
    static_cast<void>(app);
    const Texts texts(vexa::Language::English);
    // Two port pairs in the registry, an empty profile, and a fake search that finds one Ethernet
    // panel whose MEMOBUS driver has nodes PLC-1 and PLC-2.
    test::FakeRegistry reg;
    for (int i = 0; i < 2; ++i) {
        reg.add_user("U" + std::to_string(i), vexa::format("COM%d", 3 + 2 * i), vexa::format("COM%d", 4 + 2 * i));
        reg.add_panel("P" + std::to_string(i), vexa::format("COM%d", 4 + 2 * i), vexa::format("COM%d", 3 + 2 * i));
    }
    test::MemoryProfile file;
    test::FakePanels panels;
    panels.found = {0xC0A80A05};
    panels.add(LinkKind::EthernetFound, 0xC0A80A05, {{1, "MEMOBUS", {{2, "PLC-1"}, {3, "PLC-2"}}}});
    test::PanelService service(panels);
    std::ostringstream log;
    vexa::ui::ConsoleUi boxes("", log);
    MainWindow window(texts);
    QtView view(window, boxes);
    QtDialogFactory dialogs(&window, texts);
    ConfigEditor editor(dialogs, texts);
    struct NoRestart final : Rebooter {
        void reboot() override {}
    } restart;
    // Passing &editor lets Add and Config reach the Qt windows made by dialogs. window, view and
    // editor are all attached to dlg before initialise.
    MainDialog dlg({view, service, reg, file, texts, vexa::SystemClock::instance(), restart, &editor});
    window.attach(&dlg);
    view.attach(&dlg);
    editor.attach(&dlg);
    ASSERT_TRUE(dlg.initialise());
    window.show();

    // Whatever the user does once a window is up, checked every 10 ms.
    std::vector<QString> titles;
    // The progress window may be up for less than a timer tick: watch it being shown.
    struct ShowSpy final : QObject {
        bool seen = false;
        // Returns false so every event still reaches its widget. It only notes a Show of a
        // top-level window titled Finding Vexa.
        bool eventFilter(QObject* o, QEvent* e) override
        {
            auto* w = qobject_cast<QWidget*>(o);
            if (e->type() == QEvent::Show && w && w->isWindow() && w->windowTitle() == "Finding Vexa") seen = true;
            return false;
        }
    } progress;
    qApp->installEventFilter(&progress);
    // in_config is assigned later and captured by reference, so each click below can give the
    // timer a different user.
    std::function<void(QtConfigWindow&)> in_config;
    QTimer user;
    user.setInterval(10);
    // Each tick hands every visible Config window to in_config, which closes it at once. Each
    // window's title is therefore expected to be recorded only once, which the final check on
    // titles relies on.
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* config = dynamic_cast<QtConfigWindow*>(w)) {
                titles.push_back(config->windowTitle());
                in_config(*config);
            }
        }
    });
    user.start();

    in_config = [](QtConfigWindow& w) {
        QTreeWidget* t = w.tree();
        // child(0)->child(1) is the MEMOBUS driver's second node, PLC-2.
        t->setCurrentItem(t->topLevelItem(0)->child(0)->child(1));
        w.button(IDOK)->click();
    };
    // The checks right after click() expect the row to be there already. So the search, the
    // progress window and the Config window, with the timer acting in it, all run before click()
    // returns.
    window.button(ID_ADD)->click();
    ASSERT_EQ(window.list()->rowCount(), 1);
    EXPECT_EQ(window.list()->item(0, 1)->text(), "192.168.010.005");
    EXPECT_EQ(window.list()->item(0, 3)->text(), "PLC-2");
    EXPECT_TRUE(progress.seen);

    // Config opens on the row's node; Cancel keeps the row as it was.
    QString preselected;
    in_config = [&](QtConfigWindow& w) {
        const auto items = w.tree()->selectedItems();
        preselected = items.isEmpty() ? QString() : items.first()->text(0);
        w.button(IDCANCEL)->click();
    };
    window.list()->selectRow(0);
    window.button(ID_CONFIG)->click();
    EXPECT_EQ(preselected, "PLC-2");
    EXPECT_EQ(window.list()->item(0, 3)->text(), "PLC-2");
    EXPECT_EQ(titles, (std::vector<QString>{"Add", "Config"}));
    user.stop();
    qApp->removeEventFilter(&progress);
    dlg.shutdown();
}

}  // namespace
}  // namespace linkrelay::app
