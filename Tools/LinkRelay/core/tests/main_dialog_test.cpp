#include <gtest/gtest.h>

#include <thread>

#include "fakes.hpp"
#include "linkrelay/main_dialog.hpp"
#include "vexa/format.hpp"

namespace linkrelay {
namespace {

using test::FakeRegistry;
using test::MemoryProfile;

const Texts kTexts{vexa::Language::English};

// Records what the logic does to the window; pumping moves the manual clock.
class ScriptedView final : public MainView {
public:
    explicit ScriptedView(vexa::ManualClock& clock) : clock_(clock) {}

    MainDialog* dialog = nullptr;
    std::vector<int> answers;  // message box answers; default button when used up
    std::vector<std::string> boxes;
    std::vector<std::string> captions;
    std::vector<std::array<std::string, 4>> rows;
    std::vector<bool> checks;
    std::map<int, bool> buttons;
    std::string title;
    bool visible = true;
    bool tray = false;
    int ended = 0;  // 0 running, else the end code
    int menu_answer = 0;
    std::vector<std::pair<MenuKind, std::vector<MenuItem>>> menus;
    int fronts = 0;
    std::atomic<bool> posted{false};
    std::function<void()> on_pump;  // test hook run on every pump

    int message_box(const std::string& text, const std::string& caption, unsigned style) override
    {
        boxes.push_back(text);
        captions.push_back(caption);
        if (!answers.empty()) {
            int a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
        if ((style & MB_YESNO) != 0) return (style & MB_DEFBUTTON2) != 0 ? IDNO : IDYES;
        return IDOK;
    }
    void set_title(const std::string& t) override { title = t; }
    void add_about_to_system_menu(const std::string&) override {}
    void setup_list(const std::vector<ListColumn>& c) override { columns = c; }
    void insert_row(std::size_t row, const std::array<std::string, 4>& texts) override
    {
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(row), texts);
        checks.insert(checks.begin() + static_cast<std::ptrdiff_t>(row), true);
    }
    void delete_row(std::size_t row) override
    {
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(row));
        checks.erase(checks.begin() + static_cast<std::ptrdiff_t>(row));
    }
    void set_row_check(std::size_t row, bool c) override { checks.at(row) = c; }
    void select_row(int row) override { selected = row; }
    void set_button_enabled(int id, bool e) override { buttons[id] = e; }
    void show_normal() override { visible = true; }
    void hide() override { visible = false; }
    void bring_to_front() override { ++fronts; }
    void add_tray_icon(const std::string& tip) override
    {
        tray = true;
        tray_tip = tip;
    }
    void remove_tray_icon() override { tray = false; }
    int popup_menu(MenuKind kind, const std::vector<MenuItem>& items) override
    {
        menus.emplace_back(kind, items);
        return menu_answer;
    }
    void end_dialog(int code) override
    {
        if (ended == 0) ended = code;
    }
    void show_about() override { ++abouts; }
    bool run_option_dialog(RelayOptions& o) override
    {
        o.port_no = 6000;
        return true;
    }
    void post_completion() override { posted = true; }
    void pump(uint32_t ms) override
    {
        if (on_pump) on_pump();
        if (posted.exchange(false) && dialog != nullptr) dialog->drain_completions();
        clock_.advance(ms);
    }

    std::vector<ListColumn> columns;
    std::string tray_tip;
    int selected = -2;
    int abouts = 0;

private:
    vexa::ManualClock& clock_;
};

// Answers connect and disconnect requests from a worker thread with scripted results.
class FakeService final : public RelayService {
public:
    std::vector<uint16_t> connect_results;  // per connect, in order; RESULT_OK when used up
    bool running = true;
    bool silent = false;  // never answer
    bool started = false, stopped = false;
    std::vector<std::pair<uint16_t, uint16_t>> queued;     // (type, sequence)
    std::vector<std::pair<uint8_t, uint16_t>> cancelled;   // (link kind, sequence)
    CompletionSink* sink = nullptr;
    const ComPairTable* table = nullptr;

