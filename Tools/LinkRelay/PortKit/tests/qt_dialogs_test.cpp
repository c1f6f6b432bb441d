// The Qt dialogs over their logic, offscreen; PORTKIT_SHOTS=DIR keeps a
// picture of the three in each language (the committed ones come from Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "fakes.hpp"
#include "qt_dialogs.hpp"

namespace portkit::test {
namespace {

// Creates one QApplication for the whole test binary on first call, and returns that same one on
// later calls. The offscreen platform is forced only when QT_QPA_PLATFORM is unset or empty, so a
// run under Xvfb can choose its own. argc and argv are static because QApplication requires them
// to stay valid for its whole lifetime.
QApplication& qt_app()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "portkit_qt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Looks up a named child widget of type W. A missing one records a non-fatal failure that carries
// the name, and the function returns null.
template <typename W>
W* child(QWidget& w, const char* name)
{
    auto* c = w.findChild<W*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Presses `button` on the next message box that shows up; its text lands in `text`.
void answer_next_box(QMessageBox::StandardButton button, QString* text)
{
    // The timer has no parent and polls every 10 ms. The click that follows opens the box modally
    // and blocks the caller, so the timer's callback runs inside the box's own event loop. It
    // reads the text before clicking, because the click closes the box, and it stops and deletes
    // itself after the first visible box.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, button, text] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr || !box->isVisible()) continue;
            if (text != nullptr) *text = box->text();
            timer->stop();
            timer->deleteLater();
            box->button(button)->click();
            return;
        }
    });
    timer->start(10);
}

// Runs `f` once the event loop of a modal dialog turns.
void soon(std::function<void()> f) { QTimer::singleShot(0, std::move(f)); }

// The spin box starts at 1 in the range 1..4. Two steps up make it 3. Only the OK button ends with
// END_OK and count 3; Cancel and reject(), the Escape path, both end with END_CANCEL and count 0.
TEST(PortKitQt, CountDialogPicksWithTheArrowsOnly)
{
    qt_app();
    const Texts texts(vexa::Language::English);
    for (const char* press : {"ok", "cancel", "escape"}) {
        SCOPED_TRACE(press);
        QtComCountDialog view(texts, nullptr);
        ComCountDialog dlg(view, texts);
        // Queued before run() so the checks execute once the modal loop starts. The references
        // stay valid because view and dlg outlive run().
        soon([&] {
            EXPECT_EQ(view.windowTitle(), "Pass-Through Configuration Tool");
            auto* updown = child<QSpinBox>(view, "updown2001");
            EXPECT_EQ(updown->minimum(), 1);
            EXPECT_EQ(updown->maximum(), 4);
            EXPECT_EQ(updown->value(), 1);
            EXPECT_TRUE(child<QLineEdit>(view, "edit2000")->isReadOnly());
            updown->stepUp();
            updown->stepUp();
            if (std::string(press) == "ok") child<QPushButton>(view, "button1")->click();
            else if (std::string(press) == "cancel") child<QPushButton>(view, "button2")->click();
            else view.reject();
        });
        const int end = view.run(dlg);
        EXPECT_EQ(end, std::string(press) == "ok" ? END_OK : END_CANCEL);
        EXPECT_EQ(dlg.count(), std::string(press) == "ok" ? 3 : 0);
    }
}

