// The Option menu's trace entry, driven through a scripted window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "trace_menu.hpp"

namespace linkrelay::app {
namespace {

// Stands in for the window. Each ask_trace_file call hands out the next queued answer, and errors
// and the check state are kept for the test to compare.
struct ScriptedView final : TraceMenuView {
    std::vector<std::optional<std::string>> files;  // answers to the file question, in order
    std::vector<std::string> errors;
    bool checked = false;
    std::optional<std::string> ask_trace_file() override
    {
        // Once the queue is used up it answers as a cancelled question, so an unexpected extra ask
        // looks like a cancel to the menu.
        if (files.empty()) return std::nullopt;
        auto f = files.front();
        files.erase(files.begin());
        return f;
    }
    void show_trace_error(const std::string& text) override { errors.push_back(text); }
    void set_trace_checked(bool on) override { checked = on; }
};

TEST(TraceMenu, StartsWhereTheUserSaysAndStopsOnTheNextClick)
{
    // The process id in the name keeps concurrent runs of this test in different processes from
    // sharing one trace file.
    const std::string path = ::testing::TempDir() + "trace_menu_" + std::to_string(::getpid()) + ".pcapng";
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool started;
        std::string error;
    } cases[] = {
        {"cancelled", std::nullopt, false, ""},
        {"a file", path, true, ""},
        {"a file that cannot be written", "/nonexistent-dir/t.pcapng", false,
         "The traffic trace could not be written.\ncannot write /nonexistent-dir/t.pcapng: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Texts texts(vexa::Language::English);
        TraceSwitch trace("linkrelay");
        ScriptedView view;
        // One answer only, so if the menu asked a second time it would get nullopt.
        view.files = {c.file};
        TraceMenu menu(trace, texts, view);
        menu.on_click();
        EXPECT_EQ(trace.Active(), c.started);
        EXPECT_EQ(view.checked, c.started);
        // The expected failure is one message: the menu's text, a newline, then the cause with the
        // path. The other cases expect no message at all.
        EXPECT_EQ(view.errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
        // Only a started trace has a file to finish and measure.
        if (!c.started) continue;
        // One point is recorded between the two clicks, so the finished file is then expected to
        // exceed 100 bytes.
        trace.Record(SerialTracePoint(1, TraceDirection::to_panel), vexa::as_bytes("x"));
        menu.on_click();  // the second click completes the file without asking
        EXPECT_FALSE(trace.Active());
        EXPECT_FALSE(view.checked);
        EXPECT_GT(std::filesystem::file_size(path), 100u);
        // Removing the file lets a later case or run start without it.
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace linkrelay::app
