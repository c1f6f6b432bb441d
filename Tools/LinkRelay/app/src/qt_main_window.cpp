/*
 * MainWindow builds the list, buttons, menu bar and tray icon and forwards each user action
 * (button, menu, check box, selection, context menu, tray, keys, close) to the attached
 * MainDialog; before attach those actions do nothing. QtView implements MainView over the window:
 * changes the dialog makes are applied with list signals blocked or quiet_ set, so they never come
 * back as user actions. run spins its own QEventLoop until end_dialog quits it, and
 * post_completion queues drain_completions to the window's thread.
 */
#include "qt_main_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include "qt_option_dialog.hpp"

namespace linkrelay::app {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// A 32×32 pixmap on a transparent background: two rounded blocks side by side joined by two short
// bars, shared by the window, the tray and the About box.
QIcon app_icon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x20, 0x60, 0xB0));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 6, 12, 20, 2, 2);
    p.drawRoundedRect(18, 6, 12, 20, 2, 2);
    p.setPen(QPen(QColor(0xF0, 0x90, 0x20), 3));
    p.drawLine(14, 12, 18, 12);
    p.drawLine(14, 20, 18, 20);
    return QIcon(pm);
}

MainWindow::MainWindow(const Texts& texts) : texts_(texts)
{
    setWindowIcon(app_icon());
    auto* layout = new QVBoxLayout(this);
    menu_bar_ = new QMenuBar(this);
    layout->setMenuBar(menu_bar_);
    build_menu_bar(texts);

    // Starts with no rows and 4 columns; setup_list later sets the real columns.
    list_ = new QTableWidget(0, 4, this);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(true);
    list_->verticalHeader()->setVisible(false);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setMinimumSize(500, 180);
    layout->addWidget(list_);

    auto* row = new QHBoxLayout;
    row->addStretch();
    const std::pair<int, int> ids[] = {{ID_ADD, TXT_BUTTON_ADD}, {ID_CONFIG, TXT_BUTTON_CONFIG},
                                       {ID_DELETE, TXT_BUTTON_DELETE}};
    for (auto [id, text] : ids) {
        auto* b = new QPushButton(qs(texts.get(text)), this);
        // Not auto-default, so Return is left to keyPressEvent, which sends on_ok, instead of
        // clicking a focused button.
        b->setAutoDefault(false);
        buttons_[id] = b;
        row->addWidget(b);
        // The id is captured by value, so each button sends its own command.
        connect(b, &QPushButton::clicked, this, [this, cmd = id] {
            if (dialog_ != nullptr) dialog_->on_command(cmd);
        });
    }
    layout->addLayout(row);

    connect(list_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // Only check boxes in column 0 are reported, and not while quiet_ marks a change made for
        // the dialog.
        if (quiet_ || dialog_ == nullptr || item->column() != 0) return;
        dialog_->on_row_check_clicked(static_cast<std::size_t>(item->row()), item->checkState() == Qt::Checked);
    });
    connect(list_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (quiet_ || dialog_ == nullptr) return;
        const auto rows = list_->selectionModel()->selectedRows();
        // An empty selection is reported as row -1.
        dialog_->on_row_clicked(rows.isEmpty() ? -1 : rows.first().row());
    });
    connect(list_, &QTableWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // rowAt gives -1 below the last row, so a click on empty space reaches the dialog as -1.
        if (dialog_ != nullptr) dialog_->on_row_right_clicked(list_->rowAt(pos.y()));
    });

    tray_ = new QSystemTrayIcon(app_icon(), this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // Only the context-menu activation is forwarded; clicks and double clicks on the tray icon
        // are ignored.
        if (dialog_ != nullptr && r == QSystemTrayIcon::Context) dialog_->on_tray_message(1, WM_RBUTTONUP);
    });
}

MainWindow::~MainWindow() = default;

