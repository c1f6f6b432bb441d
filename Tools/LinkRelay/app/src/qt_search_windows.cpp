/*
 * Qt implementations of the search front-end's window ports: the configuration dialog, the
 * add-by-address dialog, the progress window, and the factory that hands them out. The windows
 * only draw and forward. Clicks and tree selection become calls on a bound logic object
 * (ConfigDialog or AddPanelDialog), and that object drives the window back through setters such as
 * `append_panel`, `select` and `set_button_enabled`. `run` binds the logic, lets it initialise,
 * runs the modal loop and then unbinds it, so signals that arrive later hit the null checks and
 * are dropped. Tree edits made for the logic run under QSignalBlocker, so they never come back to
 * it as user selections.
 */
#include "qt_search_windows.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "search_support.hpp"

namespace linkrelay::app {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// autoDefault is off, so Enter presses no button merely because it has focus; only a button marked
// default with `setDefault` answers Enter. Using `parent` as the connection context ends the
// connection when the parent is destroyed.
QPushButton* make_button(QWidget* parent, const QString& text, const std::function<void()>& click)
{
    auto* b = new QPushButton(text, parent);
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, parent, click);
    return b;
}

}  // namespace

// Paints a fresh 16x16 pixmap on every call. IMG_PANEL and IMG_ADDED share the framed screen, and
// IMG_ADDED adds a green plus badge. IMG_DRIVER is a chip, and any other value is drawn as a node.
QIcon tree_icon(int image)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue(0x20, 0x60, 0xB0), orange(0xF0, 0x90, 0x20), grey(0x50, 0x50, 0x50);
    switch (image) {
    case IMG_PANEL:
    case IMG_ADDED:
        // A panel: a screen in a frame.
        p.setPen(QPen(grey, 1));
        p.setBrush(QColor(0xE8, 0xE8, 0xE8));
        // Half-pixel offsets centre the 1-pixel pen on pixel rows, so the outlines stay sharp.
        p.drawRoundedRect(QRectF(0.5, 1.5, 15, 11), 1.5, 1.5);
        p.setBrush(blue);
        p.drawRect(QRectF(2.5, 3.5, 11, 7));
        p.fillRect(QRectF(5, 13, 6, 2), grey);
        if (image == IMG_ADDED) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x20, 0xA0, 0x40));
            p.drawEllipse(QRectF(8, 7, 8, 8));
            p.setPen(QPen(Qt::white, 1.6));
            p.drawLine(QPointF(12, 8.8), QPointF(12, 13.2));
            p.drawLine(QPointF(9.8, 11), QPointF(14.2, 11));
        }
        break;
    case IMG_DRIVER:
        // A driver: a chip with pins.
        p.setPen(QPen(grey, 1));
        // Pins at x = 4, 7 and 10, drawn above and below the chip body.
        for (int x = 4; x <= 11; x += 3) {
            p.drawLine(x, 1, x, 3);
            p.drawLine(x, 13, x, 15);
        }
        p.setBrush(orange);
        p.drawRoundedRect(QRectF(2.5, 3.5, 11, 9), 1, 1);
        break;
    default:
        // A node: a controller module with a status lamp.
        p.setPen(QPen(grey, 1));
        p.setBrush(QColor(0xD0, 0xD8, 0xE0));
        p.drawRect(QRectF(3.5, 1.5, 9, 13));
        p.setBrush(QColor(0x20, 0xB0, 0x40));
        p.drawEllipse(QRectF(6, 4, 4, 4));
        p.drawLine(QPointF(6, 11), QPointF(10, 11));
        break;
    }
    return QIcon(pm);
}

// ---- configuration dialog ----