TEST(PortKitQt, ProgressWindowShowsPositionsAndAsksBeforeAborting)
{
    qt_app();
    const Texts texts(vexa::Language::English);
    QtInstallingDialog view(texts);
    // Five positions, not hidden. show_position(2) then reads 2 of 5, which is 40%.
    InstallingDialog dlg(view, texts, 5, false);
    dlg.create();
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(view.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(view.pos(), QPoint(0, 0));
    EXPECT_TRUE(child<QLabel>(view, "static2009")->isVisible());
    EXPECT_EQ(child<QLabel>(view, "text2005")->text(), "0%");
    EXPECT_EQ(child<QLabel>(view, "text2006")->text(), "Now installing the Virtual COM Bus Driver.");
    dlg.show_position(2);
    EXPECT_EQ(child<QProgressBar>(view, "progress2002")->value(), 2);
    EXPECT_EQ(child<QLabel>(view, "text2005")->text(), "40%");

    // The first Abort press is answered Cancel and leaves the install running. The second is
    // answered Ok, which aborts it, disables the button and switches the status text.
    QString asked;
    answer_next_box(QMessageBox::Cancel, &asked);
    child<QPushButton>(view, "button2004")->click();
    EXPECT_FALSE(dlg.aborted());
    EXPECT_TRUE(asked.startsWith("When the Wizzard is displayed"));
    answer_next_box(QMessageBox::Ok, nullptr);
    child<QPushButton>(view, "button2004")->click();
    EXPECT_TRUE(dlg.aborted());
    EXPECT_FALSE(child<QPushButton>(view, "button2004")->isEnabled());
    EXPECT_EQ(child<QLabel>(view, "text2006")->text(), "Now aborting.");
    view.reject();  // Escape does not close it
    EXPECT_TRUE(view.isVisible());

    // With the hidden flag, the notice label and the Abort button stay invisible. Position 3 of 3
    // shows 100%.
    QtInstallingDialog quiet(texts);
    InstallingDialog hidden(quiet, texts, 3, true);
    hidden.create();
    EXPECT_FALSE(child<QLabel>(quiet, "static2009")->isVisible());
    EXPECT_FALSE(child<QPushButton>(quiet, "button2004")->isVisible());
    hidden.show_position(3);
    EXPECT_EQ(child<QLabel>(quiet, "text2005")->text(), "100%");
}

TEST(PortKitQt, InUseDialogRetriesAndAborts)
{
    qt_app();
    const Texts texts(vexa::Language::English);
    FakeMachine machine;
    machine.relay_tool = true;
    // The user side is COM3 and the panel side is COM4. With COM3 busy and the relay tool running,
    // the first list has two rows.
    const std::vector<linkrelay::ComPair> user{{3, 4}}, panel{{4, 3}};
    machine.busy_ports = {3};
    const InUseCheck check{machine, texts, user, panel};

    QtCheckUninstallDialog view(texts, nullptr);
    CheckUninstallDialog dlg(view, texts, check);
    QString told;
    soon([&] {
        auto* list = child<QTreeWidget>(view, "list2007");
        EXPECT_EQ(view.windowTitle(), "Pass-Through Configuration Tool");
        EXPECT_TRUE(list->isHeaderHidden());
        // The single column is sized to the list's width minus 10.
        EXPECT_EQ(list->columnWidth(0), list->width() - 10);
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(0), "Zentor Pass-Through Configuration Tool");
        EXPECT_EQ(list->topLevelItem(1)->text(0), "COM3");
        // Retry re-runs the check: the relay tool has ended, so only COM3 is left in the list.
        machine.relay_tool = false;
        child<QPushButton>(view, "button1")->click();  // Retry: COM3 still held
        EXPECT_EQ(list->topLevelItemCount(), 1);
        // With nothing busy, Retry passes and a box shows the proceed text. Answering it Ok ends
        // the run with END_OK.
        machine.busy_ports.clear();
        answer_next_box(QMessageBox::Ok, &told);
        child<QPushButton>(view, "button1")->click();
    });
    EXPECT_EQ(view.run(dlg), END_OK);
    EXPECT_EQ(told, "Proceed with un-installation.");

    QtCheckUninstallDialog again(texts, nullptr);
    CheckUninstallDialog abort(again, texts, check);
    // COM3 is busy again, so the dialog stays open until button2 ends it with END_CANCEL.
    machine.busy_ports = {3};
    soon([&] { child<QPushButton>(again, "button2")->click(); });
    EXPECT_EQ(again.run(abort), END_CANCEL);

    // All clear when it opens: it ends at once, never shown.
    machine.busy_ports.clear();
    QtCheckUninstallDialog clear(texts, nullptr);
    CheckUninstallDialog at_once(clear, texts, check);
    EXPECT_EQ(clear.run(at_once), END_OK);
}

// A grab has no frame, so each dialog gets its title drawn above it.
QImage composite(const std::vector<QWidget*>& dialogs)
{
    // Each grab adds its height plus a title bar and a gap, and the last gap is dropped at the
    // QImage. For example, grabs 100 and 80 tall give 124+12+104+12 = 252, so the image is 240
    // tall.
    const int bar = 24, gap = 12;
    int width = 0, height = 0;
    std::vector<QPixmap> shots;
    for (QWidget* d : dialogs) {
        d->adjustSize();
        shots.push_back(d->grab());
        width = std::max(width, shots.back().width());
        height += shots.back().height() + bar + gap;
    }
    QImage img(width, height - gap, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    int y = 0;
    // Each title bar is as wide as its own grab, and the next dialog starts one bar, one grab and
    // one gap lower.
    for (std::size_t i = 0; i < shots.size(); ++i) {
        p.fillRect(0, y, shots[i].width(), bar, QColor(0x2B, 0x4A, 0x7A));
        p.setPen(Qt::white);
        p.drawText(QRect(8, y, shots[i].width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft,
                   dialogs[i]->windowTitle());
        p.drawPixmap(0, y + bar, shots[i]);
        y += bar + shots[i].height() + gap;
    }
    return img;
}

// Builds all three dialogs in each language and draws them into one image. The file is written
// only when PORTKIT_SHOTS names a non-empty directory; otherwise the test checks only that the
// image exists and that the caption matches.
TEST(PortKitQt, PicturesOfTheThreeDialogs)
{
    qt_app();
    for (const auto& [lang, file] : {std::pair{vexa::Language::English, "portkit-en.png"},
                                     std::pair{vexa::Language::Japanese, "portkit-ja.png"}}) {
        SCOPED_TRACE(file);
        const Texts texts(lang);
        QtComCountDialog count(texts, nullptr);
        ComCountDialog count_logic(count, texts);
        count_logic.on_init();

        QtInstallingDialog installing(texts);
        InstallingDialog installing_logic(installing, texts, 5, false);
        installing_logic.create();
        installing_logic.show_position(2);

        FakeMachine machine;
        machine.relay_tool = true;
        machine.busy_ports = {3};
        // Two pairs, but only COM3 is busy, so the in-use list shows the relay tool and COM3.
        const std::vector<linkrelay::ComPair> user{{3, 4}, {5, 6}}, panel{{4, 3}, {6, 5}};
        const InUseCheck check{machine, texts, user, panel};
        QtCheckUninstallDialog in_use(texts, nullptr);
        CheckUninstallDialog in_use_logic(in_use, texts, check);
        in_use.show();
        in_use_logic.on_init();

        const QImage img = composite({&count, &installing, &in_use});
        EXPECT_FALSE(img.isNull());
        EXPECT_EQ(count.windowTitle().toStdString(), texts.get(IDS_CAPTION));
        const char* dir = std::getenv("PORTKIT_SHOTS");
        if (dir == nullptr || *dir == '\0') continue;
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(img.save(QString::fromStdString((std::filesystem::path(dir) / file).string())));
    }
}

}  // namespace
}  // namespace portkit::test
