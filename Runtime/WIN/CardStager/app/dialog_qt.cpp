/*
 * Shows the settings CopyTool works on and serves as its view. The constructor loads the settings
 * into tool_ and builds the visible project row, progress bar and Copy/Exit buttons, plus hidden
 * controls. Each edit and check box writes its change straight into tool_.settings(), so copy and
 * save always read current values. Clicks call CopyTool or the file chooser, and CopyTool calls
 * back through the overridden view methods. The settings are written once, by whichever comes
 * first of finished and the destructor.
 */
#include "dialog_qt.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include "cardstager/strings.hpp"

namespace cardstager {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QString CopyDialog::tr_id(int id) const { return qs(text(deps_.env.lang, id)); }

// Bases are constructed before members, so UiCopyView reads deps.ui before deps is moved. tool_ is
// declared after deps_, so it receives the moved-into deps_.env and not the emptied argument.
CopyDialog::CopyDialog(DialogDeps deps, QWidget* parent)
    : QDialog(parent), UiCopyView(deps.ui), deps_(std::move(deps)), tool_(deps_.env, *this)
{
    setWindowTitle(tr_id(kTitle));
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveFDIcon));
    // Settings are loaded before the widgets so the fields start from saved values; handlers are
    // connected only later, so filling the fields does not fire them.
    tool_.settings() = load_settings(deps_.settings_file, deps_.env.program_dir);
    Settings& s = tool_.settings();

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr_id(kLabelProject), this), 0, 0, 1, 3);
    project_ = new QLineEdit(this);
    project_->setObjectName("edit1000");
    project_->setMinimumWidth(320);
    if (!s.project.empty()) project_->setText(qs(s.project));
    grid->addWidget(project_, 1, 0, 1, 2);
    auto* browse = new QPushButton(tr_id(kButtonBrowse), this);
    browse->setObjectName("button1003");
    grid->addWidget(browse, 1, 2);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress1008");
    progress_->setTextVisible(false);
    // The bar uses 0 to 100 until CopyTool sets its own range.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    grid->addWidget(progress_, 2, 0, 1, 3);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* copy = new QPushButton(tr_id(kButtonCopy), this);
    copy->setObjectName("button1005");
    // With autoDefault off, Enter cannot click this button; keyPressEvent also drops Enter.
    copy->setAutoDefault(false);
    auto* exit = new QPushButton(tr_id(kButtonExit), this);
    exit->setObjectName("button1006");
    exit->setAutoDefault(false);
    buttons->addWidget(copy);
    buttons->addWidget(exit);
    grid->addLayout(buttons, 3, 0, 1, 3);

    // Hidden controls: present, filled from the settings and saved back.
    runtime_ = new QLineEdit(qs(s.runtime), this);
    runtime_->setObjectName("edit1001");
    auto* browse_runtime = new QPushButton(tr_id(kButtonBrowse), this);
    browse_runtime->setObjectName("button1004");
    // Each box is created hidden but checked from its setting, so its value is saved back
    // unchanged unless something toggles it.
    auto make_check = [this](int id, const char* name, bool on) {
        auto* box = new QCheckBox(tr_id(id), this);
        box->setObjectName(name);
        box->setChecked(on);
        box->hide();
        return box;
    };
    model_ = make_check(kCheckModel, "check1011", s.model_check);
    ini_delete_ = make_check(kCheckIniDelete, "check1012", s.ini_delete);
    font_ = make_check(kCheckFont, "check1014", s.font_check);
    protocol_ = make_check(kCheckProtocol, "check1015", s.driver_check);
    auto* editor = new QPushButton(tr_id(kButtonEditor), this);
    editor->setObjectName("button1007");
    auto* ok = new QPushButton(tr_id(kButtonOk), this);
    ok->setObjectName("button1");
    auto* cancel = new QPushButton(tr_id(kButtonCancel), this);
    cancel->setObjectName("button2");
    readonly_ = new QLineEdit(this);
    readonly_->setObjectName("edit1010");
    readonly_->setReadOnly(true);
    for (QWidget* w : std::initializer_list<QWidget*>{runtime_, browse_runtime, editor, ok, cancel, readonly_}) {
        w->hide();
        if (auto* b = qobject_cast<QPushButton*>(w)) b->setAutoDefault(false);
    }

    connect(project_, &QLineEdit::textChanged, this, [this](const QString& t) { tool_.settings().project = t.toStdString(); });
    connect(runtime_, &QLineEdit::textChanged, this, [this](const QString& t) { tool_.settings().runtime = t.toStdString(); });
    connect(model_, &QCheckBox::toggled, this, [this](bool on) { tool_.settings().model_check = on; });
    connect(ini_delete_, &QCheckBox::toggled, this, [this](bool on) { tool_.settings().ini_delete = on; });
    connect(font_, &QCheckBox::toggled, this, [this](bool on) { tool_.settings().font_check = on; });
    connect(protocol_, &QCheckBox::toggled, this, [this](bool on) { tool_.settings().driver_check = on; });
    connect(browse, &QPushButton::clicked, this, &CopyDialog::on_browse_project);
    connect(browse_runtime, &QPushButton::clicked, this, &CopyDialog::on_browse_runtime);
    connect(copy, &QPushButton::clicked, this, &CopyDialog::on_copy);
    // done emits finished, whose handler saves the settings.
    connect(exit, &QPushButton::clicked, this, [this] { done(0); });
    connect(editor, &QPushButton::clicked, this, &CopyDialog::on_editor);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // No system menu here: the about item sits in the dialog's context menu.
    auto* about = new QAction(tr_id(kAboutItem), this);
    connect(about, &QAction::triggered, this, &CopyDialog::on_about);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    // After this save the flag makes the destructor's call do nothing.
    connect(this, &QDialog::finished, this, [this] { save(); });
}

