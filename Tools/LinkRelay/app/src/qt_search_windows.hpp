// The Qt windows of Add and Config: the configuration dialog, the
// add-by-address dialog and the search's progress window. They draw and
// forward; the logic classes decide.
#pragma once

#include <QDialog>
#include <QIcon>
#include <array>
#include <memory>

#include "linkrelay/config_editor.hpp"

// Declares the Qt widgets behind the search front-end's window interfaces. There is a
// configuration dialog with a port list, a three-level tree and action buttons; an address dialog
// of four byte fields; a modeless progress window; and the factory that creates them. Both dialogs
// keep a non-owning pointer to the logic object while it is bound and override `accept` and
// `reject`, so only that logic can end them through `close(code)`. Accessors to the inner widgets
// let callers drive or inspect the windows directly.
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace linkrelay::app {

// The tree's four images: panel, driver, node, added panel.
QIcon tree_icon(int image);

class QtConfigWindow final : public QDialog, public ConfigWindow {
public:
    QtConfigWindow(QWidget* parent, const Texts& texts);

    // Binds the logic, lets it initialise, runs modally and unbinds; it returns the code given to
    // `close`.
    int run(ConfigDialog& logic) override;
    // Binds the logic and fills the window without running it (tests, pictures).
    void open_with(ConfigDialog& logic);

    void set_title(const std::string& title) override;
    void set_ports(const std::vector<std::string>& names) override;
    void select_port(int index) override;
    int selected_port() const override;
    void clear_tree() override;
    void append_panel(const TreePanel& panel) override;
    void remove_panel(int index) override;
    void expand(const TreePath& item) override;
    void select(const TreePath& item) override;
    void set_button_enabled(int id, bool enabled) override;
    void close(int code) override;

    QTreeWidget* tree() const { return tree_; }
    QComboBox* ports() const { return ports_; }
    // Null for an id that is not one of the five buttons.
    QPushButton* button(int id) const;

    // Empty, so no built-in path closes the dialog; only the logic ends it, through `close(code)`.
    void accept() override {}
    void reject() override;  // Escape and the close box are the logic's Cancel

private:
    QTreeWidgetItem* item_at(const TreePath& path) const;
    TreePath path_of(QTreeWidgetItem* item) const;

    // Non-owning; set only between `open_with` and the end of `run`. The signal handlers check it
    // for null.
    ConfigDialog* logic_ = nullptr;
    QComboBox* ports_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* find_ = nullptr;
};

class QtAddPanelWindow final : public QDialog, public AddPanelWindow {
public:
    QtAddPanelWindow(QWidget* parent, const Texts& texts);

    int run(AddPanelDialog& logic) override;
    void open_with(AddPanelDialog& logic);

    void set_title(const std::string& title) override;
    void set_address(uint32_t address) override;
    int filled_fields() const override;
    uint32_t address() const override;
    void focus_address() override;
    void close(int code) override;

    // No bounds check: `i` must be 0..3.
    QLineEdit* field(int i) const { return fields_[static_cast<std::size_t>(i)]; }
    void accept() override {}
    void reject() override;

private:
    AddPanelDialog* logic_ = nullptr;
    // Octets most significant first: field 0 holds the top byte.
    std::array<QLineEdit*, 4> fields_{};
};

// Modeless: created when a search shows it, deleted when the search ends.
class QtProgressWindow final : public ProgressView {
public:
    // The window is built only in `show`; until then every pointer below is null.
    explicit QtProgressWindow(QWidget* parent) : parent_(parent) {}
    ~QtProgressWindow() override;

    void show(const std::string& title, const std::string& text, const std::string& cancel, int range,
              std::function<void()> on_cancel) override;
    void update(const std::string& text, int range, int position) override;
    void pump_one() override;
    void close() override;

    QDialog* window() const { return window_; }
    QLabel* label() const { return label_; }
    QProgressBar* bar() const { return bar_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    QWidget* parent_;
    // Parented to `parent_`; freed with `deleteLater` in `close`.
    QDialog* window_ = nullptr;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

class QtDialogFactory final : public DialogFactory {
public:
    QtDialogFactory(QWidget* parent, const Texts& texts) : parent_(parent), texts_(texts), progress_(parent) {}
    std::unique_ptr<ConfigWindow> config_window() override;
    std::unique_ptr<AddPanelWindow> add_panel_window() override;
    // The same progress window is returned every time, unlike the dialogs, which are new per call.
    ProgressView& progress_window() override { return progress_; }
    uint32_t own_address() override;

private:
    QWidget* parent_;
    const Texts& texts_;
    QtProgressWindow progress_;
};

}  // namespace linkrelay::app
