// The search's modeless progress window: a text, a bar and Cancel.
#pragma once

#include <functional>
#include <string>

#include "linkrelay/strings.hpp"

namespace linkrelay {

// The window side. One view serves one search at a time: show, updates, close.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    // Creates the window; Cancel in it calls `on_cancel`.
    virtual void show(const std::string& title, const std::string& text, const std::string& cancel, int range,
                      std::function<void()> on_cancel) = 0;
    virtual void update(const std::string& text, int range, int position) = 0;
    // Handles one pending event, so that the window stays alive between steps.
    virtual void pump_one() = 0;
    virtual void close() = 0;
    // For views without a button (a console): true once the user asked to stop.
    virtual bool poll_cancel() { return false; }
};

class ProgressDialog {
public:
    ProgressDialog(ProgressView& view, const Texts& texts) : view_(view), texts_(texts) {}
    ~ProgressDialog() { destroy(); }
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    void create(const std::string& text, int range);
    void set_text(const std::string& text);
    void set_range(int range);  // position back to 0
    void set_position(int position);
    void advance(int step = 1);
    bool cancelled();
    void destroy();

    // Cancel: the text says the search is being stopped; the owner closes the window.
    void on_cancel();

    const std::string& text() const { return text_; }
    int range() const { return range_; }
    int position() const { return position_; }

private:
    void redraw();

    ProgressView& view_;
    const Texts& texts_;
    std::string text_;
    int range_ = 0;
    int position_ = 0;
    bool created_ = false;
    bool cancelled_ = false;
};

}  // namespace linkrelay
