/*
 * Holds the library's string table: each entry pairs an id with an English and a Japanese text.
 * The IDS_ ids serve message boxes and status lines, and the TXT_ ids are the fixed texts of the
 * Qt dialogs' labels and buttons. IDS_INSTALL_NOTICE contains one %d, so it must be formatted with
 * exactly one int. IDS_IN_USE and TXT_CHECK_IN_USE carry the same wording under separate ids, and
 * TXT_OK is the same in both languages. The entries are not sorted by id, so a lookup cannot rely
 * on their order.
 */
#include "portkit/strings.hpp"

namespace portkit {
namespace {

// The texts stand as the product has them, misspellings included.
constexpr vexa::StringEntry kEntries[] = {
    {IDS_COUNT_RANGE, "Set the number of Virtual COM Ports from 1 to 4.",
     "仮想COMポートの数は1から4の整数で指定してください。"},
    {IDS_CAPTION, "Pass-Through Configuration Tool", "パススルー機能設定ツール"},
    {IDS_ASK_RESTART, "The computer will be reset. Is it ok?", "コンピュータを今すぐ再起動します。よろしいですか？"},
    {IDS_INSTALL_NOTICE,
     "The Virtual COM Bus Driver and Virtual COM Port Driver will be installed.\n\nDuring the installation, the "
     "Computer has found new hardware (Virtual COM Port Driver) Wizzard will be displayed.Follow the instructions of "
     "the Wizzard to install.\nThe Wizzard will be displayed %d times.\n\n\nTo ensure the correct installation of the "
     "Virtual COM Port driver do not cancel or reset the computer during installation.",
     "仮想COMバスドライバと仮想COMポートドライバをインストールします。\n\n"
     "インストール途中、コンピュータが新しいハードウェア(仮想COMポートドライバ)を検出しウィザードを表示します。"
     "ウィザードの指示に従ってインストールしてください。\nウィザードは%d回表示されます。\n\n\n"
     "仮想COMドライバを正常にインストールするため、途中でキャンセルや再起動を行わないで下さい。"},
    {IDS_STATUS_BUS, "Now installing the Virtual COM Bus Driver.", "仮想COMバスドライバをインストールしています。"},
    {IDS_STATUS_PORTS, "Now installing the Virtual COM Port Driver(s).",
     "仮想COMポートドライバをインストールしています。"},
    {IDS_ASK_ABORT,
     "When the Wizzard is displayed do not cancel the operation.\nOnly proceed if you have made a mistake or want to "
     "cancel the installation.\n\nIf you proceed to abort the installed drivers will be un-installed and the computer "
     "will be reset.\n\nDo you want to abort?",
     "ウィザードが表示されている場合は中断しないで下さい。\n誤ってキャンセルをした場合やインストールに失敗した場合のみ行って"
     "ください。\n\n中断を行うとインストール済みのドライバをアンインストールし、コンピュータを再起動します。\n\nよろしいです"
     "か？"},
    {IDS_STATUS_ABORTING, "Now aborting.", "処理を中断しています。"},
    {IDS_RELAY_TOOL, "Zentor Pass-Through Configuration Tool", "Zentor パススルー機能設定ツール"},
    {IDS_ASK_REMOVE,
     "The Virtual COM Driver is installed. \n\nTo install the Pass-Through Function the Virtual COM Driver has to be "
     "un-installed.\nIs it ok to un-install the Virtual COM Driver?\n\nIf the Virtual COM Driver is already installed "
     "reset the computer and then re-install.",
     "仮想COMドライバがインストールされています。\n\nパススルー機能をインストールするには仮想COMドライバをアンインストール"
     "する必要があります。\n仮想COMドライバをアンインストールしてよろしいですか？\n\n仮想COMドライバを既にアンインストール"
     "している場合、コンピュータの再起動後に再度インストールを実行してください。"},
    {IDS_PROCEED_REMOVAL, "Proceed with un-installation.", "アンインストールを行います。"},
    {IDS_IN_USE,
     "There is an application(s) or COM port in use.\nThe application(s) must be terminated before proceeding with "
     "the un-installation.",
     "使用中のアプリケーションまたはCOMポートがあります。\nアンインストールを行う前にアプリケーションを終了させる必要があり"
     "ます。"},
    {IDS_REMOVAL_CANCELLED, "Cancel un-installation.", "アンインストールを中断します。"},

    {TXT_COUNT_PROMPT,
     "Please select the number of Virtual COM Ports within the range 1 to 4.\nSimultaneous communcationvia the "
     "Pass-Through Function can only operate through the number selected.",
     "仮想COMポートの数を1から4で設定してください。\n設定した数だけパススルー機能を使用して同時に通信を行うことができます。"},
    {TXT_COUNT_MANUAL,
     "For details about the Virtual COM Bus Driver and the Virtual COM Port Driver, refer to the manual "
     "\"Pass-Through Function Guide\".",
     "仮想COMバスドライバと仮想COMポートドライバの詳細については、マニュアル「Pass-Through Function "
     "Guide」を参照してください。"},
    {TXT_OK, "OK", "OK"},
    {TXT_CANCEL, "Cancel", "キャンセル"},
    {TXT_INSTALLING, "The Virtual COM Bus Driver and Virtual COM Port Driver are being installed.",
     "仮想COMバスドライバ・仮想COMポートドライバをインストールしています。"},
    {TXT_FOLLOW_WIZARD, "Please follow the Wizzard instructions to install the Virtual COM Port Driver.",
     "ウィザードに従って仮想COMポートドライバをインストールしてください。"},
    {TXT_DO_NOT_CANCEL,
     "Do not cancel or reset the computer during installation.\nThe Virtual COM Port Driver may not be installed "
     "correctly.",
     "インストール途中でキャンセルやコンピュータの再起動を行わないで下さい。\n仮想COMポートドライバが正常にインストールでき"
     "ない可能性があります。"},
    {TXT_ABORT, "Abort", "中断"},
    {TXT_CHECK_IN_USE,
     "There is an application(s) or COM port in use.\nThe application(s) must be terminated before proceeding with "
     "the un-installation.",
     "使用中のアプリケーションまたはCOMポートがあります。\nアンインストールを行う前にアプリケーションを終了させる必要があり"
     "ます。"},
    {TXT_CHECK_RETRY_HINT, "Terminate the application(s) and retry the un-installation.",
     "アプリケーションを終了させ再試行してください。"},
    {TXT_RETRY, "Retry", "再試行"},
};

}  // namespace

// The span views the static constexpr array and does not copy it, so it stays valid for the whole
// program; its size is the number of entries.
std::span<const vexa::StringEntry> portkit_string_entries() { return kEntries; }

}  // namespace portkit
