/*
 * Builds the three Qt dialogs behind the portkit view interfaces: each constructor lays out
 * labels, one main control and buttons, names the controls after their resource ids and connects
 * the buttons to the logic object held in dlg_. The count and in-use dialogs get that object from
 * run(), which keeps it only while the dialog runs; the progress dialog gets it from open() and
 * keeps it. Every button handler checks dlg_ for null, so clicks with no logic attached do
 * nothing. The view setters forward straight to the Qt widgets. When a native owner id is given,
 * the dialog is made transient for that foreign window.
 */
#include "qt_dialogs.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "vexa/ui_qt.hpp"

namespace portkit {
namespace {

// Converts a UTF-8 std::string to a QString.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Returns a word-wrapped label owned by `parent`; the object name is set only when one is given,
// so unnamed labels keep Qt's empty name.
QLabel* label(QWidget* parent, const QString& text, const char* name = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    if (name != nullptr) l->setObjectName(name);
    return l;
}

// Unlike label(), every button gets an object name.
QPushButton* button(QWidget* parent, const QString& text, const char* name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

}  // namespace

// `owner` is read as a native window id; a null owner returns null without asking Qt.
QWindow* native_window(void* owner)
{
    if (owner == nullptr) return nullptr;
    // Platforms without foreign windows (offscreen) answer null.
    return QWindow::fromWinId(reinterpret_cast<WId>(owner));
}

void set_native_owner(QWidget& w, void* owner)
{
    QWindow* foreign = native_window(owner);
    if (foreign == nullptr) return;
    // Forces the native window to exist now, so windowHandle() is non-null before the dialog is
    // shown; without it the transient parent could not be set.
    w.winId();
    if (QWindow* handle = w.windowHandle()) handle->setTransientParent(foreign);
}

// The count dialog: two texts, a spin box and OK/Cancel, made transient for `owner` when one is
// given.
QtComCountDialog::QtComCountDialog(const Texts& texts, void* owner)
{
    setObjectName("dialog2000");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label(this, q(texts.get(TXT_COUNT_PROMPT))));
    layout->addWidget(label(this, q(texts.get(TXT_COUNT_MANUAL))));
    // Starts with the spin box's own range; the logic sets the real one through set_range and
    // set_position.
    updown_ = new QSpinBox(this);
    updown_->setObjectName("updown2001");
    updown_->setMinimumWidth(64);
    // The number is chosen with the arrows only, as in a read-only edit with its buddy.
    if (auto* edit = updown_->findChild<QLineEdit*>()) {
        edit->setObjectName("edit2000");
        edit->setReadOnly(true);
    }
    // One row: the spin box on the left, a stretch, then OK and Cancel on the right.
    auto* row = new QHBoxLayout;
    row->addWidget(updown_);
    row->addStretch();
    auto* ok = button(this, q(texts.get(TXT_OK)), "button1");
    auto* cancel = button(this, q(texts.get(TXT_CANCEL)), "button2");
    // Enter presses OK.
    ok->setDefault(true);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    setMinimumWidth(480);
    // OK does not close the dialog itself: on_ok decides, and ends it through end(code), which
    // calls done().
    connect(ok, &QPushButton::clicked, this, [this] {
        if (dlg_ != nullptr) dlg_->on_ok();
    });
    // Cancel goes through reject(), so the button, Escape and the close box all take the same
    // path.
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    set_native_owner(*this, owner);
}

vexa::ui::Answer QtComCountDialog::message_box(const vexa::ui::MessageBox& box)
{
    return vexa::ui::qt_message_box(box, this);
}
void QtComCountDialog::set_title(const std::string& title) { setWindowTitle(q(title)); }
void QtComCountDialog::set_range(int low, int high) { updown_->setRange(low, high); }
void QtComCountDialog::set_position(int position) { updown_->setValue(position); }
// Returns what the spin box's edit shows (no prefix or suffix is set here).
std::string QtComCountDialog::edit_text() { return updown_->text().toStdString(); }
void QtComCountDialog::bring_to_front()
{
    raise();
    activateWindow();
}

// dlg_ is set before on_init so that init can already reach the view; exec() returns the code
// given to done(), or 0 if QDialog::reject closed it. Clearing dlg_ afterwards makes late clicks
// do nothing.
int QtComCountDialog::run(ComCountDialog& dlg)
{
    dlg_ = &dlg;
    dlg.on_init();
    const int code = exec();
    dlg_ = nullptr;
    return code;
}

// With logic attached, only on_cancel reacts and the dialog closes only if the logic ends it;
// without logic the default reject closes it with code 0.
void QtComCountDialog::reject()
{
    if (dlg_ != nullptr) dlg_->on_cancel();
    else QDialog::reject();
}

// The progress window: fixed texts, a hideable wizard line, a status line, a bar with a percent
// label, and an Abort button; it takes no owner.
QtInstallingDialog::QtInstallingDialog(const Texts& texts)
{
    setObjectName("dialog2002");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label(this, q(texts.get(TXT_INSTALLING))));
    wizard_ = label(this, q(texts.get(TXT_FOLLOW_WIZARD)), "static2009");
    layout->addWidget(wizard_);
    layout->addWidget(label(this, q(texts.get(TXT_DO_NOT_CANCEL))));
    // Status and percent start empty and are filled by set_status_text and set_percent_text.
    status_ = label(this, {}, "text2006");
    layout->addWidget(status_);
    auto* row = new QHBoxLayout;
    bar_ = new QProgressBar(this);
    bar_->setObjectName("progress2002");
    // The bar shows no text of its own, since the percent label beside it carries it.
    bar_->setTextVisible(false);
    percent_ = label(this, {}, "text2005");
    percent_->setWordWrap(false);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    percent_->setMinimumWidth(48);
    // Stretch 1 gives the bar the row's spare width; the percent label keeps at least 48 pixels
    // and never wraps, so the bar does not jump as the text changes.
    row->addWidget(bar_, 1);
    row->addWidget(percent_);
    layout->addLayout(row);
    abort_ = button(this, q(texts.get(TXT_ABORT)), "button2004");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(abort_);
    layout->addLayout(buttons);
    setMinimumWidth(460);
    // Abort only tells the logic; it does not close the window.
    connect(abort_, &QPushButton::clicked, this, [this] {
        if (dlg_ != nullptr) dlg_->on_abort();
    });
}

