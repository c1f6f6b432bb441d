// Message boxes and file/folder choosers behind one small port, so that
// dialog logic runs the same with Qt widgets, on a console, or in tests.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::ui {

// Button sets and answers carry the platform's numbers (MB_OK = 0 ..., IDOK = 1 ...).
enum class Buttons { ok = 0, okcancel = 1, abortretryignore = 2, yesnocancel = 3, yesno = 4, retrycancel = 5 };
enum class Icon { none = 0, error = 0x10, question = 0x20, warning = 0x30, information = 0x40 };
enum class Answer { ok = 1, cancel = 2, abort = 3, retry = 4, ignore = 5, yes = 6, no = 7 };

struct MessageBox {
    std::string caption;
    std::string text;
    Buttons buttons = Buttons::ok;
    Icon icon = Icon::none;
    int default_button = 0;  // position in the button set, 0-based

    // From a platform style word, e.g. 292 = yes/no, question icon, second button default.
    static MessageBox from_style(std::string_view caption, std::string_view text, std::uint32_t style);
};

// The buttons of a set in display order.
std::vector<Answer> buttons_of(Buttons b);
// The default button's answer (the first button when the position is out of range).
Answer default_answer(const MessageBox& box);
// "ok", "cancel", "abort", "retry", "ignore", "yes", "no".
const char* to_string(Answer a);
std::optional<Answer> parse_answer(std::string_view word);

struct FileChooser {
    std::string title;
    std::string initial;  // path shown first; may be empty
    // The platform's filter form "Name (*.x)|*.x|All Files (*.*)|*.*||".
    std::string filter;
};

struct FolderChooser {
    std::string title;
    std::string initial;
};

class Ui {
public:
    virtual ~Ui() = default;
    // Modal; returns the button pressed (the platform returns cancel/no for a closed box).
    virtual Answer message_box(const MessageBox& box) = 0;
    // Path of an existing file chosen to open, or nullopt when cancelled.
    virtual std::optional<std::string> choose_file(const FileChooser& c) = 0;
    virtual std::optional<std::string> choose_folder(const FolderChooser& c) = 0;
};

// Console stand-in: each box prints "[caption] text" to `err` and takes the next
// answer of the list; when the list is used up, the box's default button.
// An answer that is not one of the box's buttons is used up and the default
// taken. Choosers print "[title] ..." and take the next entry as the path;
// "cancel" or a used-up list cancels, "ok" takes the initial path.
// One object owns the cursor, so a program must share one instance.
class ConsoleUi : public Ui {
public:
    // `answers` is a comma list as in VEXA_ANSWERS (no commas in paths).
    explicit ConsoleUi(std::string_view answers, std::ostream& err);
    // Answers from $VEXA_ANSWERS, printing to std::cerr.
    ConsoleUi();

    Answer message_box(const MessageBox& box) override;
    std::optional<std::string> choose_file(const FileChooser& c) override;
    std::optional<std::string> choose_folder(const FolderChooser& c) override;
    // For console stand-ins of dialogs: prints "[caption] prompt" and takes the
    // next answer as it stands (a word, a number, a path); nothing when used up.
    std::optional<std::string> ask(const std::string& caption, const std::string& prompt);

    // Everything asked so far, for tests: one entry per box or chooser.
    struct Record {
        std::string caption;  // box caption or chooser title
        std::string text;     // box text; empty for choosers
        std::string answer;   // answer word, chosen path, or "cancel"
    };
    const std::vector<Record>& history() const { return history_; }
    std::size_t answers_left() const { return answers_.size() - next_; }

private:
    std::optional<std::string> next_answer();
    std::optional<std::string> choose(const std::string& kind, const std::string& title,
                                      const std::string& initial);

    std::vector<std::string> answers_;
    std::size_t next_ = 0;
    std::ostream* err_;
    std::vector<Record> history_;
};

// True when boxes must go to the console: VEXA_UI=console, or neither DISPLAY
// nor WAYLAND_DISPLAY is set.
bool console_wanted();

}  // namespace vexa::ui