void MainWindow::build_menu_bar(const Texts& texts)
{
    auto add = [this, &texts](QMenu* menu, int text, int cmd) {
        QAction* a = menu->addAction(qs(texts.get(text)));
        // Each action sends its own command to the dialog, as the buttons do.
        connect(a, &QAction::triggered, this, [this, cmd] {
            if (dialog_ != nullptr) dialog_->on_command(cmd);
        });
    };
    QMenu* file = menu_bar_->addMenu(qs(texts.get(TXT_MENU_FILE)));
    add(file, TXT_MENU_CLOSE, CMD_CLOSE);
    add(file, TXT_MENU_DISCONNECT_EXIT, CMD_DISCONNECT_EXIT);
    QMenu* online = menu_bar_->addMenu(qs(texts.get(TXT_MENU_ONLINE)));
    add(online, TXT_MENU_CONNECT_ALL, CMD_CONNECT_ALL);
    add(online, TXT_MENU_DISCONNECT_ALL, CMD_DISCONNECT_ALL);
    QMenu* option = menu_bar_->addMenu(qs(texts.get(TXT_MENU_OPTION)));
    add(option, TXT_MENU_OPTION_SETTING, CMD_OPTION);
    QMenu* help = menu_bar_->addMenu(qs(texts.get(TXT_MENU_HELP)));
    add(help, TXT_MENU_ABOUT, CMD_ABOUT);
}

// Unknown ids give nullptr, so set_button_enabled leaves them alone.
QPushButton* MainWindow::button(int id) const
{
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

std::unique_ptr<QMenu> MainWindow::make_menu(const std::vector<MenuItem>& items) const
{
    auto menu = std::make_unique<QMenu>();
    for (const MenuItem& item : items) {
        // Command 0 marks a separator.
        if (item.command == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(qs(item.text));
        // The command is stored on the action so popup_menu can read it back from the chosen one.
        a->setData(item.command);
        a->setEnabled(item.enabled);
    }
    return menu;
}

void MainWindow::set_check_quietly(int row, bool checked)
{
    QTableWidgetItem* item = list_->item(row, 0);
    if (item == nullptr) return;
    // quiet_ makes the itemChanged handler return, so the dialog does not hear its own undo; a
    // missing row changes nothing.
    quiet_ = true;
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    quiet_ = false;
}

void MainWindow::select_quietly(int row)
{
    quiet_ = true;
    // A negative row clears the selection and the current cell.
    if (row < 0) {
        list_->clearSelection();
        list_->setCurrentItem(nullptr);
    } else {
        list_->selectRow(row);
        list_->setCurrentCell(row, 0);
    }
    quiet_ = false;
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    // The window never closes itself; the dialog decides whether to hide it or end.
    e->ignore();
    if (dialog_ != nullptr) dialog_->on_close();
}

void MainWindow::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    // Escape is swallowed; Return and Enter go to the dialog's OK; other keys take the base
    // handling.
    case Qt::Key_Escape: return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (dialog_ != nullptr) dialog_->on_ok();
        return;
    default: QDialog::keyPressEvent(e);
    }
}

void MainWindow::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Called after the base handling, on every show, including after a hide to the tray.
    if (dialog_ != nullptr) dialog_->on_window_shown();
}

int QtView::message_box(const std::string& text, const std::string& caption, unsigned style)
{
    // The style bits are turned into a box by from_style and the answer comes back as an int.
    return static_cast<int>(ui_.message_box(vexa::ui::MessageBox::from_style(caption, text, style)));
}

void QtView::set_title(const std::string& title) { w_.setWindowTitle(qs(title)); }

void QtView::setup_list(const std::vector<ListColumn>& columns)
{
    QTableWidget* l = w_.list();
    // Replaces the column count and headers; the last column stretches to fill the width.
    l->setColumnCount(static_cast<int>(columns.size()));
    QStringList titles;
    for (const ListColumn& c : columns) titles << qs(c.title);
    l->setHorizontalHeaderLabels(titles);
    for (std::size_t i = 0; i < columns.size(); ++i) l->setColumnWidth(static_cast<int>(i), columns[i].width);
    l->horizontalHeader()->setStretchLastSection(true);
}