// show() is modeless and returns at once, so the caller's loop must keep pumping events for the
// window to paint and for Abort to reach on_abort.
void QtInstallingDialog::open(InstallingDialog& dlg)
{
    dlg_ = &dlg;
    show();
}
vexa::ui::Answer QtInstallingDialog::message_box(const vexa::ui::MessageBox& box)
{
    return vexa::ui::qt_message_box(box, this);
}
void QtInstallingDialog::set_title(const std::string& title) { setWindowTitle(q(title)); }
void QtInstallingDialog::set_range(int low, int high) { bar_->setRange(low, high); }
void QtInstallingDialog::set_position(int position) { bar_->setValue(position); }
void QtInstallingDialog::set_percent_text(const std::string& text) { percent_->setText(q(text)); }
void QtInstallingDialog::set_status_text(const std::string& text) { status_->setText(q(text)); }
void QtInstallingDialog::hide_wizard_line() { wizard_->hide(); }
void QtInstallingDialog::hide_abort() { abort_->hide(); }
void QtInstallingDialog::enable_abort(bool enabled) { abort_->setEnabled(enabled); }

void QtInstallingDialog::place_topmost_at_origin()
{
    setWindowFlag(Qt::WindowStaysOnTopHint, true);  // hides the window: shown again below
    move(0, 0);
    show();
}

// repaint() paints at once, so new text and positions appear even when no events are pumped
// between steps.
void QtInstallingDialog::refresh()
{
    status_->repaint();
    percent_->repaint();
    bar_->repaint();
}

// The in-use dialog: a fixed-size list of what is in use, a hint, and Retry/Abort centred below.
QtCheckUninstallDialog::QtCheckUninstallDialog(const Texts& texts, void* owner)
{
    setObjectName("dialog2003");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label(this, q(texts.get(TXT_CHECK_IN_USE))));
    list_ = new QTreeWidget(this);
    list_->setObjectName("list2007");
    list_->setHeaderHidden(true);
    list_->header()->setStretchLastSection(false);  // the column keeps the width it is given
    list_->setRootIsDecorated(false);
    // The list starts without a column until insert_column adds one with the logic's width.
    list_->setColumnCount(0);
    // setFixedSize also resizes, so list_width() reports 320.
    list_->setFixedSize(320, 110);
    layout->addWidget(list_, 0, Qt::AlignHCenter);
    layout->addWidget(label(this, q(texts.get(TXT_CHECK_RETRY_HINT))));
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* retry = button(this, q(texts.get(TXT_RETRY)), "button1");
    auto* abort = button(this, q(texts.get(TXT_ABORT)), "button2");
    retry->setDefault(true);
    row->addWidget(retry);
    row->addWidget(abort);
    row->addStretch();
    layout->addLayout(row);
    connect(retry, &QPushButton::clicked, this, [this] {
        if (dlg_ != nullptr) dlg_->on_retry();
    });
    connect(abort, &QPushButton::clicked, this, [this] {
        if (dlg_ != nullptr) dlg_->on_abort();
    });
    set_native_owner(*this, owner);
}

vexa::ui::Answer QtCheckUninstallDialog::message_box(const vexa::ui::MessageBox& box)
{
    return vexa::ui::qt_message_box(box, this);
}
void QtCheckUninstallDialog::set_title(const std::string& title) { setWindowTitle(q(title)); }
// The widget's full width, frame included.
int QtCheckUninstallDialog::list_width() { return list_->width(); }

void QtCheckUninstallDialog::insert_column(int width)
{
    list_->setColumnCount(1);
    list_->setColumnWidth(0, width);
}

void QtCheckUninstallDialog::clear_list() { list_->clear(); }
void QtCheckUninstallDialog::add_item(const std::string& text)
{
    // The list takes ownership of the new item; clear_list deletes the items.
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{q(text)}));
}
void QtCheckUninstallDialog::bring_to_front()
{
    raise();
    activateWindow();
}

// The code is stored before done() so that run() can tell the dialog was ended during on_init and
// skip exec().
void QtCheckUninstallDialog::end(int code)
{
    ended_ = code;
    done(code);
}

int QtCheckUninstallDialog::run(CheckUninstallDialog& dlg)
{
    dlg_ = &dlg;
    dlg.on_init();
    // The check may end the dialog before it was ever shown.
    const int code = ended_ != 0 ? ended_ : exec();
    // An end code of 0 cannot be told apart from "not ended", so such an end still leads to
    // exec().
    dlg_ = nullptr;
    return code;
}

}  // namespace portkit