    void configure(CompletionSink& owner, const uint16_t&, const ComPairTable& t) override
    {
        sink = &owner;
        table = &t;
    }
    void start(EventPump&) override { started = true; }
    void stop(EventPump&) override { stopped = true; }
    uint16_t queue(EngineRequest& r) override
    {
        if (!running) return RESULT_ENGINE_NOT_RUNNING;
        queued.emplace_back(r.type, r.sequence);
        if (silent) return RESULT_OK;
        uint16_t result = RESULT_OK;
        if (r.type == REQ_CONNECT && !connect_results.empty()) {
            result = connect_results.front();
            connect_results.erase(connect_results.begin());
        }
        EngineRequest* req = &r;
        CompletionSink* s = sink;
        std::thread([req, s, result] {
            *req->result = result;
            s->complete(req);
        }).join();
        return RESULT_OK;
    }
    void cancel(uint8_t kind, uint16_t seq) override { cancelled.emplace_back(kind, seq); }
};

struct NoReboot final : Rebooter {
    int count = 0;
    void reboot() override { ++count; }
};

struct RelayMainDialog : ::testing::Test {
    vexa::ManualClock clock;
    ScriptedView view{clock};
    FakeService service;
    FakeRegistry reg;
    MemoryProfile file;
    NoReboot rebooter;
    std::unique_ptr<MainDialog> dlg;

    void SetUp() override
    {
        // Three consistent pairs: COM3-4, COM5-6, COM7-8.
        for (int i = 0; i < 3; ++i) {
            reg.add_user("U" + std::to_string(i), vexa::format("COM%d", 3 + 2 * i), vexa::format("COM%d", 4 + 2 * i));
            reg.add_panel("P" + std::to_string(i), vexa::format("COM%d", 4 + 2 * i), vexa::format("COM%d", 3 + 2 * i));
        }
    }
    void add_setting_to_file(int n, int com_index, int kind, const std::string& addr, int driver, int node)
    {
        const std::string sec = "Config@" + std::to_string(n);
        file.set(sec, "COM", std::to_string(com_index));
        file.set(sec, "Connect", std::to_string(kind));
        file.set(sec, "IPAddress", addr);
        file.set(sec, "DriverID", std::to_string(driver));
        file.set(sec, "NodeID", std::to_string(node));
        file.set(sec, "DriverName", "D" + std::to_string(driver));
        file.set(sec, "NodeName", "N" + std::to_string(node));
        file.set("Config", "Count", std::to_string(n + 1));
    }
    bool start()
    {
        dlg = std::make_unique<MainDialog>(MainDialogDeps{view, service, reg, file, kTexts, clock, rebooter, nullptr});
        view.dialog = dlg.get();
        return dlg->initialise();
    }
    std::string text(int id) const { return kTexts.get(id); }
    std::string details(std::size_t row) const
    {
        const RelaySetting& s = dlg->settings()[row];
        return vexa::format(text(IDS_DETAILS).c_str(), s.com, s.panel_text.c_str(), s.driver_name.c_str(),
                            s.node_name.c_str());
    }
};

TEST_F(RelayMainDialog, StartUpLoadsRowsAndStartsEngines)
{
    file.set("Config", "Init", "1");
    add_setting_to_file(0, 1, 0, "-1062731766", 1, 2);
    add_setting_to_file(1, 0, 1, "0", 3, 4);
    ASSERT_TRUE(start());
    EXPECT_EQ(view.title, "Zentor Pass-Through Configuration Tool");
    ASSERT_EQ(view.columns.size(), 4u);
    EXPECT_EQ(view.columns[0].title, "COM No.");
    EXPECT_EQ(view.columns[3].width, 150);
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.rows[0], (std::array<std::string, 4>{"COM5", "192.168.000.010", "D1", "N2"}));
    EXPECT_EQ(view.rows[1], (std::array<std::string, 4>{"COM3", "USB", "D3", "N4"}));
    EXPECT_EQ(view.checks, (std::vector<bool>{false, false}));
    EXPECT_EQ(view.selected, 0) << "the first row inserted is selected";
    EXPECT_TRUE(view.buttons[ID_CONFIG]);
    EXPECT_TRUE(view.buttons[ID_DELETE]);
    EXPECT_TRUE(view.buttons[ID_ADD]) << "COM7 is still free";
    EXPECT_TRUE(service.started);
    EXPECT_EQ(service.table, &dlg->pair_table());
    EXPECT_EQ(view.ended, 0);
    EXPECT_TRUE(view.boxes.empty());

    dlg->shutdown();
    EXPECT_TRUE(service.stopped);
    EXPECT_EQ(*file.get("Config", "Count"), "2");
    EXPECT_EQ(*file.get("Config@1", "COM"), "0");
}

TEST_F(RelayMainDialog, FailedCheckEndsWithoutTouchingTheFile)
{
    reg.add_user("extra", "COM20", "COM21");  // counts differ
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    const auto before = file.data;
    EXPECT_FALSE(start());
    EXPECT_EQ(view.boxes, (std::vector<std::string>{text(IDS_DRIVER_NOT_INSTALLED)}));
    EXPECT_EQ(view.captions[0], text(IDS_TITLE));
    EXPECT_EQ(view.ended, IDCANCEL);
    EXPECT_TRUE(view.rows.empty());
    EXPECT_FALSE(service.started);
    dlg->shutdown();
    EXPECT_EQ(file.data, before);
    EXPECT_EQ(file.writes, 0);
}

