/*
 * Wraps a progress view with cancel support. create shows the view, and text, range and position
 * changes redraw it and pump one message so it stays live. cancelled() polls the view for a
 * cancel. A cancel switches the text to the aborting message once. Once destroy has closed the
 * view, updates do nothing until create is called again.
 */
#include "linkrelay/progress_dialog.hpp"

#include <algorithm>

namespace linkrelay {

void ProgressDialog::create(const std::string& text, int range)
{
    text_ = text;
    range_ = std::max(range, 0);
    position_ = 0;
    cancelled_ = false;
    created_ = true;
    view_.show(texts_.get(TXT_FIND_TITLE), text_, texts_.get(TXT_CANCEL), range_, [this] { on_cancel(); });
    view_.pump_one();
}

void ProgressDialog::redraw()
{
    if (!created_) return;
    view_.update(text_, range_, position_);
    view_.pump_one();
}

void ProgressDialog::set_text(const std::string& text)
{
    text_ = text;
    redraw();
}

void ProgressDialog::set_range(int range)
{
    range_ = std::max(range, 0);
    position_ = 0;
    redraw();
}

void ProgressDialog::set_position(int position)
{
    // Clamped to 0 through range_; for example, range 3 with position 5 shows 3.
    position_ = std::clamp(position, 0, range_);
    redraw();
}

void ProgressDialog::advance(int step) { set_position(position_ + step); }

bool ProgressDialog::cancelled()
{
    if (created_ && !cancelled_ && view_.poll_cancel()) on_cancel();
    return cancelled_;
}

void ProgressDialog::on_cancel()
{
    if (!created_ || cancelled_) return;
    cancelled_ = true;
    text_ = texts_.get(IDS_ABORTING);
    view_.update(text_, range_, position_);  // no pump: this runs inside one
}

void ProgressDialog::destroy()
{
    if (!created_) return;
    created_ = false;
    view_.close();
}

}  // namespace linkrelay
