/*
 * Holds every user-facing text of the copy tool, keyed by id, each with an English and, for most
 * entries, a Japanese form, and looks one up for a given language. Texts with %s are format
 * strings whose arguments come from the caller. The file-filter strings use the "label|pattern|"
 * pairs ending in "||" that the Windows file dialog takes.
 */
#include "cardstager/strings.hpp"

#include <array>

namespace cardstager {

namespace {

// The size 31 matches the entries listed; a longer list will not compile, and a shorter one leaves
// value-initialized entries at the end.
constexpr std::array<vexa::StringEntry, 31> kTexts{{
    {kAboutItem, "About CardStager(&A)...", "バージョン情報 CardStager(&A)..."},
    {kMsgModelMismatch,
     "Project Display Unit Setting: %s.\nConnected Display Unit: %s.\nChange display unit in the project "
     "settings and then run transfer operation.",
     "プロジェクトの機種設定は%sです。\n本体は%sです。\nプロジェクトの機種を変更してから転送してください。"},
    {kMsgCopyComplete, "Copying complete.", "コピー完了しました。"},
    {kMsgSelectProject, "Select project.", "プロジェクトファイルを選択してください。"},
    {kMsgNoProject, "Project does not exist.", "プロジェクトファイルは存在しません。"},
    {kMsgCopyFailed, "Copying failed.", "コピーに失敗しました。"},
    {kMsgSelectCardFolder, "CF card folder as defined in project not found. Select a CF card folder.",
     "プロジェクトで設定されているＣＦカードフォルダが見つかりません。\nCFカードフォルダを選択してください"},
    {kMsgDriversDiffer, "Unable to copy as connected devices/PLCs are different.",
     "接続機器種別が異なるためコピーできません。"},
    {kMsgRuntimeRunning, "Unable to copy as WinVexa is running.", "WinVexa動作中のためコピーできません。"},
    {kMsgProjectOpen,
     "This project is open or has errors in the Model Settings. Please edit and save the project again.",
     "このプロジェクトは、編集中または機種設定に間違いがあります。作画ソフトにて編集し直なおしてください。"},
    {kMsgFontMissing,
     "Copy operation failed. A required font is not available.\nUse the Transfer Tool to download required "
     "files.",
     "フォントの追加が必要なためコピーできません。\n転送ツールから転送を行って下さい。"},
    {kMsgDriverOld,
     "Copy operation failed. The device/PLC driver version is out of date.\nUse the Transfer Tool to "
     "download required files.",
     "接続機器ドライバのバージョンが古いためコピーできません。\n転送ツールから転送を行って下さい。"},
    {kMsgUnsafeEntry, "Copying failed. The project holds an entry that cannot be written as a file: \"%s\".",
     "コピーに失敗しました。ファイルとして書き込めないエントリがプロジェクトにあります: \"%s\""},
    {kMsgMainOutside,
     "Copying failed. The runtime's INI file names a main folder outside the runtime's folder: \"%s\".",
     "コピーに失敗しました。ランタイムのINIファイルが、ランタイムのフォルダの外にあるメインフォルダを指定しています: \"%s\""},
    {kTitle, "CardStager", nullptr},
    {kLabelProject, "Project File", "プロジェクトファイル"},
    {kButtonBrowse, "...", "参照"},
    {kButtonCopy, "COPY", "コピー"},
    {kButtonExit, "EXIT", "終了"},
    {kButtonCancel, "CANCEL", "キャンセル"},
    {kButtonOk, "OK", nullptr},
    {kCheckModel, "Model Check", "機種チェック"},
    {kCheckIniDelete, "INI Delete", "INI削除"},
    {kCheckFont, "Font", "フォントチェック"},
    {kCheckProtocol, "Protocol", "プロトコルチェック"},
    {kButtonEditor, "Zentor", nullptr},
    {kAboutTitle, "Version Information CardStager", nullptr},
    {kAboutText, "CardStager Version 1.1", nullptr},
    {kFilterProject, "ProjectData (*.vzj)|*.vzj|All Files (*.*)|*.*||", nullptr},
    {kFilterRuntime, "PanelRun (*.exe)|PanelRun.exe|All Files (*.*)|*.*||", nullptr},
    {kFilterEditor, "Zentor |Composer.exe|All Files (*.*)|*.*||", nullptr},
}};

}  // namespace

// A fresh StringTable over the static array is built on each call and then asked for the id.
std::string text(vexa::Language lang, int id) { return vexa::StringTable(kTexts, lang).get(id); }

}  // namespace cardstager
