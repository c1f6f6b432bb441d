// The copy dialog: draws the controls, forwards clicks to CopyTool and shows
// what it asks for. Hidden controls exist and carry their values.
#pragma once

#include <QDialog>

#include "cardstager/copy_tool.hpp"
#include "cardstager/ui_view.hpp"

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace cardstager {

struct DialogDeps {
    CopyEnv env;
    Path settings_file;
    vexa::ui::Ui& ui;
    // Starts the editor; the argument vector is editor path, project path.
    std::function<bool(const std::vector<std::string>&)> start;
};

class CopyDialog final : public QDialog, private UiCopyView {
    Q_OBJECT
public:
    explicit CopyDialog(DialogDeps deps, QWidget* parent = nullptr);
    ~CopyDialog() override;

    CopyTool& tool() { return tool_; }
    void on_copy();
    void on_browse_project();
    void on_browse_runtime();
    void on_editor();
    void on_about();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    // CopyView
    void set_progress_range(uint32_t max) override;
    void set_progress(uint32_t pos) override;
    void focus(Field f) override;
    void set_runtime_path(const std::string& path) override;
    void wait_cursor(bool on) override;

    void save();
    QString tr_id(int id) const;

    DialogDeps deps_;
    CopyTool tool_;
    bool saved_ = false;
    QLineEdit* project_ = nullptr;
    QLineEdit* runtime_ = nullptr;
    QLineEdit* readonly_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QCheckBox* model_ = nullptr;
    QCheckBox* ini_delete_ = nullptr;
    QCheckBox* font_ = nullptr;
    QCheckBox* protocol_ = nullptr;
};

}  // namespace cardstager