TEST_F(RelayMainDialog, CorrectionWithRebootEndsAndRestartsTheDriver)
{
    reg.values[std::string(kUserEnumKey) + "\\U0\\Device Parameters"]["TargetPortName"] = "";
    view.answers = {IDYES, IDYES};  // 141, 137
    EXPECT_FALSE(start());
    EXPECT_EQ(view.boxes, (std::vector<std::string>{text(IDS_ASK_INITIALISE), text(IDS_ASK_REBOOT)}));
    EXPECT_EQ(rebooter.count, 1);
    EXPECT_NE(view.ended, 0);
    dlg->shutdown();
    EXPECT_EQ(file.writes, 0) << "the initialised flag of a correction is not saved in that run";
}

TEST_F(RelayMainDialog, CloseHidesToTrayOnlyWhileOnline)
{
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    ASSERT_TRUE(start());
    dlg->set_online(0, true, true);
    ASSERT_TRUE(dlg->settings()[0].online);
    EXPECT_EQ(view.checks[0], true);

    dlg->on_command(CMD_CLOSE);
    EXPECT_EQ(view.ended, 0);
    EXPECT_FALSE(view.visible);
    EXPECT_TRUE(view.tray);
    EXPECT_EQ(view.tray_tip, text(IDS_TITLE));
    dlg->on_close();  // nothing while the tray icon is shown
    EXPECT_EQ(view.ended, 0);

    dlg->on_ok();
    EXPECT_EQ(view.ended, IDOK) << "the OK handler ends once the tray flag is set";
    EXPECT_FALSE(view.tray);
}

TEST_F(RelayMainDialog, EnterAndEscapeDoNothingWhileShown)
{
    ASSERT_TRUE(start());
    dlg->on_ok();
    dlg->on_escape();
    EXPECT_EQ(view.ended, 0);
    dlg->on_close();
    EXPECT_EQ(view.ended, IDCANCEL) << "nothing online: close ends the program";
}

TEST_F(RelayMainDialog, TrayComesBackAndSecondInstanceRemovesIt)
{
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    ASSERT_TRUE(start());
    dlg->set_online(0, true, false);
    dlg->on_close();
    ASSERT_TRUE(view.tray);

    // Right click on the icon opens the tray menu; choosing the first item shows the window.
    view.menu_answer = CMD_TRAY_SHOW;
    dlg->on_tray_message(1, WM_RBUTTONUP);
    ASSERT_EQ(view.menus.size(), 1u);
    EXPECT_EQ(view.menus[0].first, MenuKind::Tray);
    std::vector<int> cmds;
    for (const auto& m : view.menus[0].second) cmds.push_back(m.command);
    EXPECT_EQ(cmds, (std::vector<int>{CMD_TRAY_SHOW, 0, CMD_CONNECT_ALL, CMD_DISCONNECT_ALL, 0, CMD_DISCONNECT_EXIT}));
    EXPECT_TRUE(view.visible);
    EXPECT_FALSE(view.tray);
    EXPECT_FALSE(dlg->tray_shown());

    // Without the tray flag the icon only brings the window forward.
    dlg->on_tray_message(1, WM_RBUTTONUP);
    EXPECT_EQ(view.menus.size(), 1u);

    dlg->on_close();
    ASSERT_TRUE(view.tray);
    dlg->on_activate_from_second_instance();
    EXPECT_FALSE(view.tray);
    EXPECT_FALSE(dlg->tray_shown());
}

TEST_F(RelayMainDialog, ExitProcedure)
{
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    ASSERT_TRUE(start());

    // Nothing online: ends without a question.
    dlg->on_command(CMD_DISCONNECT_EXIT);
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.ended, IDOK);
}

TEST_F(RelayMainDialog, ExitAsksWhileOnline)
{
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    add_setting_to_file(1, 1, 1, "0", 1, 2);
    ASSERT_TRUE(start());
    dlg->set_all_online(true, true);
    ASSERT_TRUE(dlg->settings().any_online());

    view.answers = {IDNO};
    dlg->on_command(CMD_DISCONNECT_EXIT);
    EXPECT_EQ(view.boxes, (std::vector<std::string>{text(IDS_ASK_EXIT)}));
    EXPECT_EQ(view.ended, 0);
    EXPECT_TRUE(dlg->settings()[0].online && dlg->settings()[1].online);
    EXPECT_TRUE(view.visible);

    view.answers = {IDYES};
    service.queued.clear();
    dlg->on_command(CMD_DISCONNECT_EXIT);
    EXPECT_EQ(view.boxes.size(), 2u) << "no question per row";
    EXPECT_EQ(service.queued.size(), 2u);
    EXPECT_FALSE(dlg->settings().any_online());
    EXPECT_EQ(view.ended, IDOK);
    EXPECT_FALSE(view.tray);
}

