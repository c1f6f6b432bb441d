/*
 * Tests the platform-neutral part of the UI port: style-word decoding and default buttons, and the
 * ConsoleUi answer cursor shared by boxes, choosers and ask. They also cover reading the list from
 * VEXA_ANSWERS, console selection from the environment, and answer-word round trips. Several tests
 * set and unset process environment variables.
 */
#include "vexa/ui.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace vexa::ui;

namespace {

// The last case puts position 3 on a two-button set, so the default falls back to the first
// button, yes.
TEST(MessageBoxStyle, PlatformStyleWordsDecode) {
    struct Case {
        std::uint32_t style;
        Buttons buttons;
        Icon icon;
        Answer default_answer;
    } cases[] = {
        {0, Buttons::ok, Icon::none, Answer::ok},
        {16, Buttons::ok, Icon::error, Answer::ok},
        {48, Buttons::ok, Icon::warning, Answer::ok},
        {64, Buttons::ok, Icon::information, Answer::ok},
        {52, Buttons::yesno, Icon::warning, Answer::yes},
        {292, Buttons::yesno, Icon::question, Answer::no},  // second button is the default
        {0x1 | 0x100, Buttons::okcancel, Icon::none, Answer::cancel},
        {0x2 | 0x200, Buttons::abortretryignore, Icon::none, Answer::ignore},
        {0x3 | 0x200, Buttons::yesnocancel, Icon::none, Answer::cancel},
        {0x5, Buttons::retrycancel, Icon::none, Answer::retry},
        {0x4 | 0x300, Buttons::yesno, Icon::none, Answer::yes},  // no fourth button: the first
    };
    for (const auto& c : cases) {
        const MessageBox box = MessageBox::from_style("cap", "text", c.style);
        EXPECT_EQ(box.buttons, c.buttons) << c.style;
        EXPECT_EQ(box.icon, c.icon) << c.style;
        EXPECT_EQ(default_answer(box), c.default_answer) << c.style;
    }
}

TEST(ConsoleUi, AnswersAreTakenInOrderAcrossBoxesAndChoosers) {
    std::ostringstream err;
    // Seven entries after trimming, used in order: yes, No (matched case-insensitively), the path,
    // retry, ok, cancel, ok.
    ConsoleUi ui(" yes, No ,/tmp/p.vzj,retry,ok,cancel,ok", err);
    const MessageBox ask = MessageBox::from_style("Tool", "Reboot now?", 292);
    EXPECT_EQ(ui.message_box(ask), Answer::yes);
    EXPECT_EQ(ui.message_box(ask), Answer::no);
    EXPECT_EQ(ui.choose_file({"Open", "", "ProjectData (*.vzj)|*.vzj||"}), "/tmp/p.vzj");
    // "retry" is no button of a yes/no box: used up, the default taken.
    EXPECT_EQ(ui.message_box(ask), Answer::no);
    EXPECT_EQ(ui.choose_folder({"Card folder", "/media/cf"}), "/media/cf");  // ok = as shown
    // "cancel" makes the chooser return nullopt.
    EXPECT_EQ(ui.choose_folder({"Card folder", "/media/cf"}), std::nullopt);
    EXPECT_EQ(ui.choose_file({"Open", "", ""}), std::nullopt);  // ok with nothing shown
    // All seven entries are used up.
    EXPECT_EQ(ui.answers_left(), 0u);
    // Used up: each box takes its default, each chooser cancels.
    EXPECT_EQ(ui.message_box(MessageBox::from_style("CardStager", "Copying complete.", 0)), Answer::ok);
    // 292 makes the second button the default, so the used-up list gives no.
    EXPECT_EQ(ui.message_box(ask), Answer::no);
    EXPECT_EQ(ui.choose_folder({"Card folder", "/x"}), std::nullopt);

    const std::string out = err.str();
    // rfind at position 0 checks a prefix: one line per box and chooser, in call order.
    EXPECT_EQ(out.rfind("[Tool] Reboot now?\n[Tool] Reboot now?\n[Open] choose a file\n", 0), 0u) << out;
    EXPECT_NE(out.find("[CardStager] Copying complete.\n"), std::string::npos);

    // Seven scripted calls plus three after the list ran out; rejected answers and cancelled
    // choosers still leave a record.
    ASSERT_EQ(ui.history().size(), 10u);
    EXPECT_EQ(ui.history()[2].caption, "Open");
    EXPECT_EQ(ui.history()[2].answer, "/tmp/p.vzj");
    // Index 3 is the box that got "retry" and fell back to no.
    EXPECT_EQ(ui.history()[3].answer, "no");
    // Index 7 is the first call after the list ran out.
    EXPECT_EQ(ui.history()[7].text, "Copying complete.");
}

TEST(ConsoleUi, ReadsTheAnswerListFromTheEnvironment) {
    setenv("VEXA_ANSWERS", "cancel,ok", 1);
    ConsoleUi ui;
    // Unsetting right after construction shows the list is read only once, in the constructor.
    unsetenv("VEXA_ANSWERS");
    const MessageBox box = MessageBox::from_style("c", "t", 1);
    EXPECT_EQ(ui.message_box(box), Answer::cancel);
    EXPECT_EQ(ui.message_box(box), Answer::ok);
    // The list is used up, and style 1 is ok/cancel with default position 0, so ok.
    EXPECT_EQ(ui.message_box(box), Answer::ok);
}

TEST(ConsoleUi, DialogsTakeRawAnswersFromTheSameList) {
    std::ostringstream err;
    ConsoleUi ui("3,yes", err);
    // ask returns the entry raw, even though "3" is no answer word.
    EXPECT_EQ(ui.ask("Count", "how many?"), "3");
    EXPECT_EQ(ui.message_box(MessageBox::from_style("c", "sure?", 4)), Answer::yes);
    // Once the list is used up, ask returns nullopt and records "(none)".
    EXPECT_EQ(ui.ask("Count", "again?"), std::nullopt);
    EXPECT_EQ(err.str().rfind("[Count] how many?\n", 0), 0u);
    ASSERT_EQ(ui.history().size(), 3u);
    EXPECT_EQ(ui.history()[0].answer, "3");
    EXPECT_EQ(ui.history()[2].answer, "(none)");
}

TEST(ConsoleUi, ConsoleIsChosenWithoutADisplay) {
    struct Case {
        const char* ui;
        const char* display;
        const char* wayland;
        bool console;
    } cases[] = {
        {"console", ":0", nullptr, true},
        {nullptr, nullptr, nullptr, true},
        {nullptr, "", nullptr, true},
        {nullptr, ":0", nullptr, false},
        {nullptr, nullptr, "wayland-0", false},
        {"qt", ":0", nullptr, false},
    };
    // A null value unsets the variable, so an absent DISPLAY and an empty one are separate cases.
    auto put = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    for (const auto& c : cases) {
        put("VEXA_UI", c.ui);
        put("DISPLAY", c.display);
        put("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(console_wanted(), c.console) << (c.ui ? c.ui : "-") << " " << (c.display ? c.display : "-");
    }
}

TEST(Answers, WordsRoundTrip) {
    for (Answer a : {Answer::ok, Answer::cancel, Answer::abort, Answer::retry, Answer::ignore, Answer::yes, Answer::no})
        EXPECT_EQ(parse_answer(to_string(a)), a);
    // Surrounding spaces are trimmed and case is ignored.
    EXPECT_EQ(parse_answer(" YES "), Answer::yes);
    EXPECT_FALSE(parse_answer("maybe").has_value());
}

}  // namespace
