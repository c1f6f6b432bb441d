/*
 * Tests the dialog for picking a port and a node by driving it through a scripted view, scripted
 * message boxes and three callbacks, then runs the main dialog's Add and Config commands end to
 * end on a fake registry, profile, panel service and windows. The fixture's open wires the
 * callbacks to its fields and calls set_title, give_setting when editing, set_free_ports,
 * append_panels and then initialise. next_search, next_ask and next_address are what the search,
 * ask-by-address and address-entry callbacks return: an empty optional is a cancelled step, an
 * empty list an answer with nothing found. A TreePath holds panel, driver and node indexes, -1
 * marking a level below the selection.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "linkrelay/config_dialog.hpp"
#include "linkrelay/main_dialog.hpp"
#include "panel_fakes.hpp"
#include "vexa/format.hpp"

namespace linkrelay {
namespace {

using test::ScriptedBoxes;
using test::ScriptedConfigView;

// English texts, so expected strings below are the English entries.
const Texts kTexts{vexa::Language::English};
constexpr uint32_t kA = 0xC0A80A05, kX = 0xC0A80A09, kY = 0xC0A80A0A;

// Every panel gets two drivers: first_driver, named D plus its id, with nodes 1 PLC-1 and 2 PLC-2,
// and driver 4, D4, with node 1 Press. Tests pass first_driver to tell two records of one panel
// apart.
PanelInfo Panel(LinkKind kind, uint32_t address, uint8_t first_driver = 1)
{
    return {kind,
            address,
            {{first_driver, "D" + std::to_string(first_driver), {{1, "PLC-1"}, {2, "PLC-2"}}},
             {4, "D4", {{1, "Press"}}}}};
}

struct ConfigDialogTest : ::testing::Test {
    ScriptedConfigView view;
    ScriptedBoxes boxes;
    // Default answers are empty lists: a search or ask that ran and found nothing, not a cancel.
    std::optional<PanelList> next_search = PanelList{};
    std::optional<PanelList> next_ask = PanelList{};
    std::optional<uint32_t> next_address;
    std::vector<uint32_t> asked;
    // Runs inside the search callback, while the dialog is still busy with it.
    std::function<void()> while_searching;
    std::unique_ptr<ConfigDialog> dlg;

    // Default ports 7, 3, 5 are out of order, so a view showing COM3, COM5, COM7 proves the dialog
    // sorts them.
    void open(PanelList panels, std::vector<uint8_t> ports = {7, 3, 5}, const RelaySetting* edit = nullptr)
    {
        dlg = std::make_unique<ConfigDialog>(ConfigDialogDeps{
            view, kTexts, std::ref(boxes),
            [this] {
                if (while_searching) while_searching();
                return next_search;
            },
            [this](uint32_t a) {
                asked.push_back(a);
                return next_ask;
            },
            [this] { return next_address; }});
        dlg->set_title("Add");
        if (edit != nullptr) dlg->give_setting(*edit);
        dlg->set_free_ports(std::move(ports));
        dlg->append_panels(std::move(panels));
        dlg->initialise();
    }
    std::vector<std::string> tree_texts() const
    {
        std::vector<std::string> t;
        // Tags each text with its icon, so one comparison checks both the added mark and the added
        // image.
        for (const TreePanel& p : view.tree) t.push_back(p.text + (p.image == IMG_ADDED ? " [3]" : " [0]"));
        return t;
    }
    void pick(const TreePath& item)
    {
        view.selected = item;
        dlg->on_selection(item);
    }
};

TEST_F(ConfigDialogTest, OpensWithSortedFreePortsAndTheFirstNode)
{
    // The USB panel shows USB whatever its address, the added one gets the mark, and the first
    // panel and its first driver open with their first node selected, which enables OK.
    open({Panel(LinkKind::EthernetFound, kA), Panel(LinkKind::Usb, 0, 7), Panel(LinkKind::EthernetAdded, kX)});
    EXPECT_EQ(view.title, "Add");
    EXPECT_EQ(view.ports, (std::vector<std::string>{"COM3", "COM5", "COM7"}));
    EXPECT_EQ(view.port, 0);
    EXPECT_EQ(tree_texts(), (std::vector<std::string>{"192.168.010.005 [0]", "USB [0]", "192.168.010.009 - Added [3]"}));
    EXPECT_EQ(view.tree[1].drivers[0], (TreeDriver{"D7", {"PLC-1", "PLC-2"}}));
    EXPECT_EQ(view.expanded, (std::set<std::pair<int, int>>{{0, -1}, {0, 0}}));
    EXPECT_EQ(view.selected, (TreePath{0, 0, 0}));
    EXPECT_TRUE(view.buttons[IDOK]);
    EXPECT_FALSE(view.buttons[ID_CFG_DELETE]);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ConfigDialogTest, EditModeSelectsTheSettingsPortAndNode)
{
    struct Case {
        const char* name;
        std::string panel, driver, node;
        TreePath selected;
    } cases[] = {
        {"found panel", "192.168.010.005", "D4", "Press", {0, 1, 0}},
        {"added panel, matched without its mark", "192.168.010.009", "D1", "PLC-2", {1, 0, 1}},
        {"panel no longer found", "192.168.010.077", "D1", "PLC-1", {}},
        {"node no longer there", "192.168.010.005", "D1", "PLC-9", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives across cases, so the view is cleared before each open.
        view = {};
        RelaySetting s;
        s.com = 5;
        s.panel_text = c.panel;
        s.driver_name = c.driver;
        s.node_name = c.node;
        // The setting's port 5 is at index 1 among the sorted free ports; its panel text matches a
        // panel's text without the added mark, and a panel or node that is gone leaves nothing
        // selected and OK off.
        open({Panel(LinkKind::EthernetFound, kA), Panel(LinkKind::EthernetAdded, kX)}, {7, 3, 5}, &s);
        EXPECT_EQ(view.port, 1);  // COM5
        EXPECT_EQ(view.selected, c.selected);
        EXPECT_EQ(view.buttons[IDOK], !c.selected.none());
        if (!c.selected.none()) {
            EXPECT_TRUE(view.expanded.count({c.selected.panel, c.selected.driver}));
        }
    }
}

TEST_F(ConfigDialogTest, AnEmptyTreeOrNoFreePortSaysSo)
{
    // No panels: one information box with the not-found text and its hint joined by a line break,
    // and OK stays off.
    open({});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].first, kTexts.get(IDS_NOT_FOUND) + "\n" + kTexts.get(IDS_NOT_FOUND_HINT));
    EXPECT_EQ(boxes.shown[0].second, unsigned{MB_STYLE_INFO});
    EXPECT_FALSE(view.buttons[IDOK]);

    // Without a free port the dialog fills nothing more.
    view = {};
    boxes.shown.clear();
    open({Panel(LinkKind::EthernetFound, kA)}, {});
    EXPECT_TRUE(view.ports.empty());
    EXPECT_TRUE(view.tree.empty());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ConfigDialogTest, OnlyANodeEnablesOkAndOnlyAnAddedPanelAtOrAfterTheSelectionEnablesDelete)
{
    open({Panel(LinkKind::EthernetFound, kA), Panel(LinkKind::EthernetAdded, kX), Panel(LinkKind::Usb, 0)});
    struct Case {
        TreePath item;
        bool ok, del;
    } cases[] = {
        {{0, -1, -1}, false, true}, {{1, -1, -1}, false, true}, {{2, -1, -1}, false, false},
        {{0, 0, -1}, false, false}, {{1, 0, 1}, true, false},   {{}, false, false},
    };
    // Panel 0 is found but the added panel 1 follows it, so Delete is on; USB panel 2 has no added
    // panel at or after it. In these cases driver and node selections leave Delete off, and only
    // the node enables OK.
    for (const Case& c : cases) {
        pick(c.item);
        EXPECT_EQ(view.buttons[IDOK], c.ok) << c.item.panel << c.item.driver << c.item.node;
        EXPECT_EQ(view.buttons[ID_CFG_DELETE], c.del) << c.item.panel << c.item.driver << c.item.node;
    }
}

TEST_F(ConfigDialogTest, OkGivesTheSettingOfTheSelectedNode)
{
    open({Panel(LinkKind::EthernetFound, kA), Panel(LinkKind::EthernetAdded, kX), Panel(LinkKind::Usb, 0, 7)});
    view.port = 2;  // COM7
    pick({0, 0, -1});
    dlg->on_ok();  // a driver: nothing
    // A double click on a driver is ignored like OK, so the dialog stays open.
    dlg->on_double_click();
    EXPECT_EQ(view.closed, 0);

    struct Case {
        TreePath item;
        LinkKind kind;
        uint32_t address;
        const char* panel_text;
        uint8_t driver_id, node_id;
        const char* driver, *node;
    } cases[] = {
        {{1, 1, 0}, LinkKind::EthernetAdded, kX, "192.168.010.009", 4, 1, "D4", "Press"},
        {{2, 0, 1}, LinkKind::Usb, 0, "USB", 7, 2, "D7", "PLC-2"},
        {{0, 0, 0}, LinkKind::EthernetFound, kA, "192.168.010.005", 1, 1, "D1", "PLC-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel_text);
        view.closed = 0;
        pick(c.item);
        // A double click on a node closes with IDOK; the result takes the chosen port, the panel's
        // kind, address and text, the driver and node ids and names, and starts offline.
        dlg->on_double_click();
        EXPECT_EQ(view.closed, IDOK);
        ASSERT_TRUE(dlg->result());
        const RelaySetting& s = *dlg->result();
        EXPECT_EQ(s.com, 7);
        EXPECT_EQ(s.link_kind, c.kind);
        EXPECT_EQ(s.address, c.address);
        EXPECT_EQ(s.panel_text, c.panel_text);
        EXPECT_EQ(s.driver_id, c.driver_id);
        EXPECT_EQ(s.node_id, c.node_id);
        EXPECT_EQ(s.driver_name, c.driver);
        EXPECT_EQ(s.node_name, c.node);
        EXPECT_FALSE(s.online);
    }
}

TEST_F(ConfigDialogTest, AddByAddressMarksNewPanelsAndShowsFoundOnesOnce)
{
    struct Case {
        const char* name;
        PanelInfo answer;
        std::vector<std::string> tree;
        LinkKind kind;
    } cases[] = {
        {"a new panel is marked", Panel(LinkKind::EthernetFound, kY),
         {"192.168.010.005 [0]", "192.168.010.009 - Added [3]", "192.168.010.010 - Added [3]"}, LinkKind::EthernetAdded},
        {"a found panel stays found, shown once", Panel(LinkKind::EthernetFound, kA, 2),
         {"192.168.010.009 - Added [3]", "192.168.010.005 [0]"}, LinkKind::EthernetFound},
        {"an added panel again stays added, shown once", Panel(LinkKind::EthernetFound, kX),
         {"192.168.010.005 [0]", "192.168.010.009 - Added [3]"}, LinkKind::EthernetAdded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = {};
        asked.clear();
        open({Panel(LinkKind::EthernetFound, kA), Panel(LinkKind::EthernetAdded, kX)});
        pick({1, 1, 0});  // the added panel's Press node
        next_address = c.answer.address;
        // The ask answers with the panel at the entered address, EthernetFound in every case, so
        // the expected kind shows what the dialog makes of it: a new address becomes added, A
        // stays found and moves to the end, X stays added in place.
        next_ask = PanelList{c.answer};
        dlg->on_add();
        EXPECT_EQ(asked, std::vector<uint32_t>{c.answer.address});
        EXPECT_EQ(tree_texts(), c.tree);
        // The remembered node is selected again where it now is.
        int x_index = c.tree[0].rfind("192.168.010.009", 0) == 0 ? 0 : 1;
        EXPECT_EQ(view.selected, (TreePath{x_index, 1, 0}));

        // The last panel is the answered one in each case, so OK reports how the dialog recorded
        // its kind.
        pick({static_cast<int>(view.tree.size()) - 1, 0, 0});
        dlg->on_ok();
        ASSERT_TRUE(dlg->result());
        EXPECT_EQ(dlg->result()->link_kind, c.kind);
        EXPECT_EQ(dlg->result()->address, c.answer.address);
    }
}

TEST_F(ConfigDialogTest, AddThatGetsNoAnswerOrIsCancelledChangesNothing)
{
    open({Panel(LinkKind::EthernetFound, kA)});
    const auto before = tree_texts();
    next_address.reset();  // Cancel in the address dialog
    dlg->on_add();
    EXPECT_TRUE(asked.empty());

    next_address = kY;
    next_ask = PanelList{};  // nobody answered
    dlg->on_add();
    // An ask with no answer shows the not-found text alone, without the hint.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], std::make_pair(kTexts.get(IDS_NOT_FOUND), unsigned{MB_STYLE_INFO}));

    next_ask.reset();  // the user cancelled the asking
    dlg->on_add();
    // A cancelled ask adds no box; the tree is the same after all three tries.
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(tree_texts(), before);
}

TEST_F(ConfigDialogTest, DeleteRemovesTheFirstAddedPanelFromTheSelectionOn)
{
    open({Panel(LinkKind::EthernetFound, kA), Panel(LinkKind::EthernetAdded, kX), Panel(LinkKind::EthernetAdded, kY)});
    // Delete from found panel 0 acts on the first added panel from there, X, and names it in the
    // question.
    pick({0, -1, -1});
    boxes.answers = {IDNO};
    dlg->on_delete();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], std::make_pair(std::string("192.168.010.009:Information is deleted. Continue?"),
                                             unsigned{MB_STYLE_YESNO_QUESTION}));
    EXPECT_EQ(view.tree.size(), 3u);

    boxes.answers = {IDYES};
    dlg->on_delete();
    EXPECT_EQ(tree_texts(), (std::vector<std::string>{"192.168.010.005 [0]", "192.168.010.010 - Added [3]"}));
    // The selected panel 0 is not the one removed, so the selection stays on it.
    EXPECT_EQ(view.selected, (TreePath{0, -1, -1}));

    // Deleting the selected item moves the selection to the item that takes its place.
    pick({1, -1, -1});
    boxes.answers = {IDYES};
    dlg->on_delete();
    EXPECT_EQ(tree_texts(), (std::vector<std::string>{"192.168.010.005 [0]"}));
    EXPECT_EQ(dlg->selection(), (TreePath{0, -1, -1}));
    // Only found panel 0 is left and a panel is selected, so Delete and OK are both off.
    EXPECT_FALSE(view.buttons[ID_CFG_DELETE]);
    EXPECT_FALSE(view.buttons[IDOK]);
}

TEST_F(ConfigDialogTest, FindReplacesFindResultAndAddedOnesFoundAgain)
{
    open({Panel(LinkKind::EthernetFound, kA), Panel(LinkKind::EthernetAdded, kX), Panel(LinkKind::EthernetAdded, kY)});
    pick({0, 1, 0});
    // The new results hold A with driver 3 in place of driver 1, and Y; X, added and not found
    // again, stays added and goes first, while Y, found again, loses its mark.
    next_search = PanelList{Panel(LinkKind::EthernetFound, kA, 3), Panel(LinkKind::EthernetFound, kY)};
    dlg->on_find();
    EXPECT_EQ(tree_texts(),
              (std::vector<std::string>{"192.168.010.009 - Added [3]", "192.168.010.005 [0]", "192.168.010.010 [0]"}));
    EXPECT_EQ(view.tree[1].drivers[0].text, "D3");
    EXPECT_EQ(view.selected, (TreePath{1, 1, 0}));  // D4/Press of the panel found again
    // OK takes the newest record of that panel.
    pick({1, 0, 0});
    dlg->on_ok();
    ASSERT_TRUE(dlg->result());
    EXPECT_EQ(dlg->result()->driver_id, 3);

    // Nothing found: the tree stays and the user is told; the hint only for an empty tree.
    next_search = PanelList{};
    dlg->on_find();
    EXPECT_EQ(view.tree.size(), 3u);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].first, kTexts.get(IDS_NOT_FOUND));
    // Cancelled: nothing changes, nothing is said.
    next_search.reset();
    dlg->on_find();
    EXPECT_EQ(view.tree.size(), 3u);
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(ConfigDialogTest, ButtonsWaitWhileTheDialogsOwnSearchRuns)
{
    open({Panel(LinkKind::EthernetFound, kA), Panel(LinkKind::EthernetAdded, kX)});
    pick({0, 0, 0});
    int nested = 0;
    // Every button pressed while the search runs must be ignored; the nested on_find is tried once
    // only, so if it were not ignored the callback would run again and nested would reach 2.
    while_searching = [&] {
        EXPECT_TRUE(dlg->busy());
        dlg->on_ok();
        dlg->on_cancel();
        dlg->on_delete();
        next_address = kY;
        dlg->on_add();
        if (++nested == 1) dlg->on_find();
    };
    next_search = PanelList{};
    dlg->on_find();
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(view.closed, 0);
    // The ignored Add never asked, even with an address ready.
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(dlg->busy());
    dlg->on_cancel();
    EXPECT_EQ(view.closed, IDCANCEL);
}

// Add and Config of the main dialog: the search, then the dialog, then the row.
class QuietView final : public MainView {
public:
    MainDialog* dialog = nullptr;
    std::vector<std::array<std::string, 4>> rows;
    std::atomic<bool> posted{false};
    int message_box(const std::string&, const std::string&, unsigned style) override
    {
        return (style & MB_YESNO) != 0 ? IDYES : IDOK;
    }
    void set_title(const std::string&) override {}
    void add_about_to_system_menu(const std::string&) override {}
    void setup_list(const std::vector<ListColumn>&) override {}
    void insert_row(std::size_t row, const std::array<std::string, 4>& t) override
    {
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(row), t);
    }
    void delete_row(std::size_t row) override { rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(row)); }
    void set_row_check(std::size_t, bool) override {}
    void select_row(int) override {}
    void set_button_enabled(int, bool) override {}
    void show_normal() override {}
    void hide() override {}
    void bring_to_front() override {}
    void add_tray_icon(const std::string&) override {}
    void remove_tray_icon() override {}
    int popup_menu(MenuKind, const std::vector<MenuItem>&) override { return 0; }
    void end_dialog(int) override {}
    void show_about() override {}
    bool run_option_dialog(RelayOptions&) override { return false; }
    void post_completion() override { posted = true; }
    void pump(uint32_t) override
    {
        // exchange clears the flag as it reads it, so each post leads to one drain.
        if (posted.exchange(false)) dialog->drain_completions();
    }
};

// Each config window records its title and runs the test's script, and every search shares one
// progress window the test can cancel.
struct Windows final : DialogFactory {
    test::RecordingProgress progress;
    std::function<void(ConfigDialog&)> script;
    std::vector<std::string> titles;
    std::unique_ptr<ConfigWindow> config_window() override
    {
        auto w = std::make_unique<ScriptedConfigView>();
        // The raw view pointer stays valid because the lambda is stored in that same window.
        w->script = [this, view = w.get()](ConfigDialog& d) {
            titles.push_back(view->title);
            if (script) script(d);
        };
        return w;
    }
    std::unique_ptr<AddPanelWindow> add_panel_window() override { return std::make_unique<test::ScriptedAddPanel>(); }
    ProgressView& progress_window() override { return progress; }
    uint32_t own_address() override { return 0; }
};

TEST(MainDialogAddConfig, AddAppendsThePickedNodeAndConfigReplacesTheRow)
{
    test::FakeRegistry reg;
    for (int i = 0; i < 3; ++i) {
        // Pairs the user ports COM3, COM5 and COM7 with panel ports COM4, COM6 and COM8, so three
        // ports can be picked.
        reg.add_user("U" + std::to_string(i), vexa::format("COM%d", 3 + 2 * i), vexa::format("COM%d", 4 + 2 * i));
        reg.add_panel("P" + std::to_string(i), vexa::format("COM%d", 4 + 2 * i), vexa::format("COM%d", 3 + 2 * i));
    }
    test::MemoryProfile file;
    file.set("Config", "Init", "1");
    test::FakePanels panels;
    panels.found = {kA};
    // One found panel at kA: driver 1 MEMOBUS, with node ids 2 and 3 for PLC-1 and PLC-2.
    panels.add(LinkKind::EthernetFound, kA, {{1, "MEMOBUS", {{2, "PLC-1"}, {3, "PLC-2"}}}});
    test::PanelService service(panels);
    QuietView view;
    Windows windows;
    ConfigEditor editor(windows, kTexts);
    struct NoReboot final : Rebooter {
        void reboot() override {}
    } rebooter;
    vexa::ManualClock clock;
    // The dialog and the editor point at each other, and the view needs the dialog to drain
    // completions.
    MainDialog dlg({view, service, reg, file, kTexts, clock, rebooter, &editor});
    view.dialog = &dlg;
    editor.attach(&dlg);
    ASSERT_TRUE(dlg.initialise());

    // Node index 1 of driver 0 is PLC-2, whose id is 3; the new row takes COM3, the first of the
    // sorted free ports.
    windows.script = [](ConfigDialog& d) {
        d.on_selection({0, 0, 1});
        d.on_ok();
    };
    dlg.on_command(ID_ADD);
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0], (std::array<std::string, 4>{"COM3", "192.168.010.005", "MEMOBUS", "PLC-2"}));
    EXPECT_EQ(dlg.settings()[0].node_id, 3);
    EXPECT_EQ(windows.titles, std::vector<std::string>{"Add"});

    // Config: the dialog opens on the row's node with its own port offered.
    dlg.on_row_clicked(0);
    windows.script = [](ConfigDialog& d) {
        EXPECT_EQ(d.selection(), (TreePath{0, 0, 1}));
        EXPECT_EQ(d.ports(), (std::vector<uint8_t>{3, 5, 7}));
        d.on_selection({0, 0, 0});
        d.on_ok();
    };
    dlg.on_command(ID_CONFIG);
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0][3], "PLC-1");
    EXPECT_EQ(windows.titles.back(), "Config");

    // A cancelled search changes nothing and keeps the row's port.
    windows.script = nullptr;
    // Cancelling the search's progress window stops before any config window opens, so the title
    // count stays at two and the row is untouched.
    panels.during = [&](std::size_t) { windows.progress.press_cancel(); };
    dlg.on_command(ID_CONFIG);
    EXPECT_EQ(dlg.settings()[0].com, 3);
    EXPECT_EQ(view.rows[0][3], "PLC-1");
    EXPECT_EQ(windows.titles.size(), 2u);
    dlg.shutdown();
}

}  // namespace
}  // namespace linkrelay
