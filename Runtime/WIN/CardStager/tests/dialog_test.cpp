/*
 * Tests the Qt CopyDialog by driving its widgets, found by object name, inside one shared
 * QApplication. Harness builds DialogDeps from fake backends, a settings file in a temporary
 * folder, a ConsoleUi that records each message box, and a launcher lambda that records argument
 * lists instead of starting a process. Tests load settings from the INI, click buttons and check
 * what was launched, shown and saved once the dialog is gone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <sstream>

#include "dialog_qt.hpp"
#include "fixtures.hpp"

using namespace cardstager;
using namespace cstest;

namespace {

// Qt allows one QApplication per process and needs it before any widget; the statics build it on
// first call and keep argc and argv alive as long as it lives.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "cardstager_dialog_tests";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

// root comes first because deps() hands root.path() to the environment.
struct Harness {
    TempRoot root;
    Backends backends;
    std::ostringstream err;
    vexa::ui::ConsoleUi ui{"", err};
    std::vector<std::vector<std::string>> started;

    DialogDeps deps(vexa::Language lang)
    {
        // The runtime is never reported as running, so the copy button reaches its project check.
        return DialogDeps{backends.env([] { return false; }, root.path(), lang),
                          root / "cardstager.ini", ui, [this](const std::vector<std::string>& a) {
                              started.push_back(a);
                              return true;
                          }};
    }
};

template <typename W>
W* child(QWidget& w, const char* name)
{
    auto* c = w.findChild<W*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

}  // namespace

TEST(Dialog, HiddenControlsCarryTheSettings)
{
    app();
    Harness h;
    // INPUT fills the project edit, DELETE=0 leaves the hidden INI box unchecked, and PATH names
    // the editor program the launcher receives.
    write_file(h.root / "cardstager.ini", "[PATH INPUT]\nINPUT=/p/x.vzj\n[RUNTIME_INI]\nDELETE=0\n[PROEX]\nPATH=/bin/true\n");
    {
        CopyDialog d(h.deps(vexa::Language::English));
        d.show();
        EXPECT_EQ(child<QLineEdit>(d, "edit1000")->text(), "/p/x.vzj");
        auto* runtime = child<QLineEdit>(d, "edit1001");
        EXPECT_FALSE(runtime->isVisible());
        // The INI has no OUTPUT, so the runtime edit defaults to PanelRun.exe in the environment's
        // folder.
        EXPECT_EQ(runtime->text().toStdString(), (h.root / "PanelRun.exe").string());
        auto* ini_delete = child<QCheckBox>(d, "check1012");
        EXPECT_FALSE(ini_delete->isVisible());
        EXPECT_FALSE(ini_delete->isChecked());
        EXPECT_TRUE(child<QCheckBox>(d, "check1011")->isChecked());
        for (const char* hidden : {"button1004", "button1007", "button1", "button2"})
            EXPECT_FALSE(child<QPushButton>(d, hidden)->isVisible()) << hidden;
        EXPECT_TRUE(child<QPushButton>(d, "button1005")->isVisible());
        EXPECT_EQ(child<QPushButton>(d, "button1005")->text(), "COPY");

        // A hidden box still toggles its flag; the editor gets both paths as two arguments.
        ini_delete->click();
        child<QPushButton>(d, "button1007")->click();
        ASSERT_EQ(h.started.size(), 1u);
        EXPECT_EQ(h.started[0], (std::vector<std::string>{"/bin/true", "/p/x.vzj"}));

        // With the project cleared, COPY shows only the "Select project." box, captioned
        // CardStager.
        child<QLineEdit>(d, "edit1000")->clear();
        child<QPushButton>(d, "button1005")->click();
        ASSERT_EQ(h.ui.history().size(), 1u);
        EXPECT_EQ(h.ui.history()[0].text, "Select project.");
        EXPECT_EQ(h.ui.history()[0].caption, "CardStager");
        child<QPushButton>(d, "button1006")->click();  // EXIT writes the settings
    }
    // Read after the dialog is destroyed: the toggled box saved DELETE=1, the cleared project an
    // empty INPUT, and the default runtime path as OUTPUT.
    const std::string saved = read_file(h.root / "cardstager.ini");
    EXPECT_NE(saved.find("DELETE=1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("INPUT=\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("OUTPUT=" + (h.root / "PanelRun.exe").string()), std::string::npos) << saved;
}

TEST(Dialog, ScreenshotsInBothLanguages)
{
    app();
    std::filesystem::create_directories(VEXA_SHOT_DIR);
    for (const auto& [lang, file] : {std::pair{vexa::Language::English, "cardstager_en.png"},
                                     std::pair{vexa::Language::Japanese, "cardstager_ja.png"}}) {
        Harness h;
        CopyDialog d(h.deps(lang));
        d.show();
        // Pending events are processed so layout and painting are complete before the grab.
        QApplication::processEvents();
        const QString path = QString::fromStdString((Path(VEXA_SHOT_DIR) / file).string());
        EXPECT_TRUE(d.grab().save(path)) << file;
        if (lang == vexa::Language::Japanese) {
            EXPECT_EQ(child<QPushButton>(d, "button1005")->text(), QString::fromUtf8("コピー"));
        }
    }
}
