// The three dialogs of the installer library: UI-free logic behind small view
// ports. A view shows, forwards its buttons to the logic, and ends when told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "linkrelay/relay_types.hpp"
#include "portkit/machine.hpp"
#include "portkit/strings.hpp"
#include "vexa/ui.hpp"

namespace portkit {

// How a dialog ended.
enum DialogEnd : int { END_OK = 1, END_CANCEL = 2 };

// The box types of the string table; every box has caption string 2002.
enum class BoxKind {
    Information,  // OK
    Warning,      // OK
    Question,     // Yes, No
    Stop,         // OK, Cancel; Cancel is the default
};
vexa::ui::MessageBox make_box(const Texts& texts, std::string text, BoxKind kind);

// What every dialog view does; its boxes are owned by the dialog.
class DialogView {
public:
    virtual ~DialogView() = default;
    virtual vexa::ui::Answer message_box(const vexa::ui::MessageBox& box) = 0;
    virtual void set_title(const std::string& title) = 0;
};

class ComCountDialog;
class InstallingDialog;
class CheckUninstallDialog;

// Dialog 2000: read-only number edit 2000 with its up-down control 2001, OK, Cancel.
class ComCountView : public DialogView {
public:
    virtual void set_range(int low, int high) = 0;
    virtual void set_position(int position) = 0;
    virtual std::string edit_text() = 0;
    virtual void bring_to_front() = 0;
    virtual void end(int code) = 0;
    // Modal: calls dlg.on_init(), forwards OK and Cancel until end(); the end code.
    virtual int run(ComCountDialog& dlg) = 0;
};

// Dialog 2002, modeless: progress bar 2002, percent text 2005, status text
// 2006, wizard line 2009, Abort button 2004. Destroying the view closes it.
class InstallingView : public DialogView {
public:
    // Shows the window; its Abort button goes to dlg.on_abort() from then on.
    virtual void open(InstallingDialog& dlg) = 0;
    virtual void set_range(int low, int high) = 0;
    virtual void set_position(int position) = 0;
    virtual void set_percent_text(const std::string& text) = 0;
    virtual void set_status_text(const std::string& text) = 0;
    virtual void hide_wizard_line() = 0;
    virtual void hide_abort() = 0;
    virtual void enable_abort(bool enabled) = 0;
    // Top-most, moved to the screen's top-left corner, size kept.
    virtual void place_topmost_at_origin() = 0;
    // Draws the changed texts now.
    virtual void refresh() = 0;
};

// Dialog 2003: list view 2007 (one column, no header), Retry (1), Abort (2).
class CheckUninstallView : public DialogView {
public:
    virtual int list_width() = 0;
    virtual void insert_column(int width) = 0;
    virtual void clear_list() = 0;
    virtual void add_item(const std::string& text) = 0;
    virtual void bring_to_front() = 0;
    virtual void end(int code) = 0;
    // Modal: calls dlg.on_init(), which may end it at once; then forwards Retry and Abort.
    virtual int run(CheckUninstallDialog& dlg) = 0;
};

class ComCountDialog {
public:
    ComCountDialog(ComCountView& view, const Texts& texts) : view_(view), texts_(texts) {}
    void on_init();
    void on_ok();
    void on_cancel();
    // The confirmed count, 0 until OK.
    uint16_t count() const { return count_; }

private:
    ComCountView& view_;
    const Texts& texts_;
    uint16_t count_ = 0;
};

class InstallingDialog {
public:
    InstallingDialog(InstallingView& view, const Texts& texts, uint32_t step_total, bool wizard_hidden)
        : view_(view), texts_(texts), step_total_(step_total), wizard_hidden_(wizard_hidden)
    {
    }
    // Shows the window with position 0.
    void create();
    void show_position(uint32_t position);
    void on_abort();
    bool aborted() const { return aborted_; }

private:
    InstallingView& view_;
    const Texts& texts_;
    uint32_t step_total_;
    bool wizard_hidden_;
    bool aborted_ = false;
    int64_t last_shown_ = -1;
};

// The ports and the relay tool that keep a removal from going ahead.
struct InUseCheck {
    Machine& machine;
    const Texts& texts;
    const std::vector<linkrelay::ComPair>& user;
    const std::vector<linkrelay::ComPair>& panel;

    // True when nothing is in use; `found` (when given) gets one entry per user:
    // the relay tool (string 2009), then "COM<n>" per port that did not open.
    bool run(std::vector<std::string>* found) const;
};

class CheckUninstallDialog {
public:
    CheckUninstallDialog(CheckUninstallView& view, const Texts& texts, const InUseCheck& check)
        : view_(view), texts_(texts), check_(check)
    {
    }
    void on_init();
    void on_retry();
    void on_abort();

private:
    bool check_into_list();

    CheckUninstallView& view_;
    const Texts& texts_;
    const InUseCheck& check_;
};

}  // namespace portkit
