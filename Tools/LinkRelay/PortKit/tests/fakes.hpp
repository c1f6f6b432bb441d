// Scripted stand-ins for the installer library's ports: a machine, an event
// loop on a manual clock, and windows that answer from a script and record
// what they were asked to show.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "linkrelay/platform_adapters.hpp"
#include "portkit/portkit.hpp"
#include "vexa/clock.hpp"
#include "vexa/format.hpp"
#include "vexa/registry.hpp"

namespace portkit::test {

using vexa::ui::Answer;

// A port instance of one side, written into a registry as the bus writes it.
inline void add_port(vexa::reg::Registry& reg, bool user, const std::string& instance, int com, int target = -1)
{
    // Writes under the side's enum key plus "\\" plus the instance: com 5 gives PortName "COM5",
    // and the default target of -1 writes no TargetPortName.
    const std::string key = std::string(user ? linkrelay::kUserEnumKey : linkrelay::kPanelEnumKey) + "\\" + instance;
    reg.set_string(key, "ClassGUID", linkrelay::kPortsClassGuid);
    reg.set_string(key, "Service", user ? "vcpudrv" : "vcpgdrv");
    reg.set_string(key + "\\Device Parameters", "PortName", vexa::format("COM%d", com));
    if (target >= 0) reg.set_string(key + "\\Device Parameters", "TargetPortName", vexa::format("COM%d", target));
}

// Returns "" when there is no target, since v starts empty and the lookup's return value is not
// checked.
inline std::string target_of(vexa::reg::Registry& reg, bool user, const std::string& instance)
{
    std::string v;
    const std::string key = std::string(user ? linkrelay::kUserEnumKey : linkrelay::kPanelEnumKey) + "\\" + instance;
    reg.get_string(key + "\\Device Parameters", "TargetPortName", v);
    return v;
}

// One bussetup call as the machine saw it.
struct Run {
    std::vector<std::string> argv;
    std::string workdir;
};

class FakeMachine final : public Machine {
public:
    // Defaults to an empty list; set it to nullopt to make driver_services return no list at all.
    std::optional<std::vector<std::string>> services = std::vector<std::string>{};
    OsVersion os{6, 1};
    // Set to nullopt to make find_bussetup find nothing.
    std::optional<std::string> bussetup = std::string("/opt/portkit/bussetup");
    bool relay_tool = false;
    // Ports for which port_opens answers false.
    std::set<unsigned> busy_ports;
    std::vector<Run> runs;
    std::vector<unsigned> opened;  // every port the in-use check tried
    int restarts = 0;
    // What running bussetup does to the machine, given its argument.
    std::function<void(const std::string&)> on_run;

    std::optional<std::vector<std::string>> driver_services() override { return services; }
    OsVersion os_version() override { return os; }
    std::optional<std::string> find_bussetup() override { return bussetup; }
    // Records the call, pumps once, then applies on_run to argv[1] only when there is an argument;
    // it always reports success.
    bool run_and_wait(const std::vector<std::string>& argv, const std::string& workdir,
                      const std::function<void()>& pump) override
    {
        runs.push_back({argv, workdir});
        pump();
        if (on_run && argv.size() > 1) on_run(argv[1]);
        return true;
    }
    bool relay_tool_running() override { return relay_tool; }
    bool port_opens(unsigned com) override
    {
        opened.push_back(com);
        return busy_ports.count(com) == 0;
    }
    // Counts the restarts; the pump is never called.
    void restart(const std::function<void()>&) override { ++restarts; }
};

// Time moves only by the loop's own sleeps; events fire when their time has come.
class FakeLoop final : public EventLoop {
public:
    vexa::ManualClock clock;
    // Keyed by due time; events with the same time run in the order they were added, since emplace
    // places them after equal keys.
    std::multimap<uint32_t, std::function<void()>> events;

