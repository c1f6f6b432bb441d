// The five operations over scripted windows and an in-memory registry.
#include <gtest/gtest.h>

#include "fakes.hpp"

namespace portkit::test {
namespace {

// The three service names that make up the package; is_installed counts how many of these are
// present.
const std::vector<std::string> kPackage = {"vcpbus", "vcpudrv", "vcpgdrv"};

// Looks up string id `id` in the given language, English by default.
std::string text(int id, vexa::Language lang = vexa::Language::English) { return Texts(lang).get(id); }

// Names must match exactly, and order does not matter; a machine with no service manager (nullopt)
// gives 65535.
TEST(PortKitServices, CountAndTheCountDialogRefusal)
{
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> services;
        int32_t count;
    };
    const Case cases[] = {
        {"none", std::vector<std::string>{}, 0},
        {"others only", std::vector<std::string>{"serial", "usbhub"}, 0},
        {"bus only", std::vector<std::string>{"serial", "vcpbus"}, 1},
        {"whole package", std::vector<std::string>{"vcpgdrv", "a", "vcpbus", "vcpudrv"}, 3},
        {"names compare exactly", std::vector<std::string>{"VCPBUS", "vcpudrv2", "vcpgdrv "}, 0},
        {"no service manager", std::nullopt, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kit k;
        k.machine.services = c.services;
        EXPECT_EQ(k.kit.is_installed(), c.count);
        // The count dialog is refused without a word when anything is there.
        EXPECT_EQ(k.kit.get_install_count(nullptr), c.count == 0 ? -1 : -2);
        EXPECT_EQ(k.ui.count_dialogs, c.count == 0 ? 1 : 0);
        EXPECT_TRUE(k.ui.answers.shown.empty());
    }
}

// Each refused entry shows box 2001 and keeps the dialog open for another try; only 1–4, with
// blanks trimmed, is taken.
TEST(PortKitCountDialog, Table)
{
    struct Case {
        const char* name;
        std::deque<ScriptedComCount::Step> steps;
        int32_t result;
        int range_boxes;  // how many times 2001 was shown
    };
    const Case cases[] = {
        {"the first position", {{"1"}}, 1, 0},
        {"four", {{"4"}}, 4, 0},
        {"blanks around a number", {{" 3 "}}, 3, 0},
        {"cancel", {{std::nullopt}}, -1, 0},
        {"zero, then two", {{"0"}, {"2"}}, 2, 1},
        {"five, then cancel", {{"5"}, {std::nullopt}}, -1, 1},
        {"not a number reads as 0", {{"2x"}, {""}, {"-1"}, {"4"}}, 4, 3},
        {"past 32 bits reads as 0", {{"4294967297"}, {std::nullopt}}, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kit k;
        k.ui.count_steps = c.steps;
        EXPECT_EQ(k.kit.get_install_count(nullptr), c.result);
        ASSERT_EQ(k.ui.answers.shown.size(), static_cast<std::size_t>(c.range_boxes));
        for (const Shown& s : k.ui.answers.shown) {
            EXPECT_EQ(s.owner, "dialog2000");  // owned by the dialog, which stays open
            EXPECT_EQ(s.box.text, text(IDS_COUNT_RANGE));
            EXPECT_EQ(s.box.icon, vexa::ui::Icon::warning);
            EXPECT_EQ(s.box.buttons, vexa::ui::Buttons::ok);
        }
    }
}

// on_init sets the range to 1–4, fills in "1", sets the title in the dialog's language and brings
// the window to the front; count() stays 0 until an answer is taken.
TEST(PortKitCountDialog, OpensAtOneOfOneToFourInFront)
{
    Answers answers;
    ScriptedComCount view(answers, {});
    const Texts texts(vexa::Language::Japanese);
    ComCountDialog dlg(view, texts);
    dlg.on_init();
    EXPECT_EQ(view.range, (std::pair{1, 4}));
    EXPECT_EQ(view.edit, "1");
    EXPECT_EQ(view.title, "パススルー機能設定ツール");
    EXPECT_TRUE(view.in_front);
    EXPECT_EQ(dlg.count(), 0);
}

// A progress window of its own, created, over scripted boxes.
struct LoneWindow {
    // The last argument false keeps the abort button, and create() runs during construction, so
    // each test starts with the window open at position 0.
    explicit LoneWindow(uint32_t step_total) : dlg(view, texts, step_total, false) { dlg.create(); }
    Answers answers;
    InstallingRecord rec;
    // Handed by address to the scripted view, which gives access to the open dialog.
    InstallingDialog* current = nullptr;
    ScriptedInstalling view{answers, rec, &current};
    const Texts texts{vexa::Language::English};
    // Declared last so that view and texts are already built when dlg's initializer uses them.
    InstallingDialog dlg;
};

// bussetup N makes the services at once; the ports then come one by one,
// `pace` ms apart, as the platform installs them.
void install_package(Kit& k, uint32_t pace)
{
    k.machine.on_run = [&k, pace](const std::string& arg) {
        if (arg == "U") {
            k.machine.services = std::vector<std::string>{};
            return;
        }
        k.machine.services = kPackage;
        // Only the first character is read, so the count must be a single digit.
        const int n = arg[0] - '0';
        uint32_t t = k.loop.now_ms();
        for (int i = 0; i < n; ++i) {
            // Pair i gets user COM(3+2i), then panel COM(4+2i), each `pace` ms after the one
            // before; for pace 250 and N 2 that is COM3 at 250, COM4 at 500, COM5 at 750 and COM6
            // at 1000.
            k.loop.at(t += pace, [&k, i] { add_port(*k.reg, true, std::to_string(i), 3 + 2 * i); });
            k.loop.at(t += pace, [&k, i] { add_port(*k.reg, false, std::to_string(i), 4 + 2 * i); });
        }
    };
}

TEST(PortKitInstall, TwoPairsShowEveryPositionAndArePairedByPosition)
{
    Kit k;
    install_package(k, 250);
    k.ui.answers.queue = {Answer::ok};
    // Two pairs means four ports, and the notice says the wizard appears 4 times.
    EXPECT_EQ(k.kit.install(nullptr, 2, "/media/inf"), 0);

    ASSERT_EQ(k.ui.answers.shown.size(), 1u);
    const auto& notice = k.ui.answers.shown[0].box;
    EXPECT_NE(notice.text.find("The Wizzard will be displayed 4 times."), std::string::npos);
    EXPECT_EQ(notice.caption, "Pass-Through Configuration Tool");
    EXPECT_EQ(notice.icon, vexa::ui::Icon::information);

    ASSERT_EQ(k.machine.runs.size(), 1u);
    EXPECT_EQ(k.machine.runs[0].argv, (std::vector<std::string>{"/opt/portkit/bussetup", "2"}));
    EXPECT_EQ(k.machine.runs[0].workdir, "/media/inf");

    const InstallingRecord& w = k.ui.installing;
    EXPECT_EQ(w.title, "Pass-Through Configuration Tool");
    // The step total is 2N+1 = 5: one step for the bus, then one for each port, so each step is
    // 20%.
    EXPECT_EQ(w.range, (std::pair{0, 5}));
    EXPECT_EQ(w.positions, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    const std::string bus = text(IDS_STATUS_BUS), ports = text(IDS_STATUS_PORTS);
    EXPECT_EQ(w.lines, (std::vector<std::string>{"0%|" + bus, "20%|" + ports, "40%|" + ports, "60%|" + ports,
                                                 "80%|" + ports, "100%|" + ports}));
    EXPECT_FALSE(w.abort_enabled);  // at the step total
    EXPECT_FALSE(w.wizard_hidden);
    EXPECT_FALSE(w.abort_hidden);
    EXPECT_TRUE(w.topmost);
    EXPECT_TRUE(w.closed);

    // Ports are paired by position: user "0" (COM3) points to panel COM4, and panel "0" points
    // back to COM3.
    EXPECT_EQ(target_of(*k.reg, true, "0"), "COM4");
    EXPECT_EQ(target_of(*k.reg, false, "0"), "COM3");
    EXPECT_EQ(target_of(*k.reg, true, "1"), "COM6");
    EXPECT_EQ(target_of(*k.reg, false, "1"), "COM5");
}

TEST(PortKitInstall, RefusedWithoutShowingAnything)
{
    struct Case {
        const char* name;
        int32_t value;
        uint32_t major;
        bool bussetup;
        int32_t result;
        bool notice;
    };
    // The count is the low 16 bits and must be 1–4, otherwise the result is 1: 0x10000 gives 0 and
    // -1 gives 0xFFFF; a system major below 5 gives 2.
    const Case cases[] = {
        {"zero pairs", 0, 6, true, 1, false},
        {"five pairs", 5, 6, true, 1, false},
        {"only high bits", 0x10000, 6, true, 1, false},
        {"all bits", -1, 6, true, 1, false},
        {"system older than 5", 2, 4, true, 2, false},
        // The notice comes before bussetup is looked for.
        {"bussetup missing", 2, 5, false, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kit k;
        k.machine.os.major = c.major;
        if (!c.bussetup) k.machine.bussetup.reset();
        EXPECT_EQ(k.kit.install(nullptr, c.value, "/inf"), c.result);
        EXPECT_EQ(k.ui.answers.shown.size(), c.notice ? 1u : 0u);
        EXPECT_FALSE(k.ui.installing.open);
        EXPECT_TRUE(k.machine.runs.empty());
    }
}

TEST(PortKitInstall, TheLowSixteenBitsAreTheCount)
{
    Kit k;
    install_package(k, 10);
    // 0x7FFF0001 keeps its low bits, 1, so bussetup gets "1" and the range is 0 to 2·1+1 = 3.
    EXPECT_EQ(k.kit.install(nullptr, 0x7FFF0001, "/inf"), 0);
    EXPECT_EQ(k.machine.runs[0].argv[1], "1");
    EXPECT_EQ(k.ui.installing.range, (std::pair{0, 3}));
}

TEST(PortKitInstall, MinorVersionZeroHasNoNoticeAndNoAbort)
{
    Kit k;
    // With minor version 0, no notice is shown and the window hides both the wizard text and the
    // abort button.
    k.machine.os = {5, 0};
    install_package(k, 100);
    EXPECT_EQ(k.kit.install(nullptr, 1, "/inf"), 0);
    EXPECT_TRUE(k.ui.answers.shown.empty());
    EXPECT_TRUE(k.ui.installing.wizard_hidden);
    EXPECT_TRUE(k.ui.installing.abort_hidden);
    EXPECT_EQ(k.ui.installing.positions, (std::vector<int>{0, 1, 2, 3}));
}

TEST(PortKitInstall, APackageAlreadyPresentIsNotPolledButRepaired)
{
    Kit k;
    k.machine.services = kPackage;
    // The fourth argument is the target; each user port starts out pointing at a panel port that
    // is not its partner by position.
    add_port(*k.reg, true, "a", 7, 10);
    add_port(*k.reg, true, "b", 9, 8);
    add_port(*k.reg, false, "c", 8, 9);
    add_port(*k.reg, false, "d", 10, 7);
    // Four existing ports plus the bus step give 5.
    EXPECT_EQ(k.kit.progress_count(), 5u);
    EXPECT_EQ(k.kit.install(nullptr, 2, "/inf"), 0);
    EXPECT_EQ(k.machine.runs.size(), 1u);  // bussetup still runs
    // The ports are already there, so the window stays at position 0 and nothing is polled.
    EXPECT_EQ(k.ui.installing.positions, (std::vector<int>{0}));
    // Crossed pairs become pairs by position.
    EXPECT_EQ(target_of(*k.reg, true, "a"), "COM8");
    EXPECT_EQ(target_of(*k.reg, false, "c"), "COM7");
    EXPECT_EQ(target_of(*k.reg, true, "b"), "COM10");
    EXPECT_EQ(target_of(*k.reg, false, "d"), "COM9");
}

TEST(PortKitInstall, PairsOnlyWhereBothSidesHaveAPort)
{
    Kit k;
    k.machine.services = kPackage;
    for (int i = 0; i < 3; ++i) add_port(*k.reg, true, std::to_string(i), 1 + i);
    add_port(*k.reg, false, "0", 11);
    add_port(*k.reg, false, "1", 12);
    EXPECT_EQ(k.kit.install(nullptr, 2, "/inf"), 0);
    EXPECT_EQ(target_of(*k.reg, true, "0"), "COM11");
    EXPECT_EQ(target_of(*k.reg, true, "1"), "COM12");
    // User "2" has no panel partner and lies beyond the count of 2, so it is given no target.
    EXPECT_EQ(target_of(*k.reg, true, "2"), "");  // beyond the count and without a partner
}

TEST(PortKitInstall, AbortDuringThePollingRemovesAndAsksForTheRestart)
{
    for (const Answer restart : {Answer::yes, Answer::no}) {
        SCOPED_TRACE(vexa::ui::to_string(restart));
        Kit k;
        install_package(k, 400);
        // At 650 ms only COM3 has arrived (at 400); COM4 is due at 800.
        k.loop.at(650, [&k] {
            ASSERT_NE(k.ui.current, nullptr);
            k.ui.current->on_abort();
        });
        // The answers go to the notice, then to the abort question (ok confirms it), then to the
        // restart question.
        k.ui.answers.queue = {Answer::ok, Answer::ok, restart};
        EXPECT_EQ(k.kit.install(nullptr, 2, "/inf"), -1);

        const std::vector<std::string> want = {vexa::format(text(IDS_INSTALL_NOTICE).c_str(), 4),
                                               text(IDS_ASK_ABORT), text(IDS_ASK_RESTART)};
        EXPECT_EQ(k.ui.answers.texts(), want);
        const Shown& ask = k.ui.answers.shown[1];
        EXPECT_EQ(ask.owner, "dialog2002");
        EXPECT_EQ(ask.box.buttons, vexa::ui::Buttons::okcancel);
        EXPECT_EQ(ask.box.icon, vexa::ui::Icon::error);
        // Abort is asked with OK/Cancel and Cancel as the default, so just closing the box keeps
        // the install going.
        EXPECT_EQ(vexa::ui::default_answer(ask.box), Answer::cancel);
        EXPECT_EQ(k.ui.answers.shown[2].box.buttons, vexa::ui::Buttons::yesno);

        // One port had come; the window then says it is aborting and shows no more.
        EXPECT_EQ(k.ui.installing.positions, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(k.ui.installing.lines.back(), "40%|" + text(IDS_STATUS_ABORTING));
        EXPECT_FALSE(k.ui.installing.abort_enabled);
        ASSERT_EQ(k.machine.runs.size(), 2u);
        EXPECT_EQ(k.machine.runs[1].argv, (std::vector<std::string>{"/opt/portkit/bussetup", "U"}));
        // Removal after the abort runs bussetup "U" with an empty working folder.
        EXPECT_EQ(k.machine.runs[1].workdir, "");
        EXPECT_EQ(k.machine.restarts, restart == Answer::yes ? 1 : 0);
        // Nothing was paired.
        EXPECT_EQ(target_of(*k.reg, true, "0"), "");
    }
}

TEST(PortKitInstall, AbortDeclinedGoesOnAndAbortIsIgnoredOnceAborted)
{
    Kit k;
    install_package(k, 300);
    // Cancel on the abort question lets the install finish and return 0.
    k.loop.at(350, [&k] { k.ui.current->on_abort(); });  // Cancel: goes on
    k.ui.answers.queue = {Answer::ok, Answer::cancel};
    EXPECT_EQ(k.kit.install(nullptr, 1, "/inf"), 0);
    EXPECT_EQ(k.ui.answers.shown.size(), 2u);
    EXPECT_EQ(k.ui.installing.positions, (std::vector<int>{0, 1, 2, 3}));

    LoneWindow w(3);
    w.answers.queue = {Answer::ok};
    // The first abort is confirmed; the second is ignored, with no second box, and afterwards
    // show_position records nothing.
    w.dlg.on_abort();
    w.dlg.on_abort();
    w.dlg.show_position(2);
    EXPECT_EQ(w.answers.shown.size(), 1u);
    EXPECT_EQ(w.rec.positions, (std::vector<int>{0}));
}

TEST(PortKitInstall, MorePortsThanTheStepTotalReadAsTheEnd)
{
    LoneWindow w(5);
    // Position 0 is already shown, so it is not recorded again; 9 is past the total of 5 and is
    // shown as 5, which also disables abort.
    w.dlg.show_position(0);  // the same position again: nothing
    w.dlg.show_position(3);
    w.dlg.show_position(9);
    EXPECT_EQ(w.rec.positions, (std::vector<int>{0, 3, 5}));
    EXPECT_EQ(w.rec.lines.back(), "100%|" + text(IDS_STATUS_PORTS));
    EXPECT_FALSE(w.rec.abort_enabled);
}

TEST(PortKitRemoval, Table)
{
    using Step = ScriptedCheckUninstall::Step;
    struct Case {
        const char* name;
        int32_t mode;
        bool relay_tool;
        std::set<unsigned> busy;
        std::vector<Answer> answers;
        std::vector<Step> steps;  // the in-use dialog's presses
        bool let_go_at_notice;    // everything in use ends while notice 2012 is up
        std::vector<int> boxes;   // string ids shown, in order
        std::vector<std::vector<std::string>> lists;  // the dialog's list at each check
        int32_t result;
        bool bussetup_runs;
    };
    // let_go needs the case's Kit, which is only created inside the loop, so it reaches it through
    // this pointer, set on each iteration.
    Kit* current = nullptr;  // the case's kit, for the steps
    auto let_go = [&current] {
        current->machine.relay_tool = false;
        current->machine.busy_ports.clear();
    };
    // While the relay tool runs, its name takes the place of the panel ports in the list.
    const std::string relay = text(IDS_RELAY_TOOL);
    const Case cases[] = {
        {"mode 1, nothing in use", 1, false, {}, {}, {}, false, {}, {}, 0, true},
        {"mode 1, the relay tool and a user port; abort", 1, true, {3, 4}, {}, {{false, {}}}, false,
         {IDS_IN_USE, IDS_REMOVAL_CANCELLED}, {{relay, "COM3"}}, -1, false},
        {"mode 1, a panel port while the relay tool is away", 1, false, {4}, {}, {{false, {}}}, false,
         {IDS_IN_USE, IDS_REMOVAL_CANCELLED}, {{"COM4"}}, -1, false},
        {"mode 1, the dialog closed", 1, false, {5}, {}, {}, false, {IDS_IN_USE, IDS_REMOVAL_CANCELLED},
         {{"COM5"}}, -1, false},
        {"mode 1, retry while still in use, then after they are gone", 1, true, {5}, {},
         {{true, {}}, {true, let_go}}, false, {IDS_IN_USE, IDS_PROCEED_REMOVAL},
         {{relay, "COM5"}, {relay, "COM5"}, {}}, 0, true},
        {"mode 1, gone before the dialog opens", 1, false, {3}, {}, {}, true, {IDS_IN_USE}, {{}}, 0, true},
        {"mode 2, yes", 2, true, {3}, {Answer::yes}, {}, false, {IDS_ASK_REMOVE}, {}, 0, true},
        {"mode 2, no", 2, false, {}, {Answer::no}, {}, false, {IDS_ASK_REMOVE, IDS_REMOVAL_CANCELLED}, {}, -1, false},
        {"mode 0 neither checks nor asks", 0, true, {3}, {}, {}, false, {}, {}, 0, true},
        {"mode 3 neither checks nor asks", 3, true, {3}, {}, {}, false, {}, {}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kit k;
        current = &k;
        k.machine.services = kPackage;
        // Two linked pairs: user COM3 with panel COM4, and user COM5 with panel COM6.
        add_port(*k.reg, true, "0", 3, 4);
        add_port(*k.reg, false, "0", 4, 3);
        add_port(*k.reg, true, "1", 5, 6);
        add_port(*k.reg, false, "1", 6, 5);
        k.machine.relay_tool = c.relay_tool;
        k.machine.busy_ports = c.busy;
        k.ui.answers.queue = {c.answers.begin(), c.answers.end()};
        k.ui.check_steps = {c.steps.begin(), c.steps.end()};
        // Frees everything while the in-use notice is up, so the dialog's single check finds an
        // empty list and removal goes on.
        if (c.let_go_at_notice) k.ui.answers.on_show = [&](const Shown&) { let_go(); };
        EXPECT_EQ(k.kit.uninstall(nullptr, c.mode), c.result);

        std::vector<std::string> want;
        for (int id : c.boxes) want.push_back(text(id));
        EXPECT_EQ(k.ui.answers.texts(), want);
        for (const Shown& s : k.ui.answers.shown) {
            // Only the proceed box is owned by the in-use dialog (dialog2003); every other box is
            // owned by the caller.
            EXPECT_EQ(s.owner, s.box.text == text(IDS_PROCEED_REMOVAL) ? "dialog2003" : "caller") << s.box.text;
            EXPECT_EQ(s.box.icon, s.box.text == text(IDS_ASK_REMOVE) ? vexa::ui::Icon::question
                                                                      : vexa::ui::Icon::information);
        }
        EXPECT_EQ(k.ui.check_lists, c.lists);
        EXPECT_EQ(k.machine.runs.size(), c.bussetup_runs ? 1u : 0u);
        if (c.bussetup_runs) {
            EXPECT_EQ(k.machine.runs[0].argv.back(), "U");
        }
    }
}

// With no ports and no relay tool, the in-use check neither opens a port nor shows its dialog.
TEST(PortKitRemoval, NoPortsAndNoRelayToolStartsBussetupWithoutADialog)
{
    Kit k;
    k.machine.services = kPackage;
    EXPECT_EQ(k.kit.uninstall(nullptr, 1), 0);
    EXPECT_EQ(k.ui.check_dialogs, 0);
    EXPECT_TRUE(k.machine.opened.empty());
    EXPECT_EQ(k.machine.runs.size(), 1u);
}

// The retry finds nothing in use, but without bussetup the removal returns 1 after the dialog was
// shown once.
TEST(PortKitRemoval, TheDialogsColumnAndTheMissingBussetup)
{
    Kit k;
    add_port(*k.reg, true, "0", 3);
    k.machine.busy_ports = {3};
    k.ui.check_steps = {{true, [&k] { k.machine.busy_ports.clear(); }}};
    k.machine.bussetup.reset();
    EXPECT_EQ(k.kit.uninstall(nullptr, 1), 1);
    EXPECT_EQ(k.ui.check_dialogs, 1);
}

TEST(PortKitRestart, AsksOnlyWhenToldAndAlwaysReturnsZero)
{
    struct Case {
        int32_t value;
        std::vector<Answer> answers;
        std::size_t boxes;
        int restarts;
    };
    // 0 shows nothing; 1 and -7 ask and restart only on yes; 2 shows one box and restarts without
    // taking an answer.
    const Case cases[] = {{0, {}, 0, 0}, {1, {Answer::yes}, 1, 1}, {-7, {Answer::no}, 1, 0}, {2, {}, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Kit k;
        k.ui.answers.queue = {c.answers.begin(), c.answers.end()};
        EXPECT_EQ(k.kit.reboot(nullptr, c.value), 0);
        EXPECT_EQ(k.ui.answers.shown.size(), c.boxes);
        EXPECT_EQ(k.machine.restarts, c.restarts);
    }
}

TEST(PortKitWait, DispatchesWhatIsDueAndSleepsOtherwise)
{
    FakeLoop loop;
    int fired = 0;
    loop.at(0, [&] { ++fired; });
    loop.at(0, [&] { ++fired; });
    // A timeout of 0 dispatches at most one due event and does not move the clock.
    wait_with_loop(loop, 0);  // at most one
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(loop.now_ms(), 0u);
    loop.at(40, [&] { ++fired; });
    loop.at(500, [&] { ++fired; });
    // Runs the event due at 40, leaves the one at 500 pending, and sleeps until the clock reaches
    // 100.
    wait_with_loop(loop, 100);
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(loop.now_ms(), 100u);
}

}  // namespace
}  // namespace portkit::test
