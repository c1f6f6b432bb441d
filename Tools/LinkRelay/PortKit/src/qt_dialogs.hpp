// The three dialogs as Qt widgets: they draw, forward their buttons to the
// logic and end when it says so. Controls carry their resource ids in their
// object names ("edit2000", "button2004", ...).
#pragma once

#include <QDialog>

#include "portkit/dialogs.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QWindow;

namespace portkit {

// Makes `w` a transient of the caller's window (native id; 0: none).
void set_native_owner(QWidget& w, void* owner);
QWindow* native_window(void* owner);

class QtComCountDialog final : public QDialog, public ComCountView {
public:
    QtComCountDialog(const Texts& texts, void* owner);

    vexa::ui::Answer message_box(const vexa::ui::MessageBox& box) override;
    void set_title(const std::string& title) override;
    void set_range(int low, int high) override;
    void set_position(int position) override;
    std::string edit_text() override;
    void bring_to_front() override;
    void end(int code) override { done(code); }
    int run(ComCountDialog& dlg) override;
    void reject() override;

private:
    QSpinBox* updown_;
    ComCountDialog* dlg_ = nullptr;
};

class QtInstallingDialog final : public QDialog, public InstallingView {
public:
    explicit QtInstallingDialog(const Texts& texts);

    void open(InstallingDialog& dlg) override;
    vexa::ui::Answer message_box(const vexa::ui::MessageBox& box) override;
    void set_title(const std::string& title) override;
    void set_range(int low, int high) override;
    void set_position(int position) override;
    void set_percent_text(const std::string& text) override;
    void set_status_text(const std::string& text) override;
    void hide_wizard_line() override;
    void hide_abort() override;
    void enable_abort(bool enabled) override;
    void place_topmost_at_origin() override;
    void refresh() override;
    // Neither Escape nor the close box ends it: only the install does.
    void reject() override {}

private:
    QLabel* wizard_;
    QLabel* status_;
    QProgressBar* bar_;
    QLabel* percent_;
    QPushButton* abort_;
    InstallingDialog* dlg_ = nullptr;
};

class QtCheckUninstallDialog final : public QDialog, public CheckUninstallView {
public:
    QtCheckUninstallDialog(const Texts& texts, void* owner);

    vexa::ui::Answer message_box(const vexa::ui::MessageBox& box) override;
    void set_title(const std::string& title) override;
    int list_width() override;
    void insert_column(int width) override;
    void clear_list() override;
    void add_item(const std::string& text) override;
    void bring_to_front() override;
    void end(int code) override;
    int run(CheckUninstallDialog& dlg) override;

private:
    QTreeWidget* list_;
    CheckUninstallDialog* dlg_ = nullptr;
    int ended_ = 0;
};

}  // namespace portkit