    void at(uint32_t ms, std::function<void()> f) { events.emplace(ms, std::move(f)); }
    // Runs only the earliest event, and only once it is due; otherwise it returns false, so
    // wait_with_loop sleeps and the clock moves 1 ms. Example: after at(5, f), a 10 ms wait runs f
    // when the clock reaches 5.
    bool dispatch_one() override
    {
        auto it = events.begin();
        if (it == events.end() || it->first > clock.now_ms()) return false;
        // The event is moved out and erased before it is called, so f may add new events with at()
        // without invalidating the iterator.
        auto f = std::move(it->second);
        events.erase(it);
        f();
        return true;
    }
    uint32_t now_ms() override { return clock.now_ms(); }
    void sleep_1ms() override { clock.advance(1); }
};

// One box as shown: who owned it and what it said.
struct Shown {
    std::string owner;  // "caller" or the dialog's name
    vexa::ui::MessageBox box;
};

// Answers every box from one queue, in order, as a user would; an empty queue
// takes the box's default button.
struct Answers {
    std::deque<Answer> queue;
    std::vector<Shown> shown;
    std::function<void(const Shown&)> on_show;  // what the user does while a box is up
    // Records the box first and calls on_show, so a test can act while the box is up (press Abort,
    // say); only then is an answer taken.
    Answer take(const std::string& owner, const vexa::ui::MessageBox& box)
    {
        shown.push_back({owner, box});
        if (on_show) on_show(shown.back());
        if (queue.empty()) return vexa::ui::default_answer(box);
        const Answer a = queue.front();
        queue.pop_front();
        return a;
    }
    // The text of every box shown so far, in order.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& s : shown) out.push_back(s.box.text);
        return out;
    }
};

// The count dialog: each step either types a text and presses OK, or cancels.
class ScriptedComCount final : public ComCountView {
public:
    struct Step {
        std::optional<std::string> ok_with;  // nothing: Cancel
    };
    ScriptedComCount(Answers& answers, std::deque<Step> steps) : answers_(answers), steps_(std::move(steps)) {}

    Answer message_box(const vexa::ui::MessageBox& box) override { return answers_.take("dialog2000", box); }
    void set_title(const std::string& t) override { title = t; }
    void set_range(int lo, int hi) override { range = {lo, hi}; }
    void set_position(int p) override { edit = std::to_string(p); }
    std::string edit_text() override { return edit; }
    void bring_to_front() override { in_front = true; }
    void end(int c) override { code = c; }
    // Calls on_init, then plays steps until the logic ends the dialog with a nonzero code; when
    // the steps run out it cancels once and stops. A step whose OK is rejected leads on to the
    // next step.
    int run(ComCountDialog& dlg) override
    {
        dlg.on_init();
        while (code == 0) {
            if (steps_.empty()) {
                dlg.on_cancel();
                break;
            }
            const Step s = steps_.front();
            steps_.pop_front();
            if (!s.ok_with) {
                dlg.on_cancel();
                continue;
            }
            // Overwrites the edit, so edit_text returns the typed text, not the last set position.
            edit = *s.ok_with;
            dlg.on_ok();
        }
        return code;
    }

    // Public so that tests can read what the logic set.
    std::string title, edit;
    std::pair<int, int> range{0, 0};
    bool in_front = false;
    int code = 0;

private:
    Answers& answers_;
    std::deque<Step> steps_;
};

// What the progress window showed, refresh by refresh.
struct InstallingRecord {
    std::string title;
    std::pair<int, int> range{0, 0};
    std::vector<int> positions;
    std::vector<std::string> lines;  // "percent|status" at each refresh
    bool wizard_hidden = false, abort_hidden = false, abort_enabled = true;
    bool topmost = false, open = false, closed = false;
};

class ScriptedInstalling final : public InstallingView {
public:
    ScriptedInstalling(Answers& answers, InstallingRecord& rec, InstallingDialog** current)
        : answers_(answers), rec_(rec), current_(current)
    {
    }
    // Marks the window closed and clears ScriptedUi::current, so a test sees no open progress
    // window once the view is destroyed.
    ~ScriptedInstalling() override
    {
        rec_.closed = true;
        *current_ = nullptr;
    }
    // Stores the logic so that scheduled test events can press Abort through ScriptedUi::current.
    void open(InstallingDialog& dlg) override
    {
        rec_.open = true;
        *current_ = &dlg;
    }
    Answer message_box(const vexa::ui::MessageBox& box) override { return answers_.take("dialog2002", box); }
    void set_title(const std::string& t) override { rec_.title = t; }
    void set_range(int lo, int hi) override { rec_.range = {lo, hi}; }
    void set_position(int p) override { rec_.positions.push_back(p); }
    void set_percent_text(const std::string& t) override { percent_ = t; }
    void set_status_text(const std::string& t) override { status_ = t; }
    void hide_wizard_line() override { rec_.wizard_hidden = true; }
    void hide_abort() override { rec_.abort_hidden = true; }
    void enable_abort(bool e) override { rec_.abort_enabled = e; }
    void place_topmost_at_origin() override { rec_.topmost = true; }
    // Setting a text records nothing; each refresh keeps the latest pair as "percent|status".
    void refresh() override { rec_.lines.push_back(percent_ + "|" + status_); }

private:
    Answers& answers_;
    InstallingRecord& rec_;
    InstallingDialog** current_;
    std::string percent_, status_;
};