CopyDialog::~CopyDialog() { save(); }

// Saving happens once only, and the result of save_settings is not checked.
void CopyDialog::save()
{
    if (saved_) return;
    saved_ = true;
    save_settings(deps_.settings_file, tool_.settings());
}

void CopyDialog::keyPressEvent(QKeyEvent* e)
{
    // Enter must not run a default button; F1 does nothing.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_F1) return;
    QDialog::keyPressEvent(e);
}

// The result is ignored; progress and messages reach the user through the view callbacks.
void CopyDialog::on_copy() { tool_.copy(); }

void CopyDialog::on_browse_project()
{
    // The chooser starts from the current text, and a cancel leaves the field alone. setText fires
    // textChanged, so the chosen path also reaches the settings.
    if (auto p = ui().choose_file({{}, project_->text().toStdString(), text(deps_.env.lang, kFilterProject)}))
        project_->setText(qs(*p));
}

void CopyDialog::on_browse_runtime()
{
    if (auto p = ui().choose_file({{}, runtime_->text().toStdString(), text(deps_.env.lang, kFilterRuntime)}))
        runtime_->setText(qs(*p));
}

// The user is asked for an editor only when none is stored. The choice stays in the settings and
// is saved with them, and a cancel starts nothing.
void CopyDialog::on_editor()
{
    Settings& s = tool_.settings();
    if (s.editor.empty()) {
        auto p = ui().choose_file({{}, {}, text(deps_.env.lang, kFilterEditor)});
        if (!p) return;
        s.editor = *p;
    }
    if (deps_.start) deps_.start({s.editor, s.project});  // a failure is not reported
}

void CopyDialog::on_about()
{
    QMessageBox box(this);
    box.setWindowTitle(tr_id(kAboutTitle));
    box.setText(tr_id(kAboutText));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void CopyDialog::set_progress_range(uint32_t max)
{
    // QProgressBar takes int, so values are clamped: 3000000000 becomes 2147483647.
    progress_->setRange(0, static_cast<int>(std::min<uint32_t>(max, INT32_MAX)));
}

void CopyDialog::set_progress(uint32_t pos)
{
    progress_->setValue(static_cast<int>(std::min<uint32_t>(pos, INT32_MAX)));
    // on_copy runs the copy inside this slot, so the bar is repainted now instead of after the
    // event loop resumes.
    progress_->repaint();
}

// Any field other than Project focuses runtime_, even though it is hidden.
void CopyDialog::focus(Field f) { (f == Field::Project ? project_ : runtime_)->setFocus(); }

// setText fires textChanged, so the reset path lands in the settings too.
void CopyDialog::set_runtime_path(const std::string& path) { runtime_->setText(qs(path)); }

// Override cursors stack, so each on must be matched by an off.
void CopyDialog::wait_cursor(bool on)
{
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
}

}  // namespace cardstager
