#include "vexa/ui_qt.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>

using namespace vexa::ui;

namespace {

TEST(UiFactory, ConsoleWhenAsked) {
    setenv("VEXA_UI", "console", 1);
    auto ui = make_ui();
    EXPECT_NE(dynamic_cast<ConsoleUi*>(ui.get()), nullptr);
}

TEST(UiFactory, QtBoxesAnswerWithTheDefaultButton) {
    unsetenv("VEXA_UI");
    setenv("DISPLAY", ":99", 1);  // only read to choose; the platform plugin is offscreen
    auto ui = make_ui();
    ASSERT_EQ(dynamic_cast<ConsoleUi*>(ui.get()), nullptr);
    ASSERT_NE(QApplication::instance(), nullptr);

    // Press Enter in the box once it is up: the default button answers.
    auto press_enter = [] {
        QTimer::singleShot(50, [] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(w, &key);
            }
        });
    };
    press_enter();
    EXPECT_EQ(ui->message_box(MessageBox::from_style("Tool", "Reboot now?", 292)), Answer::no);
    press_enter();
    EXPECT_EQ(ui->message_box(MessageBox::from_style("Tool", "Go on?", 0x3)), Answer::yes);
}

}  // namespace
