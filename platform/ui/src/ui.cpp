/*
 * Implements the platform-neutral half of the UI port. It decodes platform style words into a
 * MessageBox, maps button sets to answers and answers to words, and picks the console backend from
 * the environment. It also provides ConsoleUi, which replays a scripted answer list. ConsoleUi
 * keeps one cursor over that list, shared by message_box, the choosers and ask, so answers are
 * used strictly in call order whatever kind of dialog asks. Each of those calls appends one Record
 * to the history.
 */
#include "vexa/ui.hpp"

#include <cstdlib>
#include <iostream>

namespace vexa::ui {

namespace {

// One table serves both to_string and parse_answer, so the two stay inverse of each other.
constexpr struct {
    Answer answer;
    const char* word;
} kWords[] = {
    {Answer::ok, "ok"},         {Answer::cancel, "cancel"}, {Answer::abort, "abort"},
    {Answer::retry, "retry"},   {Answer::ignore, "ignore"}, {Answer::yes, "yes"},
    {Answer::no, "no"},
};

// Strips spaces and tabs at the front, and also CR and LF at the back, so a list ending in a
// newline still parses.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Case folding covers ASCII letters only, so "No" and "NO" match "no"; every other byte must match
// exactly.
bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

MessageBox MessageBox::from_style(std::string_view caption, std::string_view text,
                                  std::uint32_t style) {
    MessageBox box;
    box.caption = std::string(caption);
    box.text = std::string(text);
    // The low nibble is the button set; 6 to 15 name no set here and fall back to ok. For example,
    // 292 = 0x124 gives 4, yes/no.
    const std::uint32_t b = style & 0x0F;
    box.buttons = b <= 5 ? static_cast<Buttons>(b) : Buttons::ok;
    const std::uint32_t i = style & 0xF0;
    // Only 0x10, 0x20, 0x30 and 0x40 pass the mask and range test; 292 gives 0x20, question, and
    // 0x50 to 0xF0 show no icon.
    box.icon = (i >= 0x10 && i <= 0x40) ? static_cast<Icon>(i) : Icon::none;
    // Bits 8 to 11 give the 0-based default position, so 292 gives 1, the second button. The
    // position is not checked against the set here; default_answer handles positions out of range.
    box.default_button = static_cast<int>((style >> 8) & 0x0F);
    return box;
}

std::vector<Answer> buttons_of(Buttons b) {
    switch (b) {
    case Buttons::ok: return {Answer::ok};
    case Buttons::okcancel: return {Answer::ok, Answer::cancel};
    case Buttons::abortretryignore: return {Answer::abort, Answer::retry, Answer::ignore};
    case Buttons::yesnocancel: return {Answer::yes, Answer::no, Answer::cancel};
    case Buttons::yesno: return {Answer::yes, Answer::no};
    case Buttons::retrycancel: return {Answer::retry, Answer::cancel};
    }
    // Reached only for a value outside the enum.
    return {Answer::ok};
}

Answer default_answer(const MessageBox& box) {
    const auto set = buttons_of(box.buttons);
    // For example, a yes/no box with position 3 has only two buttons, so yes, the first, is
    // returned.
    if (box.default_button < 0 || static_cast<std::size_t>(box.default_button) >= set.size())
        return set.front();
    return set[static_cast<std::size_t>(box.default_button)];
}

const char* to_string(Answer a) {
    for (const auto& w : kWords)
        if (w.answer == a) return w.word;
    return "?";
}

std::optional<Answer> parse_answer(std::string_view word) {
    word = trim(word);
    for (const auto& w : kWords)
        if (equal_nocase(word, w.word)) return w.answer;
    return std::nullopt;
}

bool console_wanted() {
    const char* mode = std::getenv("VEXA_UI");
    if (mode && std::string_view(mode) == "console") return true;
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // An empty DISPLAY or WAYLAND_DISPLAY counts as unset. VEXA_UI must be exactly "console"; any
    // other value leaves the choice to the display variables.
    return !(x && *x) && !(w && *w);
}

ConsoleUi::ConsoleUi(std::string_view answers, std::ostream& err) : err_(&err) {
    answers = trim(answers);
    // Blank input yields no answers at all, rather than one empty entry.
    if (answers.empty()) return;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = answers.find(',', start);
        // On the last piece comma is npos, and substr clamps the count to the rest of the string.
        // Each entry is trimmed, and "a,,b" keeps an empty middle entry.
        answers_.emplace_back(trim(answers.substr(start, comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

// An unset VEXA_ANSWERS gives an empty list, so every box takes its default.
ConsoleUi::ConsoleUi() : ConsoleUi(std::getenv("VEXA_ANSWERS") ? std::getenv("VEXA_ANSWERS") : "", std::cerr) {}

std::optional<std::string> ConsoleUi::next_answer() {
    if (next_ >= answers_.size()) return std::nullopt;
    return answers_[next_++];
}

Answer ConsoleUi::message_box(const MessageBox& box) {
    *err_ << '[' << box.caption << "] " << box.text << std::endl;
    // The default is taken before the list is read, so a used-up list or a rejected word falls
    // back to it.
    Answer answer = default_answer(box);
    if (const auto word = next_answer()) {
        const auto parsed = parse_answer(*word);
        const auto set = buttons_of(box.buttons);
        bool offered = false;
        // A word that does not parse, or names a button absent from this set, leaves offered
        // false; the word is still used up.
        for (Answer a : set) offered = offered || (parsed && a == *parsed);
        if (offered)
            answer = *parsed;
        else
            *err_ << "  (answer \"" << *word << "\" is not a button here; taking "
                  << to_string(answer) << ")" << std::endl;
    }
    history_.push_back({box.caption, box.text, to_string(answer)});
    return answer;
}

std::optional<std::string> ConsoleUi::choose(const std::string& kind, const std::string& title,
                                             const std::string& initial) {
    *err_ << '[' << title << "] choose a " << kind << std::endl;
    std::optional<std::string> result;
    if (const auto word = next_answer()) {
        // With an empty initial path, "ok" cancels, since there is no path to return.
        if (equal_nocase(*word, "ok")) {
            if (!initial.empty()) result = initial;
        } else if (!word->empty() && !equal_nocase(*word, "cancel")) {
            result = *word;
        }
    }
    history_.push_back({title, {}, result ? *result : "cancel"});
    return result;
}

std::optional<std::string> ConsoleUi::ask(const std::string& caption, const std::string& prompt) {
    *err_ << '[' << caption << "] " << prompt << std::endl;
    auto word = next_answer();
    // Unlike the choosers, ask returns the word raw without parsing, and an empty entry comes back
    // as an empty string.
    history_.push_back({caption, prompt, word ? *word : "(none)"});
    return word;
}

std::optional<std::string> ConsoleUi::choose_file(const FileChooser& c) {
    return choose("file", c.title, c.initial);
}

std::optional<std::string> ConsoleUi::choose_folder(const FolderChooser& c) {
    return choose("folder", c.title, c.initial);
}

}  // namespace vexa::ui
