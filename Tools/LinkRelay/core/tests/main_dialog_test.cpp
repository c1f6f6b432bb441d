/*
 * Drives the relay main dialog through its fixture. start() runs the port check, loads rows from
 * the settings file and starts the engine service. shutdown() stops the service and writes the
 * settings back. Each test calls handlers on dlg directly, then reads what the recording view,
 * fake service, settings file, registry and rebooter captured. view.answers supplies the replies
 * to message boxes, taken in order, and view.ended holds the dialog's end code, which stays 0
 * while the dialog is open.
 */
#include "main_dialog_fixture.hpp"

namespace linkrelay {
namespace {

using test::RelayMainDialog;

TEST_F(RelayMainDialog, StartUpLoadsRowsAndStartsEngines)
{
    file.set("Config", "Init", "1");
    // Rows are written to the file before start so that start loads them. From the expected rows,
    // the second argument picks the pair (1 gives COM5, 0 gives COM3) and the last two arguments
    // come back as the D and N columns. The row with third argument 1 and address "0" shows USB,
    // and the negative decimal address shows up dotted and zero-padded.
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
    // Rows loaded from the file start offline, so no checkbox is set.
    EXPECT_EQ(view.checks, (std::vector<bool>{false, false}));
    EXPECT_EQ(view.selected, 0) << "the first row inserted is selected";
    EXPECT_TRUE(view.buttons[ID_CONFIG]);
    EXPECT_TRUE(view.buttons[ID_DELETE]);
    // The rows use two of the fixture's pairs, which leaves one pair free for Add.
    EXPECT_TRUE(view.buttons[ID_ADD]) << "COM7 is still free";
    EXPECT_TRUE(service.started);
    // The service is handed the dialog's own pair table, compared by address, not a copy of it.
    EXPECT_EQ(service.table, &dlg->pair_table());
    EXPECT_EQ(view.ended, 0);
    EXPECT_TRUE(view.boxes.empty());

    dlg->shutdown();
    EXPECT_TRUE(service.stopped);
    // Both rows are saved. The COM key stores the pair-index argument that the row was added with
    // (0 here), not the port number.
    EXPECT_EQ(*file.get("Config", "Count"), "2");
    EXPECT_EQ(*file.get("Config@1", "COM"), "0");
}

TEST_F(RelayMainDialog, FailedCheckEndsWithoutTouchingTheFile)
{
    // One more user port than panel ports makes the counts differ, so the check fails with the
    // driver-not-installed box.
    reg.add_user("extra", "COM20", "COM21");  // counts differ
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    // The file is snapshotted so that the test can prove a failed start neither saves nor rewrites
    // anything, even after shutdown.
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
    // A blank target on the first user port forces a correction. The two yes answers accept both
    // the initialisation and the reboot.
    reg.values[std::string(kUserEnumKey) + "\\U0\\Device Parameters"]["TargetPortName"] = "";
    view.answers = {IDYES, IDYES};  // 141, 137
    EXPECT_FALSE(start());
    EXPECT_EQ(view.boxes, (std::vector<std::string>{text(IDS_ASK_INITIALISE), text(IDS_ASK_REBOOT)}));
    EXPECT_EQ(rebooter.count, 1);
    // start reports failure, yet the dialog is ended with a non-zero code because the machine is
    // rebooting.
    EXPECT_NE(view.ended, 0);
    dlg->shutdown();
    EXPECT_EQ(file.writes, 0) << "the initialised flag of a correction is not saved in that run";
}

TEST_F(RelayMainDialog, CloseHidesToTrayOnlyWhileOnline)
{
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    ASSERT_TRUE(start());
    // Putting row 0 online also sets its checkbox in the view.
    dlg->set_online(0, true, true);
    ASSERT_TRUE(dlg->settings()[0].online);
    EXPECT_EQ(view.checks[0], true);

    // While a row is online, closing hides the window and shows a tray icon whose tip is the
    // title, instead of ending the dialog.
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
    // With no rows, nothing is online, so Enter and Escape are both ignored.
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
    // The right click opens the tray menu, and menu_answer is the item the fake user picks from
    // it.
    dlg->on_tray_message(1, WM_RBUTTONUP);
    ASSERT_EQ(view.menus.size(), 1u);
    EXPECT_EQ(view.menus[0].first, MenuKind::Tray);
    std::vector<int> cmds;
    for (const auto& m : view.menus[0].second) cmds.push_back(m.command);
    // The zeros are entries without a command, which separate the show, connect and exit groups.
    EXPECT_EQ(cmds, (std::vector<int>{CMD_TRAY_SHOW, 0, CMD_CONNECT_ALL, CMD_DISCONNECT_ALL, 0, CMD_DISCONNECT_EXIT}));
    EXPECT_TRUE(view.visible);
    EXPECT_FALSE(view.tray);
    EXPECT_FALSE(dlg->tray_shown());

    // Without the tray flag the icon only brings the window forward.
    dlg->on_tray_message(1, WM_RBUTTONUP);
    EXPECT_EQ(view.menus.size(), 1u);

    dlg->on_close();
    ASSERT_TRUE(view.tray);
    // A second instance asking for the window brings it back and drops the tray icon, just as
    // choosing Show does.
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

    // Answering no leaves every row online and the window open.
    view.answers = {IDNO};
    dlg->on_command(CMD_DISCONNECT_EXIT);
    EXPECT_EQ(view.boxes, (std::vector<std::string>{text(IDS_ASK_EXIT)}));
    EXPECT_EQ(view.ended, 0);
    EXPECT_TRUE(dlg->settings()[0].online && dlg->settings()[1].online);
    EXPECT_TRUE(view.visible);

    view.answers = {IDYES};
    // The queue is cleared so that only the disconnect requests sent on exit are counted, one per
    // online row.
    service.queued.clear();
    dlg->on_command(CMD_DISCONNECT_EXIT);
    // The two boxes are the exit question from each of the two attempts.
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
    // Each submit takes the next sequence number, starting at 1.
    EXPECT_EQ(dlg->submit(&s, s.address, REQ_GET_DRIVERS, 0, 0), RESULT_OK);
    EXPECT_EQ(dlg->submit(&s, s.address, REQ_GET_DRIVERS, 0, 0), RESULT_OK);
    ASSERT_EQ(service.queued.size(), 2u);
    EXPECT_EQ(service.queued[0].second, 1);
    EXPECT_EQ(service.queued[1].second, 2);

    service.silent = true;
    // The clock is a fake that the dialog's wait advances, so the time-out can be checked to
    // within 2 ms of 10000.
    const uint32_t t0 = clock.now_ms();
    EXPECT_EQ(dlg->submit(&s, s.address, REQ_CONNECT, 0, 10000), RESULT_TIMEOUT);
    EXPECT_GT(clock.now_ms() - t0, 10000u);
    EXPECT_LE(clock.now_ms() - t0, 10002u);
    ASSERT_EQ(service.cancelled.size(), 1u);
    // The request that timed out is cancelled by kind 0 and its sequence number, 3.
    EXPECT_EQ(service.cancelled[0], (std::pair<uint8_t, uint16_t>{0, 3}));

    service.running = false;
    // With the engine stopped the request is refused, and sequence() reads 4 after the four
    // submits.
    EXPECT_EQ(dlg->submit(&s, s.address, REQ_CONNECT, 0, 10000), RESULT_ENGINE_NOT_RUNNING);
    EXPECT_EQ(dlg->sequence(), 4);
}

TEST_F(RelayMainDialog, MenusAndButtonsFollowSelectionAndFreePorts)
{
    add_setting_to_file(0, 0, 1, "0", 1, 1);
    add_setting_to_file(1, 1, 1, "0", 1, 2);
    add_setting_to_file(2, 2, 1, "0", 1, 3);
    ASSERT_TRUE(start());
    // The three rows use all three pairs, so no port is left for Add.
    EXPECT_FALSE(view.buttons[ID_ADD]) << "every port is used";
    dlg->on_row_right_clicked(1);
    ASSERT_EQ(view.menus.size(), 1u);
    auto items = view.menus[0].second;
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].text, "Connect");
    EXPECT_TRUE(items[0].enabled);
    // Row 1 is offline, so Connect is enabled and the next item is not.
    EXPECT_FALSE(items[1].enabled);
    EXPECT_EQ(items[3].text, "Add");
    EXPECT_FALSE(items[3].enabled);
    EXPECT_TRUE(items[4].enabled && items[5].enabled);

