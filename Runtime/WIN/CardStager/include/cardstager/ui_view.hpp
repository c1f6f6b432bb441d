// A CopyView whose boxes and folder chooser go through the UI port and whose
// notes go to stderr; the progress, focus and cursor hooks do nothing unless a
// front-end overrides them.
#pragma once

#include "cardstager/copy_tool.hpp"
#include "vexa/ui.hpp"

namespace cardstager {

class UiCopyView : public CopyView {
public:
    explicit UiCopyView(vexa::ui::Ui& ui) : ui_(ui) {}
    void show_message(int id, const std::string& text) override;
    std::optional<std::string> choose_folder(const std::string& title) override;
    void set_progress_range(uint32_t) override {}
    void set_progress(uint32_t) override {}
    void focus(Field) override {}
    void set_runtime_path(const std::string&) override {}
    void wait_cursor(bool) override {}
    void note(const std::string& text) override;  // on stderr

    vexa::ui::Ui& ui() { return ui_; }

private:
    vexa::ui::Ui& ui_;
};

}  // namespace cardstager
