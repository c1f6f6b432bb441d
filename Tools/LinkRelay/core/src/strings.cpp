/*
 * Holds user-interface text in one table that pairs each identifier with an English and a Japanese
 * string, and hands it out as a read-only span. IDS_ identifiers cover messages, questions and
 * tray items; TXT_ identifiers cover button, menu, dialog, column and state captions. Many entries
 * are printf-style formats, so their placeholders have to stay in step with the arguments callers
 * pass, in both languages. Captions carry a (&letter) keyboard mnemonic, and a helper cuts it off
 * where a caption is wanted without one.
 */
#include "linkrelay/strings.hpp"

#include <array>

namespace linkrelay {
namespace {

// Each entry is identifier, English, Japanese. The formats and their arguments: IDS_DELETE_PANEL
// takes one %s, the panel text; IDS_COM_FORMAT and IDS_PORT_OVERLAP one %d port number; IDS_RANGE
// two %d, lowest then highest; IDS_DETAILS a %d port followed by three %s; TXT_STATUS_TIP nine %s.
// Both languages of each format use the same placeholders in the same order. IDS_NOT_FOUND and
// IDS_NOT_FOUND_HINT end in a space and are shown joined by a line break. Texts that read alike,
// such as TXT_BUTTON_ADD and TXT_CONFIG_ADD, are separate entries, so one can change without the
// other.
constexpr vexa::StringEntry kEntries[] = {
    {IDS_ABOUTBOX, "About Pass-Through Configuration Tool(&A)...", "バージョン情報(&A)..."},
    {IDS_TITLE, "Zentor Pass-Through Configuration Tool", "Zentor パススルー機能設定ツール"},
    {IDS_COL_COM, "COM No.", "COMポート"},
    {IDS_COL_PANEL, "Vexa", "Vexa"},
    {IDS_COL_DRIVER, "Driver", "ドライバ"},
    {IDS_COL_NODE, "Node", "機器名"},
    {IDS_DELETE_PANEL, "%s:Information is deleted. Continue?", "%s:Vexaの情報を削除します。よろしいですか。"},
    {IDS_ADDED_MARK, " - Added", " - 追加"},
    {IDS_BAD_ADDRESS, "It is illegal IP address. ", "不正なIPアドレスです。"},
    {IDS_TRAY_SHOW, "Execute Configuration Tool", "設定ツールを起動"},
    {IDS_TRAY_CONNECT_ALL, "Connect all of the settings", "全て接続"},
    {IDS_TRAY_DISCONNECT_ALL, "Disconnect all of the settings", "全て切断"},
    {IDS_ASK_EXIT, "Disconnect all of the settings and exit Pass-Through Configuration Tool.\nContinue?",
     "全ての接続を切断し、パススルー機能を停止します。\nよろしいですか？"},
    {IDS_ASK_CHANGE_ONLINE, "To change a setting that connected, disconnect. Continue?",
     "オンライン中の設定項目を変更するため通信を切断します。よろしいですか?"},
    {IDS_ASK_DELETE_ONLINE, "Delete the setting that connected. Continue?",
     "オンライン中の設定項目を削除します。よろしいですか?"},
    {IDS_ASK_DELETE, "Delete the setting. Continue?", "設定項目を削除します。よろしいですか?"},
    {IDS_COM_FORMAT, "COM%d", "COM%d"},
    {IDS_RANGE, "Cannot set due to setting range limitation.\nSetting Range: %d - %d",
     "%d から %d までの整数を入力してください。"},
    {IDS_MENU_CONNECT, "Connect", "接続"},
    {IDS_MENU_DISCONNECT, "Disconnect", "切断"},
    {IDS_FINDING, "Now finding Vexa.", "Vexaを検索しています。"},
    {IDS_UPLOADING, "Now uploading information from Vexa.", "Vexaより接続機器情報を取得しています。"},
    {IDS_ABORTING, "Now aborting.", "処理を中断しています。"},
    {IDS_ERR_TIMEOUT, "Timeout error is occurred.", "タイムアウトエラーが発生しました。"},
    {IDS_ERR_NOT_CONNECTED, "Vexa is not connected.", "Vexaが接続されていません。"},
    {IDS_ERR_PORT_OPEN, "Failed to open port of Virtual Com Driver.", "仮想COMポートのOPENに失敗しました。"},
    {IDS_ERR_UNKNOWN, "Unknown error is occurred.", "原因不明のエラーが発生しました。"},
    {IDS_ERR_NO_DRIVER, "There is no specified driver in Vexa. Please check the project downloaded to Vexa. ",
     "指定されたドライバがありません。Vexaに転送されているプロジェクトを確認してください。"},
    {IDS_ERR_NO_NODE, "There is no specified node in Vexa. Please check the project downloaded to Vexa. ",
     "指定された機器が見つかりません。Vexaに転送されているプロジェクトを確認してください。"},
    {IDS_ERR_ALREADY_CONNECTED, "The node is already connected.", "指定機器はパススルー機能接続済みです。"},
    {IDS_NOT_FOUND, "Vexa that corresponded to Pass-Through was not found. ",
     "接続されているパススルー機能対応Vexaが見つかりませんでした。"},
    {IDS_NOT_FOUND_HINT,
     "Please confirm Vexa from which the Pass-Through function driver is forwarded is connected, and execute "
     "\"Find Vexa\" or \"Add\". ",
     "パススルー機能ドライバが転送されているVexaが接続されていることを確認し、「再検索」または「追加」を実行してください。"},
    {IDS_ASK_DISCONNECT, "Please confirm the application communicated with PLC has exited. Continue?",
     "PLCと通信を行うアプリケーションが終了していることを確認してください。切断してよろしいですか?"},
    {IDS_DETAILS, "\n\nPort : COM%d\nVexa connect : %s\nDriver : %s\nNode : %s",
     "\n\n通信ポート：COM%d\nVexa接続：%s\nドライバ：%s\n機器名：%s"},
    {IDS_DRIVER_NOT_INSTALLED,
     "Virtual COM port driver is not normally installed.\nPlease install Virtual COM port driver",
     "仮想COMポートドライバが正常にインストールされていません。\n仮想COMポートドライバをインストールしてください。"},
    {IDS_TRAY_EXIT, "Disconnect all Setting and Exit", "全て切断して終了"},
    {IDS_ASK_REBOOT,
     "The virtual COM port driver's setting was changed. It is necessary to reboot the computer to set it "
     "effectively.\n\nDo you want reboot the computer now?",
     "仮想COMポートドライバの設定が変更されました。設定を有効にするためにはコンピュータを再起動しなければなりません。"
     "\n\n今コンピュータを再起動しますか?"},
    {IDS_START_AFTER_REBOOT, "Please start again to operate the Pass-Through normally after reboot the computer.",
     "パススルー機能を正常に動作させるため、コンピュータを再起動後に再度パススルー機能設定ツールを起動してください。"},
    {IDS_ASK_REPAIR,
     "There is no adjustment in virtual COM a setting. May I correct it automatically?\n\nIt is necessary to "
     "reboot the computer when correcting it automatically. \nThere is a possibility that the Pass-Through "
     "doesn't operate normally when not correcting it automatically. ",
     "仮想COMの設定に不整合があります。自動補正してよろしいですか?\n\n自動補正を行った場合、コンピュータを再起動する"
     "必要があります。\n自動補正を行わない場合、パススルー機能が正常に動作しない可能性があります。"},
    {IDS_PORT_OVERLAP,
     "COM%d\nThe port number of virtual COM is overlaped. Please change virtual port number of virtual Com in "
     "the device manager ",
     "COM%d\n仮想COMのポート番号が重複しています。デバイスマネージャで仮想COMのポート番号を変更してください。"},
    {IDS_ASK_INITIALISE,
     "It is necessary to initialize the virtual COM port driver. \n\nIt is necessary to reboot the computer "
     "when initialize the virtual COM port driver. \nContinue?",
     "仮想COMポートドライバの初期設定を行う必要があります。\n\n初期設定を行った場合、コンピュータを再起動する必要が"
     "あります。よろしいですか?"},
    {IDS_NOT_INITIALISED,
     "Because the virtual COM port driver's initialization was not done, Pass-Through Configuration Tool was "
     "not able to be started. ",
     "仮想COMポートドライバの初期設定が行われていないため、パススルー機能設定ツールが起動できませんでした。"},

    {TXT_BUTTON_ADD, "Add(&A)", "追加(&A)"},
    {TXT_BUTTON_CONFIG, "Config(&C)", "変更(&C)"},
    {TXT_BUTTON_DELETE, "Delete(&D)", "削除(&D)"},
    {TXT_MENU_FILE, "File(&F)", "ファイル(&F)"},
    {TXT_MENU_CLOSE, "Close(&C)", "終了(&C)"},
    {TXT_MENU_DISCONNECT_EXIT, "Disconnect all Setting and Exit(&X)", "全て切断して終了(&X)"},
    {TXT_MENU_ONLINE, "Online(&O)", "オンライン(&O)"},
    {TXT_MENU_CONNECT_ALL, "Connect all settings(&C)", "全て接続(&C)"},
    {TXT_MENU_DISCONNECT_ALL, "Disconnect all settings(&D)", "全て切断(&D)"},
    {TXT_MENU_OPTION, "Option(&P)", "オプション(&P)"},
    {TXT_MENU_OPTION_SETTING, "Option Setting(&S)", "オプション設定(&S)"},
    {TXT_MENU_HELP, "Help(&H)", "ヘルプ(&H)"},
    {TXT_MENU_ABOUT, "About Pass-Through Configuration Tool(&A)...", "バージョン情報(&A)..."},
    {TXT_ABOUT_TITLE, "About Pass-Through Configuration Tool", "バージョン情報"},
    {TXT_ABOUT_VERSION, "Pass-Through Configuration Tool Version 1.0", "パススルー機能設定ツール バージョン 1.0"},
    {TXT_CONFIG_SELECT_PORT, "Please select the COM port that the application uses. ",
     "アプリケーションが使用するCOMポートを選択してください。"},
    {TXT_CONFIG_ADD, "Add(&A)", "追加(&A)"},
    {TXT_CONFIG_DELETE, "Delete(&D)", "削除(&D)"},
    {TXT_CONFIG_FIND, "Find Vexa(&F)", "再検索(&F)"},
    {TXT_OK, "OK", "OK"},
    {TXT_CANCEL, "Cancel", "キャンセル"},
    {TXT_ADD_PANEL_TITLE, "Add Vexa", "Vexaの追加"},
    {TXT_ADD_PANEL_PROMPT, "Enter IP Address", "IPアドレスを入力してください。"},
    {TXT_FIND_TITLE, "Finding Vexa", "Vexaの検索"},
    {TXT_OPTION_TITLE, "Option Setting", "オプション設定"},
    {TXT_OPTION_GROUP, "Find Vexa", "検索設定"},
    {TXT_OPTION_BOTH, "Use USB and Ethernet", "USBとイーサネットを使用する"},
    {TXT_OPTION_USB, "Use Only USB", "USBのみを使用する"},
    {TXT_OPTION_ETHERNET, "Use Only Ethernet", "イーサネットのみを使用する"},
    {TXT_OPTION_PORT, "Ethernet Port No.", "イーサネットポート"},
    {TXT_MENU_TRACE, "Trace to File(&T)...", "トレースをファイルに保存(&T)..."},
    {TXT_TRACE_FILES, "Traffic traces (*.pcapng)", "トレースファイル (*.pcapng)"},
    {TXT_TRACE_FAILED, "The traffic trace could not be written.", "トレースファイルを書き込めませんでした。"},
    {TXT_COL_STATE, "State", "状態"},
    {TXT_COL_TRAFFIC, "Sent / Received", "送信 / 受信"},
    {TXT_STATE_ONLINE, "Online", "オンライン"},
    {TXT_STATE_LINKING, "Linking", "再接続中"},
    {TXT_STATE_OFFLINE, "Offline", "オフライン"},
    // Frames sent, frames received, bytes dropped, backlog, relinks, the three ages, bytes lost with the link.
    {TXT_STATUS_TIP,
     "Frames sent: %s\nFrames received: %s\nBytes dropped: %s\nWaiting for the port: %s bytes\n"
     "Link made again: %s times\nLast byte sent: %s\nLast byte received: %s\nLast poll from Vexa: %s\n"
     "Bytes lost with the link: %s",
     "送信フレーム: %s\n受信フレーム: %s\n破棄したバイト: %s\nポート待ち: %s バイト\n"
     "再接続: %s 回\n最後の送信: %s\n最後の受信: %s\nVexaからの最後のポーリング: %s\n"
     "回線断で失ったバイト: %s"},
    {TXT_NEVER, "never", "なし"},
};

}  // namespace

// The span covers the static array itself, so it stays valid for the whole run and its length
// follows the table with no count to keep in step.
std::span<const vexa::StringEntry> relay_string_entries() { return kEntries; }

std::string caption_without_mnemonic(const std::string& caption)
{
    // Cuts at the first "(&" and drops everything after it: "Trace to File(&T)..." gives "Trace to
    // File" and "Add(&A)" gives "Add". A caption with no "(&", such as "OK", comes back unchanged,
    // and one starting with "(&" gives an empty string.
    auto at = caption.find("(&");
    return at == std::string::npos ? caption : caption.substr(0, at);
}

}  // namespace linkrelay
