// The list operations: one row of the table is the whole story of one user action.
#include <utility>

#include "main_dialog_fixture.hpp"

namespace linkrelay {
namespace {

using test::DialogBench;
using test::RelayMainDialog;
using test::ScriptedView;

constexpr const char* kPanelA = "167772161";  // 10.0.0.1
constexpr const char* kPanelB = "167772162";  // 10.0.0.2

// A setting in the file; its port is pair `row` of the table (COM3, COM5, COM7).
struct Row {
    // Written as the file's Connect value; in these cases 1 is USB and 2 Ethernet, and the
    // duplicate check treats 0 and 2 as different kinds.
    int kind;
    // Written as the IPAddress text; for USB rows the cases show its value does not matter.
    const char* address;
    // Written as DriverID, with the name "D<driver>"; node likewise gives NodeID and "N<node>".
    int driver;
    int node;
};

// act() turns each value into the calls the window would make for that user action.
enum class Act { Check, Uncheck, MenuToggle, ConnectAll, DisconnectAll, DisconnectExit, Delete };

struct Box {
    // A Texts id; the expected box text is that string followed by the row's details.
    int id;   // string shown
    int row;  // row (before the action) whose details follow it; -1 none
};

// Expected request; the row becomes a COM number through com_of, since FakeService records the
// setting's com.
struct Request {
    uint16_t type;
    int row;  // row before the action
};

struct ListCase {
    const char* name;
    std::vector<Row> rows;
    std::vector<int> online_before;  // rows connected (without asking) before the action
    Act act;
    int row;  // the row clicked or selected
    // Message box answers in order; once used up, a box gets its default button.
    std::vector<int> answers;
    // Results of the connects in order; RESULT_OK once used up. disconnect_results works the same
    // way.
    std::vector<uint16_t> connect_results;
    std::vector<uint16_t> disconnect_results;
    std::vector<Box> boxes;
    std::vector<Request> requests;
    std::vector<bool> online_after;  // per remaining row; the check boxes must agree
    // Expected end code of the dialog; 0 means it kept running.
    int ended = 0;
};

void act(DialogBench& b, Act a, int row)
{
    ScriptedView& view = b.view;
    MainDialog* dlg = b.dlg.get();
    const auto r = static_cast<std::size_t>(row);
    switch (a) {
    case Act::Check:
    case Act::Uncheck:
        // The check box changes first and the dialog is told afterwards, so when the logic refuses
        // it must put the view's check back itself.
        view.checks.at(r) = a == Act::Check;  // the user's click, then the list's message
        dlg->on_row_check_clicked(r, a == Act::Check);
        break;
    case Act::MenuToggle:
        // The row menu and Delete act on the selected row, so a click selects the row before the
        // command.
        dlg->on_row_clicked(row);
        dlg->on_command(CMD_ROW_TOGGLE);
        break;
    case Act::ConnectAll: dlg->on_command(CMD_CONNECT_ALL); break;
    case Act::DisconnectAll: dlg->on_command(CMD_DISCONNECT_ALL); break;
    case Act::DisconnectExit: dlg->on_command(CMD_DISCONNECT_EXIT); break;
    case Act::Delete:
        dlg->on_row_clicked(row);
        dlg->on_command(ID_DELETE);
        break;
    }
}

using RelayListOps = RelayMainDialog;

// Each case runs one action on a fresh dialog and checks all it left behind: boxes with their
// styles and captions, requests sent, online state, check boxes, the list lock and the end code.
TEST(RelayListOpsTable, WholeStories)
{
    const int Y = IDYES, N = IDNO;
    const uint16_t CONNECT = REQ_CONNECT, DISCONNECT = REQ_DISCONNECT;
    // Example: in "disconnect all asks once per online row" rows 0 and 2 start online and the
    // answers are No then Yes, so row 0 is asked and kept, row 2 is asked and sent one disconnect,
    // and online_after is {true, false, false}.
    const std::vector<ListCase> cases = {
        {"checking a row connects it", {{0, kPanelA, 1, 1}}, {}, Act::Check, 0, {}, {}, {}, {}, {{CONNECT, 0}}, {true}},
        {"checking a node online in another row gives 130 and sends nothing",
         {{0, kPanelA, 1, 1}, {0, kPanelA, 1, 1}}, {0}, Act::Check, 1, {}, {}, {},
         {{IDS_ERR_ALREADY_CONNECTED, 1}}, {}, {true, false}},
        {"the same ids on another panel are another node", {{0, kPanelA, 1, 1}, {0, kPanelB, 1, 1}}, {0}, Act::Check,
         1, {}, {}, {}, {}, {{CONNECT, 1}}, {true, true}},
        {"another node of the same driver connects", {{0, kPanelA, 1, 1}, {0, kPanelA, 1, 2}}, {0}, Act::Check, 1,
         {}, {}, {}, {}, {{CONNECT, 1}}, {true, true}},
        {"USB is one panel whatever address the file holds", {{1, "0", 3, 4}, {1, kPanelA, 3, 4}}, {0}, Act::Check,
         1, {}, {}, {}, {{IDS_ERR_ALREADY_CONNECTED, 1}}, {}, {true, false}},
        {"the duplicate check compares link kinds: found and added differ", {{0, kPanelA, 1, 1}, {2, kPanelA, 1, 1}},
         {0}, Act::Check, 1, {}, {}, {}, {}, {{CONNECT, 1}}, {true, true}},
        {"a refused connect is reported with the details and unchecked", {{0, kPanelA, 1, 1}}, {}, Act::Check, 0, {},
         {RESULT_PANEL_NO_NODE}, {}, {{IDS_ERR_NO_NODE, 0}}, {{CONNECT, 0}}, {false}},
        {"unchecking asks 133; No keeps the relay", {{0, kPanelA, 1, 1}}, {0}, Act::Uncheck, 0, {N}, {}, {},
         {{IDS_ASK_DISCONNECT, 0}}, {}, {true}},
        {"unchecking answered Yes disconnects", {{0, kPanelA, 1, 1}}, {0}, Act::Uncheck, 0, {Y}, {}, {},
         {{IDS_ASK_DISCONNECT, 0}}, {{DISCONNECT, 0}}, {false}},
        {"a failed disconnect is not reported", {{0, kPanelA, 1, 1}}, {0}, Act::Uncheck, 0, {Y}, {},
         {RESULT_CANNOT_CARRY_OUT}, {{IDS_ASK_DISCONNECT, 0}}, {{DISCONNECT, 0}}, {false}},
        {"the row menu connects the selected row", {{0, kPanelA, 1, 1}, {1, "0", 1, 2}}, {}, Act::MenuToggle, 1, {},
         {}, {}, {}, {{CONNECT, 1}}, {false, true}},
        {"the row menu disconnects an online row after asking", {{0, kPanelA, 1, 1}}, {0}, Act::MenuToggle, 0, {Y},
         {}, {}, {{IDS_ASK_DISCONNECT, 0}}, {{DISCONNECT, 0}}, {false}},
        {"connect all connects the offline rows, first to last, reporting each failure",
         {{0, kPanelA, 1, 1}, {0, kPanelA, 1, 2}, {1, "0", 1, 1}}, {1}, Act::ConnectAll, 0, {},
         {RESULT_TIMEOUT, RESULT_OK}, {}, {{IDS_ERR_TIMEOUT, 0}}, {{CONNECT, 0}, {CONNECT, 2}}, {false, true, true}},
        {"connect all refuses a second row for one node", {{0, kPanelA, 1, 1}, {0, kPanelA, 1, 1}}, {}, Act::ConnectAll,
         0, {}, {}, {}, {{IDS_ERR_ALREADY_CONNECTED, 1}}, {{CONNECT, 0}}, {true, false}},
        {"disconnect all asks once per online row; No keeps that row and goes on",
         {{0, kPanelA, 1, 1}, {0, kPanelA, 1, 2}, {1, "0", 1, 1}}, {0, 2}, Act::DisconnectAll, 0, {N, Y}, {}, {},
         {{IDS_ASK_DISCONNECT, 0}, {IDS_ASK_DISCONNECT, 2}}, {{DISCONNECT, 2}}, {true, false, false}},
        {"disconnect all with nothing online asks nothing", {{0, kPanelA, 1, 1}}, {}, Act::DisconnectAll, 0, {}, {},
         {}, {}, {}, {false}},
        {"disconnect all and exit asks 113 once and nothing per row", {{0, kPanelA, 1, 1}, {1, "0", 1, 1}}, {0, 1},
         Act::DisconnectExit, 0, {Y}, {}, {}, {{IDS_ASK_EXIT, -1}}, {{DISCONNECT, 0}, {DISCONNECT, 1}},
         {false, false}, IDOK},
        {"disconnect all and exit answered No changes nothing", {{0, kPanelA, 1, 1}}, {0}, Act::DisconnectExit, 0, {N},
         {}, {}, {{IDS_ASK_EXIT, -1}}, {}, {true}},
        {"deleting an offline row asks 116", {{0, kPanelA, 1, 1}, {1, "0", 1, 1}}, {}, Act::Delete, 0, {Y}, {}, {},
         {{IDS_ASK_DELETE, 0}}, {}, {false}},
        {"deleting an online row asks 115 and disconnects it first", {{0, kPanelA, 1, 1}, {1, "0", 1, 1}}, {0, 1},
         Act::Delete, 1, {Y}, {}, {}, {{IDS_ASK_DELETE_ONLINE, 1}}, {{DISCONNECT, 1}}, {true}},
        {"deleting answered No keeps the row and its relay", {{0, kPanelA, 1, 1}}, {0}, Act::Delete, 0, {N}, {}, {},
         {{IDS_ASK_DELETE_ONLINE, 0}}, {}, {true}},
    };
    // Every case runs in both languages on its own bench, so no state carries from one case to the
    // next.
    for (const vexa::Language lang : {vexa::Language::English, vexa::Language::Japanese}) {
        for (const ListCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (lang == vexa::Language::Japanese ? " (ja)" : ""));
            DialogBench b(lang);
            for (std::size_t i = 0; i < c.rows.size(); ++i) {
                const Row& r = c.rows[i];
                // Row i is both section Config@i and pair i, so rows 0, 1 and 2 use COM3, COM5 and
                // COM7.
                b.add_setting_to_file(static_cast<int>(i), static_cast<int>(i), r.kind, r.address, r.driver, r.node);
            }
            ASSERT_TRUE(b.start());
            // These connects run before the scripts are set and get RESULT_OK.
            for (int r : c.online_before) b.dlg->set_online(static_cast<std::size_t>(r), true, false);
            std::vector<std::string> details_before;
            // Details are taken before the action because a delete removes its row, and the
            // expected boxes name rows by their index before it.
            for (std::size_t i = 0; i < c.rows.size(); ++i) details_before.push_back(b.details(i));
            // Drops the requests of the setup connects so only the action's requests are compared.
            b.service.requests.clear();
            b.service.connect_results = c.connect_results;
            b.service.disconnect_results = c.disconnect_results;
            b.view.answers = c.answers;

            act(b, c.act, c.row);

            std::vector<std::string> want_boxes;
            for (const Box& bx : c.boxes)
                want_boxes.push_back(b.text(bx.id) + (bx.row >= 0 ? details_before[static_cast<std::size_t>(bx.row)] : ""));
            EXPECT_EQ(b.view.boxes, want_boxes);
            // Bounded by both sizes so that a count mismatch, already reported by the comparison
            // above, cannot index past the end.
            for (std::size_t i = 0; i < c.boxes.size() && i < b.view.styles.size(); ++i) {
                // Treats the ids from IDS_ERR_TIMEOUT to IDS_ERR_ALREADY_CONNECTED as one block of
                // errors; every other expected box must be a yes/no question.
                const bool error = c.boxes[i].id >= IDS_ERR_TIMEOUT && c.boxes[i].id <= IDS_ERR_ALREADY_CONNECTED;
                EXPECT_EQ(b.view.styles[i], error ? MB_STYLE_ERROR : MB_STYLE_YESNO_QUESTION) << i;
                EXPECT_EQ(b.view.captions[i], b.text(IDS_TITLE));
            }
            std::vector<std::pair<uint16_t, int>> want_requests;
            // Example: in the connect-all case row 1 is already online and skipped, row 0 gets
            // RESULT_TIMEOUT and stays offline, row 2 gets RESULT_OK, so the expected requests are
            // (CONNECT, 3) and (CONNECT, 7).
            for (const Request& q : c.requests) want_requests.emplace_back(q.type, DialogBench::com_of(q.row));
            EXPECT_EQ(b.service.requests, want_requests);
            std::vector<bool> online;
            // After a delete settings() is shorter, so online_after lists only the rows left.
            for (std::size_t i = 0; i < b.dlg->settings().size(); ++i) online.push_back(b.dlg->settings()[i].online);
            EXPECT_EQ(online, c.online_after);
            EXPECT_EQ(b.view.checks, c.online_after) << "the check boxes show the online state";
            // Every action, whatever its outcome, must leave the list unlocked.
            EXPECT_FALSE(b.dlg->list_locked());
            EXPECT_EQ(b.view.ended, c.ended);
        }
    }
}

// Every nonzero connect result and the message it shows, in both languages.
TEST(RelayListOpsTable, ConnectFailureMessages)
{
    // The second item is the expected message id; 0 means no box, yet the loop still requires the
    // row to end unchecked and offline.
    const std::vector<std::pair<uint16_t, int>> cases = {
        {RESULT_ENGINE_NOT_RUNNING, IDS_ERR_UNKNOWN},
        {RESULT_TIMEOUT, IDS_ERR_TIMEOUT},
        {RESULT_PANEL_NOT_CONNECTED, IDS_ERR_NOT_CONNECTED},
        {RESULT_PORT_OPEN_FAILED, IDS_ERR_PORT_OPEN},
        {RESULT_PANEL_UNKNOWN, IDS_ERR_UNKNOWN},
        {RESULT_PANEL_NO_DRIVER, IDS_ERR_NO_DRIVER},
        {RESULT_PANEL_NO_NODE, IDS_ERR_NO_NODE},
        {RESULT_PANEL_ALREADY_CONNECTED, IDS_ERR_ALREADY_CONNECTED},
        {RESULT_CANNOT_CARRY_OUT, IDS_ERR_UNKNOWN},
        {5, 0},
        {0x1004, 0},
    };
    // Expected details for the setting below, whose port is COM5 because it uses pair 1.
    const std::pair<vexa::Language, const char*> languages[] = {
        {vexa::Language::English, "\n\nPort : COM5\nVexa connect : 192.168.000.010\nDriver : D7\nNode : N9"},
        {vexa::Language::Japanese, "\n\n通信ポート：COM5\nVexa接続：192.168.000.010\nドライバ：D7\n機器名：N9"},
    };
    for (const auto& [lang, details] : languages) {
        DialogBench b(lang);
        // Kind 0 with driver 7 and node 9, which gives the names D7 and N9 seen in the details.
        b.add_setting_to_file(0, 1, 0, "-1062731766", 7, 9);  // COM5, 192.168.0.10
        ASSERT_TRUE(b.start());
        ASSERT_EQ(b.details(0), details);
        // One bench serves all results: each pass clears the boxes, ticks the row again as the
        // user would and scripts exactly one connect result.
        for (const auto& [result, id] : cases) {
            SCOPED_TRACE(vexa::format("result %#x, language %d", result, static_cast<int>(lang)));
            b.view.boxes.clear();
            b.service.connect_results = {result};
            b.view.checks[0] = true;
            b.dlg->on_row_check_clicked(0, true);
            if (id != 0) {
                EXPECT_EQ(b.view.boxes, (std::vector<std::string>{b.text(id) + details}));
                EXPECT_EQ(b.view.styles.back(), MB_STYLE_ERROR);
            } else {
                EXPECT_TRUE(b.view.boxes.empty());
            }
            // Every failure, shown or not, must untick the row and leave it offline.
            EXPECT_FALSE(b.view.checks[0]);
            EXPECT_FALSE(b.dlg->settings()[0].online);
            EXPECT_FALSE(b.dlg->list_locked());
        }
    }
}

// Clicks that arrive while a request is pending must be reverted in the view and must send
// nothing.
TEST_F(RelayListOps, CheckClicksDuringARequestAreUndone)
{
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    add_setting_to_file(1, 1, 1, "0", 1, 2);
    ASSERT_TRUE(start());
    // A silent service never completes, so the connect below keeps pumping until the manual clock
    // passes its timeout.
    service.silent = true;
    int clicks = 0;
    view.on_pump = [&] {
        // Acts on the first pump only; later pumps just advance the clock.
        if (clicks++ > 0) return;
        view.checks[1] = true;  // the user ticks row 1 while row 0 connects
        dlg->on_row_check_clicked(1, true);
        view.checks[0] = false;  // and unticks row 0
        dlg->on_row_check_clicked(0, false);
    };
    dlg->set_online(0, true, true);  // times out
    EXPECT_GT(clicks, 0);
    // The tick on row 1 is undone and sent nothing, as the single queued request shows.
    EXPECT_FALSE(view.checks[1]);
    EXPECT_FALSE(dlg->settings()[1].online);
    EXPECT_EQ(service.queued.size(), 1u);
    EXPECT_EQ(view.boxes, (std::vector<std::string>{text(IDS_ERR_TIMEOUT) + details(0)}));
    EXPECT_FALSE(view.checks[0]) << "unchecked by the failure";

    // Unlocked again: a click is taken.
    service.silent = false;
    // With the hook gone and the service answering again, the same click now connects row 1.
    view.on_pump = nullptr;
    view.checks[1] = true;
    dlg->on_row_check_clicked(1, true);
    EXPECT_TRUE(dlg->settings()[1].online);
}

TEST_F(RelayListOps, ClicksWhileDeleteDisconnectsKeepTheLogicsState)
{
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    ASSERT_TRUE(start());
    dlg->set_online(0, true, false);
    // The disconnect the delete sends is never answered, so the delete keeps pumping while the
    // user clicks.
    service.silent = true;
    bool clicked = false;
    view.on_pump = [&] {
        if (clicked) return;
        clicked = true;
        view.checks[0] = true;  // the user ticks the row the delete is taking offline
        dlg->on_row_check_clicked(0, true);
        EXPECT_FALSE(view.checks[0]) << "undone to what the operation set, not to the state before it";
    };
    view.answers = {IDYES};
    dlg->on_command(ID_DELETE);
    EXPECT_TRUE(clicked);
    // Even with the disconnect unanswered, the row is gone from both the settings and the window.
    EXPECT_TRUE(dlg->settings().empty());
    EXPECT_TRUE(view.rows.empty());
}

// A relay the engine ended by itself (its panel refused it again after its
// link was made anew): its row goes offline with the message a refused
// connect gets; never in the middle of a request, and never another row.
TEST_F(RelayListOps, RelaysTheEngineEndedGoOfflineWithTheMessage)
{
    add_setting_to_file(0, 0, 2, kPanelA, 1, 1);  // Ethernet, COM3
    add_setting_to_file(1, 1, 1, "0", 1, 2);      // USB, COM5
    add_setting_to_file(2, 2, 2, kPanelB, 1, 3);  // Ethernet, COM7
    ASSERT_TRUE(start());
    dlg->set_online(0, true, false);
    dlg->set_online(1, true, false);
    // The COM numbers the engines use to name relays in their notices.
    const uint8_t com0 = dlg->settings()[0].com, com1 = dlg->settings()[1].com;

    // Told while row 2 connects: held back until the request is over.
    bool told = false;
    view.on_pump = [&] {
        // std::exchange returns the old flag, so the body runs on the first pump only.
        if (std::exchange(told, true)) return;
        dlg->relay_ended(false, com0, RESULT_PANEL_ALREADY_CONNECTED);
        dlg->relay_ended(false, com1, RESULT_PANEL_ALREADY_CONNECTED);  // COM5 is a USB row's: not this engine's
        // Draining here, while row 2's connect is still pending, must not apply the held notices.
        dlg->drain_completions();
        EXPECT_TRUE(dlg->settings()[0].online);
        EXPECT_TRUE(view.boxes.empty());
    };
    // Answered with RESULT_OK, this connect ends the request that held the notices back.
    dlg->set_online(2, true, false);
    view.on_pump = nullptr;
    ASSERT_TRUE(told);
    // Now the held notices apply: Ethernet row 0 goes offline with one box, while the same
    // engine's notice for COM5 leaves USB row 1 online.
    dlg->drain_completions();
    EXPECT_FALSE(dlg->settings()[0].online);
    EXPECT_FALSE(view.checks[0]);
    EXPECT_TRUE(dlg->settings()[1].online);
    EXPECT_TRUE(dlg->settings()[2].online);
    EXPECT_EQ(view.boxes, (std::vector<std::string>{text(IDS_ERR_ALREADY_CONNECTED) + details(0)}));

    // The USB engine's notice for COM5 ends row 1; a second one for the same row finds it offline.
    dlg->relay_ended(true, com1, RESULT_PANEL_NOT_CONNECTED);
    // The repeat finds row 1 already offline and shows nothing, so two boxes are shown in all.
    dlg->relay_ended(true, com1, RESULT_PANEL_NOT_CONNECTED);
    dlg->drain_completions();
    EXPECT_FALSE(dlg->settings()[1].online);
    EXPECT_EQ(view.boxes.size(), 2u);
    EXPECT_EQ(view.boxes[1], text(IDS_ERR_NOT_CONNECTED) + details(1));
}

}  // namespace
}  // namespace linkrelay