void QtView::insert_row(std::size_t row, const std::array<std::string, 4>& texts)
{
    QTableWidget* l = w_.list();
    const int r = static_cast<int>(row);
    // Signals are blocked so that setting up the check box is not reported as a user click.
    l->blockSignals(true);
    l->insertRow(r);
    for (int c = 0; c < 4; ++c) {
        auto* item = new QTableWidgetItem(qs(texts[static_cast<std::size_t>(c)]));
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Only column 0 is checkable and each new row starts unchecked.
        if (c == 0) {
            f |= Qt::ItemIsUserCheckable;
            item->setCheckState(Qt::Unchecked);
        }
        item->setFlags(f);
        l->setItem(r, c, item);
    }
    l->blockSignals(false);
}

void QtView::delete_row(std::size_t row)
{
    QTableWidget* l = w_.list();
    // Blocked so the removal does not report a selection change.
    l->blockSignals(true);
    l->removeRow(static_cast<int>(row));
    l->blockSignals(false);
}

void QtView::set_row_check(std::size_t row, bool checked) { w_.set_check_quietly(static_cast<int>(row), checked); }
void QtView::select_row(int row) { w_.select_quietly(row); }

void QtView::set_button_enabled(int id, bool enabled)
{
    if (QPushButton* b = w_.button(id)) b->setEnabled(enabled);
}

void QtView::show_normal() { w_.showNormal(); }
void QtView::hide() { w_.hide(); }

void QtView::bring_to_front()
{
    w_.raise();
    w_.activateWindow();
}

void QtView::add_tray_icon(const std::string& tip)
{
    w_.tray()->setToolTip(qs(tip));
    w_.tray()->show();
}

void QtView::remove_tray_icon() { w_.tray()->hide(); }

int QtView::popup_menu(MenuKind kind, const std::vector<MenuItem>& items)
{
    auto menu = w_.make_menu(items);
    QPoint at = QCursor::pos();
    // A tray menu opens up and to the left of the cursor: a 120×80 menu at (500, 700) opens at
    // (380, 620).
    if (kind == MenuKind::Tray) at -= QPoint(menu->sizeHint().width(), menu->sizeHint().height());
    QAction* chosen = menu->exec(at);
    // The chosen action's stored command, or 0 when the menu is dismissed.
    return chosen != nullptr ? chosen->data().toInt() : 0;
}

void QtView::end_dialog(int code)
{
    // The first code wins; later calls do nothing.
    if (ended_ != 0) return;
    ended_ = code;
    w_.setResult(code);
    w_.hide();
    // A call before run leaves loop_ null, and run then returns at once with the code.
    if (loop_ != nullptr) loop_->quit();
}

int QtView::run()
{
    if (ended_ != 0) return ended_;
    QEventLoop loop;
    // loop_ is set only while the loop runs, so end_dialog can quit it.
    loop_ = &loop;
    w_.show();
    loop.exec();
    loop_ = nullptr;
    return ended_;
}

void QtView::show_about()
{
    const Texts& t = w_.texts();
    QMessageBox box(QMessageBox::Information, qs(t.get(TXT_ABOUT_TITLE)), qs(t.get(TXT_ABOUT_VERSION)),
                    QMessageBox::Ok, &w_);
    box.setIconPixmap(app_icon().pixmap(32, 32));
    // Modal: blocks until OK is pressed.
    box.exec();
}

bool QtView::run_option_dialog(RelayOptions& options) { return run_option_dialog_qt(&w_, w_.texts(), options); }

void QtView::post_completion()
{
    // Queued to the window's thread, so the drain runs there on a later turn of the event loop.
    QMetaObject::invokeMethod(
        &w_,
        [this] {
            if (dialog_ != nullptr) dialog_->drain_completions();
        },
        Qt::QueuedConnection);
}

void QtView::pump(uint32_t max_ms)
{
    // Events are handled for up to max_ms and then the call sleeps max_ms more, so it always takes
    // at least max_ms.
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(max_ms));
    QThread::msleep(max_ms);
}

}  // namespace linkrelay::app