QtConfigWindow::QtConfigWindow(QWidget* parent, const Texts& texts) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(qs(texts.get(TXT_CONFIG_SELECT_PORT)), this));
    ports_ = new QComboBox(this);
    // Object names let the inner widgets be found with `findChild` by name.
    ports_->setObjectName("ports");
    layout->addWidget(ports_);

    auto* middle = new QHBoxLayout;
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("tree");
    tree_->setHeaderHidden(true);
    tree_->setMinimumSize(280, 220);
    middle->addWidget(tree_);
    auto* side = new QVBoxLayout;
    // Each button forwards to the logic only while one is bound (between `open_with` and the end
    // of `run`).
    add_ = make_button(this, qs(texts.get(TXT_CONFIG_ADD)), [this] {
        if (logic_ != nullptr) logic_->on_add();
    });
    delete_ = make_button(this, qs(texts.get(TXT_CONFIG_DELETE)), [this] {
        if (logic_ != nullptr) logic_->on_delete();
    });
    find_ = make_button(this, qs(texts.get(TXT_CONFIG_FIND)), [this] {
        if (logic_ != nullptr) logic_->on_find();
    });
    // Delete and OK start disabled; only the logic turns them on, through `set_button_enabled`.
    delete_->setEnabled(false);
    side->addWidget(add_);
    side->addWidget(delete_);
    side->addWidget(find_);
    side->addStretch();
    middle->addLayout(side);
    layout->addLayout(middle);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    ok_ = make_button(this, qs(texts.get(TXT_OK)), [this] {
        if (logic_ != nullptr) logic_->on_ok();
    });
    ok_->setEnabled(false);
    cancel_ = make_button(this, qs(texts.get(TXT_CANCEL)), [this] {
        if (logic_ != nullptr) logic_->on_cancel();
    });
    bottom->addWidget(ok_);
    bottom->addWidget(cancel_);
    layout->addLayout(bottom);

    // An empty selection is reported as a default TreePath; otherwise the first selected item's
    // path is reported.
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (logic_ == nullptr) return;
        const auto items = tree_->selectedItems();
        logic_->on_selection(items.isEmpty() ? TreePath{} : path_of(items.first()));
    });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) {
        if (logic_ != nullptr) logic_->on_double_click();
    });
}

void QtConfigWindow::open_with(ConfigDialog& logic)
{
    // The logic is bound before `initialise`, so anything forwarded while it fills the window
    // already reaches it.
    logic_ = &logic;
    logic.initialise();
}

int QtConfigWindow::run(ConfigDialog& logic)
{
    open_with(logic);
    // `exec` returns the code the logic passed to `close(code)`, which calls `done`.
    const int code = exec();
    logic_ = nullptr;
    return code;
}

void QtConfigWindow::reject()
{
    // The dialog does not close itself here: Escape and the close box go to the logic's
    // `on_cancel`, which decides whether to call `close`.
    if (logic_ != nullptr) logic_->on_cancel();
}

void QtConfigWindow::set_title(const std::string& title) { setWindowTitle(qs(title)); }

void QtConfigWindow::set_ports(const std::vector<std::string>& names)
{
    ports_->clear();
    for (const std::string& n : names) ports_->addItem(qs(n));
    // Index -1 leaves no port chosen, so `selected_port` returns -1 until `select_port` is called.
    ports_->setCurrentIndex(-1);
}

void QtConfigWindow::select_port(int index) { ports_->setCurrentIndex(index); }
int QtConfigWindow::selected_port() const { return ports_->currentIndex(); }

void QtConfigWindow::clear_tree()
{
    // Blocks `itemSelectionChanged` while clearing, so the logic does not receive its own edit as
    // a selection.
    const QSignalBlocker quiet(tree_);
    tree_->clear();
}

// Builds three levels: panel, then its drivers, then each driver's nodes. Only the panel's icon
// comes from the data; drivers and nodes use fixed images.
void QtConfigWindow::append_panel(const TreePanel& panel)
{
    const QSignalBlocker quiet(tree_);
    auto* top = new QTreeWidgetItem(tree_, QStringList{qs(panel.text)});
    top->setIcon(0, tree_icon(panel.image));
    for (const TreeDriver& d : panel.drivers) {
        auto* driver = new QTreeWidgetItem(top, QStringList{qs(d.text)});
        driver->setIcon(0, tree_icon(IMG_DRIVER));
        for (const std::string& n : d.nodes) {
            auto* node = new QTreeWidgetItem(driver, QStringList{qs(n)});
            node->setIcon(0, tree_icon(IMG_NODE));
        }
    }
}

void QtConfigWindow::remove_panel(int index)
{
    const QSignalBlocker quiet(tree_);
    // `takeTopLevelItem` returns null for an index out of range, and deleting null does nothing.
    delete tree_->takeTopLevelItem(index);
}