// The in-use dialog: each step runs its action (a port let go, say), then presses Retry or Abort.
class ScriptedCheckUninstall final : public CheckUninstallView {
public:
    struct Step {
        bool retry = false;
        std::function<void()> before;
    };
    // Steps and lists are held by reference and shared with ScriptedUi, so one script serves every
    // in-use dialog in turn, while count steps are moved into each count dialog.
    ScriptedCheckUninstall(Answers& answers, std::deque<Step>& steps, std::vector<std::vector<std::string>>& lists)
        : answers_(answers), steps_(steps), lists_(lists)
    {
    }
    Answer message_box(const vexa::ui::MessageBox& box) override { return answers_.take("dialog2003", box); }
    void set_title(const std::string& t) override { title = t; }
    // A fixed width, where the Qt dialog reports its list's width.
    int list_width() override { return 250; }
    void insert_column(int w) override { column = w; }
    // Each clear starts a new recorded list, and add_item appends to the latest one.
    void clear_list() override { lists_.emplace_back(); }
    void add_item(const std::string& text) override { lists_.back().push_back(text); }
    void bring_to_front() override {}
    void end(int c) override { code = c; }
    // Each step runs its action, then presses Retry or Abort, until the logic ends the dialog with
    // a nonzero code; when the steps run out it aborts once and stops.
    int run(CheckUninstallDialog& dlg) override
    {
        dlg.on_init();
        while (code == 0) {
            if (steps_.empty()) {
                dlg.on_abort();
                break;
            }
            Step s = steps_.front();
            steps_.pop_front();
            if (s.before) s.before();
            if (s.retry) dlg.on_retry();
            else dlg.on_abort();
        }
        return code;
    }

    std::string title;
    int column = 0;
    int code = 0;

private:
    Answers& answers_;
    std::deque<Step>& steps_;
    std::vector<std::vector<std::string>>& lists_;
};

class ScriptedUi final : public Ui {
public:
    Answers answers;
    std::deque<ScriptedComCount::Step> count_steps;
    std::deque<ScriptedCheckUninstall::Step> check_steps;
    std::vector<std::vector<std::string>> check_lists;  // the list at every check into it
    int count_dialogs = 0, check_dialogs = 0;
    std::vector<int> check_columns;
    InstallingRecord installing;
    InstallingDialog* current = nullptr;  // the open progress window's logic

    Answer message_box(void* owner, const vexa::ui::MessageBox& box) override
    {
        // A null owner is recorded as "caller", any other owner as "caller-window".
        return answers.take(owner == nullptr ? "caller" : "caller-window", box);
    }
    std::unique_ptr<ComCountView> com_count_view(void*) override
    {
        ++count_dialogs;
        // The script moves into this dialog, so a second count dialog sees only steps added since;
        // with none, it cancels.
        return std::make_unique<ScriptedComCount>(answers, std::move(count_steps));
    }
    std::unique_ptr<InstallingView> installing_view() override
    {
        // The view writes the open window's logic into `current` and clears it when destroyed.
        return std::make_unique<ScriptedInstalling>(answers, installing, &current);
    }
    std::unique_ptr<CheckUninstallView> check_uninstall_view(void*) override
    {
        ++check_dialogs;
        return std::make_unique<ScriptedCheckUninstall>(answers, check_steps, check_lists);
    }
};

// A PortKit over the fakes and an in-memory registry.
struct Kit {
    // Members are built in declaration order, so ports and kit come after the registry and the
    // fakes they refer to; reordering them would bind references to members not yet built.
    explicit Kit(vexa::Language lang = vexa::Language::English) : texts(lang) {}
    Texts texts;
    FakeMachine machine;
    FakeLoop loop;
    ScriptedUi ui;
    std::unique_ptr<vexa::reg::Registry> reg = vexa::reg::make_memory_registry();
    linkrelay::RegistryPorts ports{*reg};
    PortKit kit{{machine, ports, loop, ui, texts}};
};

}  // namespace portkit::test