    // Delete the selected row: no selection afterwards, Add comes back.
    view.answers = {IDYES};
    dlg->on_command(ID_DELETE);
    // The delete question begins with the IDS_ASK_DELETE text, which rfind at position 0 checks as
    // a prefix.
    EXPECT_EQ(view.boxes.back().rfind(text(IDS_ASK_DELETE), 0), 0u);
    EXPECT_EQ(dlg->settings().size(), 2u);
    EXPECT_EQ(view.rows.size(), 2u);
    // The third row moves up into index 1.
    EXPECT_EQ(view.rows[1][3], "N3");
    EXPECT_EQ(dlg->selected_row(), -1);
    EXPECT_FALSE(view.buttons[ID_CONFIG]);
    EXPECT_FALSE(view.buttons[ID_DELETE]);
    EXPECT_TRUE(view.buttons[ID_ADD]);

    // A right click outside any row (-1) leaves only Add enabled.
    dlg->on_row_right_clicked(-1);
    items = view.menus.back().second;
    EXPECT_FALSE(items[0].enabled || items[1].enabled || items[4].enabled || items[5].enabled);
    EXPECT_TRUE(items[3].enabled);
}

TEST_F(RelayMainDialog, OptionsAndAboutFromTheMenu)
{
    ASSERT_TRUE(start());
    dlg->on_command(CMD_OPTION);
    // The port number reads 6000 after the options command runs.
    EXPECT_EQ(dlg->options().port_no, 6000);
    dlg->on_command(CMD_ABOUT);
    dlg->on_command(CMD_SYS_ABOUT);
    // The about command and the system-menu about command both show the about box.
    EXPECT_EQ(view.abouts, 2);
    dlg->shutdown();
    EXPECT_EQ(*file.get("Option", "PortNo"), "6000");
    EXPECT_EQ(*file.get("Config", "Init"), "1");
}

TEST(RelayStrings, BothLanguagesCoverEveryId)
{
    const Texts en(vexa::Language::English), ja(vexa::Language::Japanese);
    // The loop assumes that the ids from IDS_ABOUTBOX to IDS_NOT_INITIALISED are contiguous and
    // checks each one in both languages.
    for (int id = IDS_ABOUTBOX; id <= IDS_NOT_INITIALISED; ++id) {
        EXPECT_FALSE(en.get(id).empty()) << id;
        EXPECT_FALSE(ja.get(id).empty()) << id;
    }
    EXPECT_EQ(ja.get(IDS_TITLE), "Zentor パススルー機能設定ツール");
    // caption_without_mnemonic strips the mnemonic marking, so the bare caption can be compared.
    EXPECT_EQ(caption_without_mnemonic(en.get(TXT_BUTTON_CONFIG)), "Config");
    EXPECT_EQ(caption_without_mnemonic(ja.get(TXT_BUTTON_DELETE)), "削除");
}

}  // namespace
}  // namespace linkrelay