// Descends panel, then driver, then node, stopping at the first negative index. For example,
// {panel 1, driver 0, node -1} gives the first driver of the second panel. An out-of-range index
// yields null.
QTreeWidgetItem* QtConfigWindow::item_at(const TreePath& path) const
{
    if (path.none()) return nullptr;
    QTreeWidgetItem* item = tree_->topLevelItem(path.panel);
    if (item != nullptr && path.driver >= 0) item = item->child(path.driver);
    if (item != nullptr && path.node >= 0) item = item->child(path.node);
    return item;
}

TreePath QtConfigWindow::path_of(QTreeWidgetItem* item) const
{
    std::vector<int> indexes;
    // Climbs from the item to the root, prepending its index among its siblings. A third node
    // under the first driver of the third panel gives {2, 0, 2}. Fields below the item's depth
    // keep their defaults.
    for (; item != nullptr; item = item->parent())
        indexes.insert(indexes.begin(), item->parent() != nullptr ? item->parent()->indexOfChild(item)
                                                                  : tree_->indexOfTopLevelItem(item));
    TreePath p;
    if (!indexes.empty()) p.panel = indexes[0];
    if (indexes.size() > 1) p.driver = indexes[1];
    if (indexes.size() > 2) p.node = indexes[2];
    return p;
}

void QtConfigWindow::expand(const TreePath& item)
{
    if (QTreeWidgetItem* i = item_at(item)) i->setExpanded(true);
}

void QtConfigWindow::select(const TreePath& item)
{
    // Blocked so the logic's own selection is not echoed back to it. A path that resolves to
    // nothing leaves the tree with nothing selected.
    const QSignalBlocker quiet(tree_);
    tree_->clearSelection();
    if (QTreeWidgetItem* i = item_at(item)) {
        tree_->setCurrentItem(i);
        i->setSelected(true);
        tree_->scrollToItem(i);
    }
}

// Maps the logic's control ids to the buttons. An unknown id gives null, which
// `set_button_enabled` ignores.
QPushButton* QtConfigWindow::button(int id) const
{
    switch (id) {
    case IDOK: return ok_;
    case IDCANCEL: return cancel_;
    case ID_CFG_ADD: return add_;
    case ID_CFG_DELETE: return delete_;
    case ID_CFG_FIND: return find_;
    default: return nullptr;
    }
}

void QtConfigWindow::set_button_enabled(int id, bool enabled)
{
    if (QPushButton* b = button(id)) b->setEnabled(enabled);
}

void QtConfigWindow::close(int code) { done(code); }

// ---- add-by-address dialog ----

QtAddPanelWindow::QtAddPanelWindow(QWidget* parent, const Texts& texts) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(qs(texts.get(TXT_ADD_PANEL_PROMPT)), this));
    // Four fields in one frame, as an IP address control looks.
    auto* frame = new QWidget(this);
    frame->setObjectName("address");
    frame->setAutoFillBackground(true);
    frame->setBackgroundRole(QPalette::Base);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(0);
    // Four fields, each accepting 0..255 in at most three digits, with a dot label between
    // neighbours and none after the last.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        auto* f = new QLineEdit(frame);
        f->setValidator(new QIntValidator(0, 255, f));
        f->setMaxLength(3);
        f->setFrame(false);
        f->setAlignment(Qt::AlignCenter);
        f->setFixedWidth(36);
        fields_[i] = f;
        row->addWidget(f);
        if (i + 1 < fields_.size()) row->addWidget(new QLabel(".", frame));
    }
    // Typing a field's third digit moves focus to the next field and selects its text.
    // `textEdited` fires only on user edits, so `set_address` does not move the focus.
    for (std::size_t i = 0; i + 1 < fields_.size(); ++i) {
        QLineEdit* next = fields_[i + 1];
        connect(fields_[i], &QLineEdit::textEdited, this, [next](const QString& t) {
            if (t.size() == 3) {
                next->setFocus();
                next->selectAll();
            }
        });
    }
    layout->addWidget(frame);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = make_button(this, qs(texts.get(TXT_OK)), [this] {
        if (logic_ != nullptr) logic_->on_ok();
    });
    // With autoDefault off on both buttons, Enter anywhere in the dialog presses OK.
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(make_button(this, qs(texts.get(TXT_CANCEL)), [this] {
        if (logic_ != nullptr) logic_->on_cancel();
    }));
    layout->addLayout(buttons);
}

