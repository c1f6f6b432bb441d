// The main dialog's window: list, buttons, menu bar, tray icon. It only draws
// and forwards; MainDialog decides.
#pragma once

#include <QDialog>
#include <atomic>
#include <map>
#include <memory>

#include "linkrelay/main_dialog.hpp"
#include "vexa/ui.hpp"

class QEventLoop;
class QMenu;
class QMenuBar;
class QPushButton;
class QSystemTrayIcon;
class QTableWidget;

namespace linkrelay::app {

class MainWindow final : public QDialog {
public:
    explicit MainWindow(const Texts& texts);
    ~MainWindow() override;

    void attach(MainDialog* dialog) { dialog_ = dialog; }
    const Texts& texts() const { return texts_; }

    QTableWidget* list() const { return list_; }
    QPushButton* button(int id) const;
    QMenuBar* menu_bar() const { return menu_bar_; }
    QSystemTrayIcon* tray() const { return tray_; }
    // Builds (without showing) the popup menu the logic would open.
    std::unique_ptr<QMenu> make_menu(const std::vector<MenuItem>& items) const;

    // Undo and redo of check boxes without reporting them to the logic.
    void set_check_quietly(int row, bool checked);
    void select_quietly(int row);

    void accept() override {}
    void reject() override {}  // Escape does nothing; the logic ends the dialog with done()

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void build_menu_bar(const Texts& texts);

    const Texts& texts_;
    MainDialog* dialog_ = nullptr;
    QTableWidget* list_ = nullptr;
    std::map<int, QPushButton*> buttons_;
    QMenuBar* menu_bar_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    bool quiet_ = false;
};

// The MainView port over the window.
class QtView final : public MainView {
public:
    QtView(MainWindow& window, vexa::ui::Ui& ui) : w_(window), ui_(ui) {}
    void attach(MainDialog* dialog) { dialog_ = dialog; }
    int ended() const { return ended_; }
    // Runs the window until the logic ends it. Not QDialog::exec: that loop would
    // also end when the window hides to the tray.
    int run();

    int message_box(const std::string& text, const std::string& caption, unsigned style) override;
    void set_title(const std::string& title) override;
    void add_about_to_system_menu(const std::string&) override {}
    void setup_list(const std::vector<ListColumn>& columns) override;
    void insert_row(std::size_t row, const std::array<std::string, 4>& texts) override;
    void delete_row(std::size_t row) override;
    void set_row_check(std::size_t row, bool checked) override;
    void select_row(int row) override;
    void set_button_enabled(int id, bool enabled) override;
    void show_normal() override;
    void hide() override;
    void bring_to_front() override;
    void add_tray_icon(const std::string& tip) override;
    void remove_tray_icon() override;
    int popup_menu(MenuKind kind, const std::vector<MenuItem>& items) override;
    void end_dialog(int code) override;
    void show_about() override;
    bool run_option_dialog(RelayOptions& options) override;
    void post_completion() override;
    void pump(uint32_t max_ms) override;

private:
    MainWindow& w_;
    vexa::ui::Ui& ui_;
    MainDialog* dialog_ = nullptr;
    QEventLoop* loop_ = nullptr;
    int ended_ = 0;
};

QIcon app_icon();

}  // namespace linkrelay::app
