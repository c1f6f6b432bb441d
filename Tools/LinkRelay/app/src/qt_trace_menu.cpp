/*
 * Adds a checkable trace entry to the main window's Option menu. A QObject adapter implements
 * TraceMenuView with a save-file dialog, a warning box and the action's check mark, while
 * TraceMenu makes the decisions. The adapter is parented to the window and lives as long as it
 * does.
 */
#include "qt_trace_menu.hpp"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include "trace_menu.hpp"

namespace linkrelay::app {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

class QtTraceMenu final : public QObject, public TraceMenuView {
public:
    QtTraceMenu(MainWindow& window, TraceSwitch& trace)
        : QObject(&window), window_(window), logic_(trace, window.texts(), *this)
    {
    }
    void add_to(QMenu* menu)
    {
        action_ = menu->addAction(qs(window_.texts().get(TXT_MENU_TRACE)));
        action_->setCheckable(true);
        // Qt toggles the check mark on its own, but the logic then sets it through
        // `set_trace_checked`, so the mark shows whether a capture really runs.
        connect(action_, &QAction::triggered, this, [this] { logic_.on_click(); });
    }

    std::optional<std::string> ask_trace_file() override
    {
        const Texts& t = window_.texts();
        const QString path = QFileDialog::getSaveFileName(&window_, qs(caption_without_mnemonic(t.get(TXT_MENU_TRACE))),
                                                          "linkrelay.pcapng", qs(t.get(TXT_TRACE_FILES)));
        // An empty path means the user cancelled the file dialog.
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    }
    void show_trace_error(const std::string& text) override
    {
        QMessageBox::warning(&window_, window_.windowTitle(), qs(text));
    }
    void set_trace_checked(bool on) override { action_->setChecked(on); }

private:
    MainWindow& window_;
    TraceMenu logic_;
    QAction* action_ = nullptr;
};

}  // namespace

void add_trace_menu(MainWindow& window, TraceSwitch& trace)
{
    const QString option = qs(window.texts().get(TXT_MENU_OPTION));
    // Adds the entry to the first top-level menu whose text equals the Option text. If there is
    // none, nothing is added and nothing is allocated.
    for (QAction* top : window.menu_bar()->actions()) {
        if (top->text() != option || top->menu() == nullptr) continue;
        (new QtTraceMenu(window, trace))->add_to(top->menu());
        return;
    }
}

}  // namespace linkrelay::app
