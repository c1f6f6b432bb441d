/*
 * Implements the Qt backend. It turns the port's answers, icons and filter strings into Qt form,
 * shows modal QMessageBox and QFileDialog dialogs, and maps their results back. make_ui picks
 * ConsoleUi or QtUi through console_wanted. QtUi creates a QApplication only when none exists and
 * destroys it with itself, so the returned object must outlive every dialog it shows.
 */
#include "vexa/ui_qt.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QWindow>

namespace vexa::ui {

namespace {

QMessageBox::StandardButton to_qt(Answer a) {
    switch (a) {
    case Answer::ok: return QMessageBox::Ok;
    case Answer::cancel: return QMessageBox::Cancel;
    case Answer::abort: return QMessageBox::Abort;
    case Answer::retry: return QMessageBox::Retry;
    case Answer::ignore: return QMessageBox::Ignore;
    case Answer::yes: return QMessageBox::Yes;
    case Answer::no: return QMessageBox::No;
    }
    // Reached only for a value outside the enum.
    return QMessageBox::Ok;
}

QMessageBox::Icon to_qt(Icon i) {
    switch (i) {
    case Icon::none: return QMessageBox::NoIcon;
    case Icon::error: return QMessageBox::Critical;
    case Icon::question: return QMessageBox::Question;
    case Icon::warning: return QMessageBox::Warning;
    case Icon::information: return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

// "Name (*.x)|*.x|All Files (*.*)|*.*||" -> "Name (*.x);;All Files (*)".
// Qt shows the label and filters by the patterns in its parentheses, so the
// pattern half of each pair goes there.
QString to_qt_filter(const std::string& filter) {
    // Splitting "Name (*.x)|*.x|All Files (*.*)|*.*||" gives six parts. The pairs at 0 and 2 are
    // converted, the empty label at 4 stops the loop, and an odd trailing part never forms a pair.
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QString label = parts[i];
        const qsizetype paren = label.indexOf(QLatin1Char('('));
        // The label keeps only the text before its first parenthesis, because the platform label
        // already repeats the patterns.
        if (paren >= 0) label.truncate(paren);
        QString patterns = parts[i + 1];
        // "*.a;*.b" becomes "*.a *.b", the separator Qt reads inside the parentheses.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Only an exact "*.*" becomes "*"; "*.*" mixed with other patterns is kept as written.
        if (patterns == QLatin1String("*.*")) patterns = QStringLiteral("*");
        out << label.trimmed() + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

}  // namespace

Answer qt_message_box(const MessageBox& box, QWidget* parent, QWindow* transient_for) {
    QMessageBox m(parent);
    if (parent == nullptr && transient_for != nullptr) {
        m.winId();  // makes the native window that takes the owner
        // windowHandle is null until the native window exists, which is why winId is called first.
        if (QWindow* w = m.windowHandle()) w->setTransientParent(transient_for);
    }
    m.setWindowTitle(QString::fromStdString(box.caption));
    m.setText(QString::fromStdString(box.text));
    m.setIcon(to_qt(box.icon));
    const auto set = buttons_of(box.buttons);
    for (Answer a : set) m.addButton(to_qt(a));
    m.setDefaultButton(to_qt(default_answer(box)));
    // For buttons added by standard code, exec returns that StandardButton value, so it is matched
    // against each button of the set.
    const int r = m.exec();
    for (Answer a : set)
        if (r == to_qt(a)) return a;
    // Closed without a button: the platform's cancel, or no for yes/no.
    for (Answer a : set)
        if (a == Answer::cancel) return a;
    // Abort/retry/ignore has neither cancel nor no, so a closed box of that set yields abort, its
    // first button.
    return box.buttons == Buttons::yesno ? Answer::no : set.front();
}

namespace {

class QtUi : public Ui {
public:
    QtUi() {
        if (!QApplication::instance()) {
            // QApplication keeps references to argc and argv, so they are static to outlive it.
            static int argc = 1;
            static char name[] = "vexa";
            static char* argv[] = {name, nullptr};
            // own_ stays null when the caller already has an application, and that application is
            // left to the caller.
            own_ = std::make_unique<QApplication>(argc, argv);
        }
    }

    Answer message_box(const MessageBox& box) override { return qt_message_box(box, nullptr); }

    std::optional<std::string> choose_file(const FileChooser& c) override {
        const QString path = QFileDialog::getOpenFileName(
            nullptr, QString::fromStdString(c.title), QString::fromStdString(c.initial),
            to_qt_filter(c.filter));
        // Qt returns an empty string when the dialog is cancelled, which maps to nullopt.
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    }

    std::optional<std::string> choose_folder(const FolderChooser& c) override {
        const QString path = QFileDialog::getExistingDirectory(
            nullptr, QString::fromStdString(c.title), QString::fromStdString(c.initial));
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    }

private:
    std::unique_ptr<QApplication> own_;
};

}  // namespace

std::unique_ptr<Ui> make_ui() {
    if (console_wanted()) return std::make_unique<ConsoleUi>();
    return std::make_unique<QtUi>();
}

}  // namespace vexa::ui