TEST_F(RelayMainDialog, RequestsCountSequencesAndTimeOut)
{
    add_setting_to_file(0, 0, 0, "167772161", 1, 1);
    ASSERT_TRUE(start());
    RelaySetting s = dlg->settings()[0];
    EXPECT_EQ(dlg->submit(&s, s.address, REQ_GET_DRIVERS, 0, 0), RESULT_OK);
    EXPECT_EQ(dlg->submit(&s, s.address, REQ_GET_DRIVERS, 0, 0), RESULT_OK);
    ASSERT_EQ(service.queued.size(), 2u);
    EXPECT_EQ(service.queued[0].second, 1);
    EXPECT_EQ(service.queued[1].second, 2);

    service.silent = true;
    const uint32_t t0 = clock.now_ms();
    EXPECT_EQ(dlg->submit(&s, s.address, REQ_CONNECT, 0, 10000), RESULT_TIMEOUT);
    EXPECT_GT(clock.now_ms() - t0, 10000u);
    EXPECT_LE(clock.now_ms() - t0, 10002u);
    ASSERT_EQ(service.cancelled.size(), 1u);
    EXPECT_EQ(service.cancelled[0], (std::pair<uint8_t, uint16_t>{0, 3}));

    service.running = false;
    EXPECT_EQ(dlg->submit(&s, s.address, REQ_CONNECT, 0, 10000), RESULT_ENGINE_NOT_RUNNING);
    EXPECT_EQ(dlg->sequence(), 4);
}

TEST_F(RelayMainDialog, ConnectFailuresAreReportedAndUnchecked)
{
    add_setting_to_file(0, 0, 0, "167772161", 1, 1);
    ASSERT_TRUE(start());
    const std::vector<std::pair<uint16_t, int>> cases = {
        {RESULT_ENGINE_NOT_RUNNING, IDS_ERR_UNKNOWN}, {RESULT_PANEL_NOT_CONNECTED, IDS_ERR_NOT_CONNECTED},
        {RESULT_PORT_OPEN_FAILED, IDS_ERR_PORT_OPEN}, {RESULT_PANEL_UNKNOWN, IDS_ERR_UNKNOWN},
        {RESULT_PANEL_NO_DRIVER, IDS_ERR_NO_DRIVER},  {RESULT_PANEL_NO_NODE, IDS_ERR_NO_NODE},
        {RESULT_PANEL_ALREADY_CONNECTED, IDS_ERR_ALREADY_CONNECTED}, {RESULT_CANNOT_CARRY_OUT, IDS_ERR_UNKNOWN},
        {0x1004, 0},
    };
    for (const auto& [result, id] : cases) {
        SCOPED_TRACE(result);
        view.boxes.clear();
        service.connect_results = {result};
        dlg->on_row_check_clicked(0, true);
        if (id != 0) {
            EXPECT_EQ(view.boxes, (std::vector<std::string>{text(id) + details(0)}));
        } else {
            EXPECT_TRUE(view.boxes.empty());
        }
        EXPECT_FALSE(view.checks[0]);
        EXPECT_FALSE(dlg->settings()[0].online);
        EXPECT_FALSE(dlg->list_locked());
    }
}

TEST_F(RelayMainDialog, SameNodeOnlineTwiceIsRefusedWithoutAsking)
{
    add_setting_to_file(0, 0, 0, "167772161", 1, 1);
    add_setting_to_file(1, 1, 0, "167772161", 1, 1);
    add_setting_to_file(2, 2, 0, "167772162", 1, 1);  // other panel: allowed
    ASSERT_TRUE(start());
    dlg->set_online(0, true, true);
    service.queued.clear();
    dlg->set_online(1, true, true);
    EXPECT_TRUE(service.queued.empty());
    EXPECT_EQ(view.boxes, (std::vector<std::string>{text(IDS_ERR_ALREADY_CONNECTED) + details(1)}));
    EXPECT_FALSE(dlg->settings()[1].online);
    dlg->set_online(2, true, true);
    EXPECT_TRUE(dlg->settings()[2].online);
}