void QtAddPanelWindow::open_with(AddPanelDialog& logic)
{
    logic_ = &logic;
    logic.initialise();
}

int QtAddPanelWindow::run(AddPanelDialog& logic)
{
    open_with(logic);
    const int code = exec();
    logic_ = nullptr;
    return code;
}

void QtAddPanelWindow::reject()
{
    if (logic_ != nullptr) logic_->on_cancel();
}

void QtAddPanelWindow::set_title(const std::string& title) { setWindowTitle(qs(title)); }

// Field i gets the byte at shift 24 - 8i, most significant first. For example, 0xC0A80001 gives
// 192, 168, 0, 1.
void QtAddPanelWindow::set_address(uint32_t address)
{
    for (std::size_t i = 0; i < fields_.size(); ++i)
        fields_[i]->setText(QString::number((address >> (24 - 8 * i)) & 0xFF));
}

// Counts the non-empty fields; the validator still admits partial input, so 4 does not by itself
// mean a complete address.
int QtAddPanelWindow::filled_fields() const
{
    int n = 0;
    for (const QLineEdit* f : fields_) n += f->text().isEmpty() ? 0 : 1;
    return n;
}

// Shifts each field in, most significant first; an empty field reads as 0. For example, "10", "",
// "0", "5" gives 0x0A000005.
uint32_t QtAddPanelWindow::address() const
{
    uint32_t a = 0;
    for (const QLineEdit* f : fields_) a = a << 8 | (static_cast<uint32_t>(f->text().toUInt()) & 0xFF);
    return a;
}

void QtAddPanelWindow::focus_address()
{
    fields_[0]->setFocus();
    fields_[0]->selectAll();
}

void QtAddPanelWindow::close(int code) { done(code); }

// ---- progress window ----

QtProgressWindow::~QtProgressWindow() { close(); }

// Closes any earlier window first, so only one progress window exists at a time. It is non-modal,
// and Cancel calls `on_cancel`.
void QtProgressWindow::show(const std::string& title, const std::string& text, const std::string& cancel, int range,
                            std::function<void()> on_cancel)
{
    close();
    window_ = new QDialog(parent_);
    window_->setWindowTitle(qs(title));
    window_->setModal(false);
    auto* layout = new QVBoxLayout(window_);
    label_ = new QLabel(qs(text), window_);
    label_->setMinimumWidth(300);
    layout->addWidget(label_);
    bar_ = new QProgressBar(window_);
    bar_->setRange(0, range);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    cancel_ = make_button(window_, qs(cancel), std::move(on_cancel));
    row->addWidget(cancel_);
    layout->addLayout(row);
    window_->show();
}

void QtProgressWindow::update(const std::string& text, int range, int position)
{
    // Does nothing before `show` or after `close`.
    if (window_ == nullptr) return;
    label_->setText(qs(text));
    bar_->setRange(0, range);
    bar_->setValue(position);
    // Repaints at once, because the caller may not return to the event loop between updates.
    label_->repaint();
}

// Handles pending events once, so painting and Cancel clicks are processed while a search runs on
// this thread.
void QtProgressWindow::pump_one() { QCoreApplication::processEvents(); }

void QtProgressWindow::close()
{
    if (window_ == nullptr) return;
    window_->hide();
    // Uses `deleteLater` rather than `delete`, because `close` can run inside the Cancel button's
    // own click handler. The child pointers are nulled so that `update` and the accessors see no
    // window.
    window_->deleteLater();
    window_ = nullptr;
    label_ = nullptr;
    bar_ = nullptr;
    cancel_ = nullptr;
}

// ---- factory ----

std::unique_ptr<ConfigWindow> QtDialogFactory::config_window()
{
    // Each call builds a new window; the caller owns it through the unique_ptr.
    return std::make_unique<QtConfigWindow>(parent_, texts_);
}

std::unique_ptr<AddPanelWindow> QtDialogFactory::add_panel_window()
{
    return std::make_unique<QtAddPanelWindow>(parent_, texts_);
}

uint32_t QtDialogFactory::own_address() { return first_own_address(); }

}  // namespace linkrelay::app