TEST_F(RelayMainDialog, DisconnectAllAsksPerRowAndKeepsDeclined)
{
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    add_setting_to_file(1, 1, 1, "0", 1, 2);
    ASSERT_TRUE(start());
    dlg->on_command(CMD_CONNECT_ALL);
    ASSERT_TRUE(dlg->settings()[0].online && dlg->settings()[1].online);
    view.answers = {IDNO, IDYES};
    dlg->on_command(CMD_DISCONNECT_ALL);
    EXPECT_EQ(view.boxes.size(), 2u);
    EXPECT_EQ(view.boxes[0], text(IDS_ASK_DISCONNECT) + details(0));
    EXPECT_TRUE(dlg->settings()[0].online);
    EXPECT_TRUE(view.checks[0]);
    EXPECT_FALSE(dlg->settings()[1].online);
    EXPECT_FALSE(view.checks[1]);
}

TEST_F(RelayMainDialog, CheckClicksDuringARequestAreUndone)
{
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    add_setting_to_file(1, 1, 1, "0", 1, 2);
    ASSERT_TRUE(start());
    service.silent = true;
    bool clicked = false;
    view.on_pump = [&] {
        if (clicked) return;
        clicked = true;
        view.checks[1] = true;  // the user ticks row 1 while row 0 connects
        dlg->on_row_check_clicked(1, true);
    };
    dlg->set_online(0, true, true);  // times out
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(view.checks[1]);
    EXPECT_FALSE(dlg->settings()[1].online);
    EXPECT_EQ(service.queued.size(), 1u);
    EXPECT_EQ(view.boxes.back(), text(IDS_ERR_TIMEOUT) + details(0));
}

TEST_F(RelayMainDialog, MenusAndButtonsFollowSelectionAndFreePorts)
{
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    add_setting_to_file(1, 1, 1, "0", 1, 2);
    add_setting_to_file(2, 2, 1, "0", 1, 3);
    ASSERT_TRUE(start());
    EXPECT_FALSE(view.buttons[ID_ADD]) << "every port is used";
    dlg->on_row_right_clicked(1);
    ASSERT_EQ(view.menus.size(), 1u);
    auto items = view.menus[0].second;
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].text, "Connect");
    EXPECT_TRUE(items[0].enabled);
    EXPECT_FALSE(items[1].enabled);
    EXPECT_EQ(items[3].text, "Add");
    EXPECT_FALSE(items[3].enabled);
    EXPECT_TRUE(items[4].enabled && items[5].enabled);

    // Delete the selected row: no selection afterwards, Add comes back.
    view.answers = {IDYES};
    dlg->on_command(ID_DELETE);
    EXPECT_EQ(view.boxes.back().rfind(text(IDS_ASK_DELETE), 0), 0u);
    EXPECT_EQ(dlg->settings().size(), 2u);
    EXPECT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.rows[1][3], "N3");
    EXPECT_EQ(dlg->selected_row(), -1);
    EXPECT_FALSE(view.buttons[ID_CONFIG]);
    EXPECT_FALSE(view.buttons[ID_DELETE]);
    EXPECT_TRUE(view.buttons[ID_ADD]);

    dlg->on_row_right_clicked(-1);
    items = view.menus.back().second;
    EXPECT_FALSE(items[0].enabled || items[1].enabled || items[4].enabled || items[5].enabled);
    EXPECT_TRUE(items[3].enabled);
}

TEST_F(RelayMainDialog, OptionsAndAboutFromTheMenu)
{
    ASSERT_TRUE(start());
    dlg->on_command(CMD_OPTION);
    EXPECT_EQ(dlg->options().port_no, 6000);
    dlg->on_command(CMD_ABOUT);
    dlg->on_command(CMD_SYS_ABOUT);
    EXPECT_EQ(view.abouts, 2);
    dlg->shutdown();
    EXPECT_EQ(*file.get("Option", "PortNo"), "6000");
    EXPECT_EQ(*file.get("Config", "Init"), "1");
}

TEST(RelayStrings, BothLanguagesCoverEveryId)
{
    const Texts en(vexa::Language::English), ja(vexa::Language::Japanese);
    for (int id = IDS_ABOUTBOX; id <= IDS_NOT_INITIALISED; ++id) {
        EXPECT_FALSE(en.get(id).empty()) << id;
        EXPECT_FALSE(ja.get(id).empty()) << id;
    }
    EXPECT_EQ(ja.get(IDS_TITLE), "Zentor パススルー機能設定ツール");
    EXPECT_EQ(caption_without_mnemonic(en.get(TXT_BUTTON_CONFIG)), "Config");
    EXPECT_EQ(caption_without_mnemonic(ja.get(TXT_BUTTON_DELETE)), "削除");
}

}  // namespace
}  // namespace linkrelay
