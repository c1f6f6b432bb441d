// Every box, status text and list entry in both languages, with its caption,
// as the flows that show them show them.
#include <gtest/gtest.h>

#include "fakes.hpp"

namespace portkit::test {
namespace {

// One text in both languages. in() returns the Japanese one only for Japanese and the English one
// for any other language.
struct Words {
    const char* english;
    const char* japanese;
    const char* in(vexa::Language lang) const { return lang == vexa::Language::Japanese ? japanese : english; }
};

const Words kCaption{"Pass-Through Configuration Tool", "パススルー機能設定ツール"};
const Words kRange{"Set the number of Virtual COM Ports from 1 to 4.",
                   "仮想COMポートの数は1から4の整数で指定してください。"};
const Words kRestart{"The computer will be reset. Is it ok?", "コンピュータを今すぐ再起動します。よろしいですか？"};
const Words kNotice2{
    "The Virtual COM Bus Driver and Virtual COM Port Driver will be installed.\n\nDuring the installation, the Computer "
    "has found new hardware (Virtual COM Port Driver) Wizzard will be displayed.Follow the instructions of the Wizzard "
    "to install.\nThe Wizzard will be displayed 2 times.\n\n\nTo ensure the correct installation of the Virtual COM "
    "Port driver do not cancel or reset the computer during installation.",
    "仮想COMバスドライバと仮想COMポートドライバをインストールします。\n\nインストール途中、コンピュータが新しいハードウェア("
    "仮想COMポートドライバ)を検出しウィザードを表示します。ウィザードの指示に従ってインストールしてください。\nウィザードは2"
    "回表示されます。\n\n\n仮想COMドライバを正常にインストールするため、途中でキャンセルや再起動を行わないで下さい。"};
const Words kStatusBus{"Now installing the Virtual COM Bus Driver.", "仮想COMバスドライバをインストールしています。"};
const Words kStatusPorts{"Now installing the Virtual COM Port Driver(s).",
                         "仮想COMポートドライバをインストールしています。"};
const Words kAskAbort{
    "When the Wizzard is displayed do not cancel the operation.\nOnly proceed if you have made a mistake or want to "
    "cancel the installation.\n\nIf you proceed to abort the installed drivers will be un-installed and the computer "
    "will be reset.\n\nDo you want to abort?",
    "ウィザードが表示されている場合は中断しないで下さい。\n誤ってキャンセルをした場合やインストールに失敗した場合のみ行ってく"
    "ださい。\n\n中断を行うとインストール済みのドライバをアンインストールし、コンピュータを再起動します。\n\nよろしいですか？"};
const Words kAborting{"Now aborting.", "処理を中断しています。"};
const Words kRelayTool{"Zentor Pass-Through Configuration Tool", "Zentor パススルー機能設定ツール"};
const Words kAskRemove{
    "The Virtual COM Driver is installed. \n\nTo install the Pass-Through Function the Virtual COM Driver has to be "
    "un-installed.\nIs it ok to un-install the Virtual COM Driver?\n\nIf the Virtual COM Driver is already installed "
    "reset the computer and then re-install.",
    "仮想COMドライバがインストールされています。\n\nパススルー機能をインストールするには仮想COMドライバをアンインストールする"
    "必要があります。\n仮想COMドライバをアンインストールしてよろしいですか？\n\n仮想COMドライバを既にアンインストールしている"
    "場合、コンピュータの再起動後に再度インストールを実行してください。"};
const Words kProceed{"Proceed with un-installation.", "アンインストールを行います。"};
const Words kInUse{
    "There is an application(s) or COM port in use.\nThe application(s) must be terminated before proceeding with the "
    "un-installation.",
    "使用中のアプリケーションまたはCOMポートがあります。\nアンインストールを行う前にアプリケーションを終了させる必要がありま"
    "す。"};
const Words kCancelled{"Cancel un-installation.", "アンインストールを中断します。"};

// A flow drives a fresh Kit and lists, in order, the boxes it must show, the progress window's
// status texts and the entries of the first in-use list.
struct Flow {
    const char* name;
    std::function<void(Kit&)> run;
    std::vector<const Words*> boxes;
    std::vector<const Words*> statuses;  // the progress window's status texts, refresh by refresh
    std::vector<const Words*> list;      // the in-use dialog's first list
};

// Services present and one pair, COM3 to COM4, on each side, so uninstall finds an installed
// package.
void package_with_one_pair(Kit& k)
{
    k.machine.services = std::vector<std::string>{"vcpbus", "vcpudrv", "vcpgdrv"};
    add_port(*k.reg, true, "0", 3, 4);
    add_port(*k.reg, false, "0", 4, 3);
}

// Runs every flow in both languages. It compares the text of each box, its caption, each status
// after the '|' separator, the progress title whenever there are statuses, and the first in-use
// list.
TEST(PortKitTexts, EveryBoxInBothLanguages)
{
    const std::vector<Flow> flows = {
        {"count out of range", [](Kit& k) {
             // "9" is outside 1..4, so the range box is shown once. The next step carries no
             // value.
             k.ui.count_steps = {{"9"}, {std::nullopt}};
             k.kit.get_install_count(nullptr);
         }, {&kRange}, {}, {}},
        {"install, aborted, restart", [](Kit& k) {
             // Running the setup step with argument "1" makes the three services appear, as an
             // installed bus would.
             k.machine.on_run = [&k](const std::string& arg) {
                 if (arg == "1") k.machine.services = std::vector<std::string>{"vcpbus", "vcpudrv", "vcpgdrv"};
             };
             // At 300 ms Abort is pressed. The answers are ok for the notice, ok for the abort
             // question and yes for the restart, so install returns -1.
             k.loop.at(300, [&k] { k.ui.current->on_abort(); });
             k.ui.answers.queue = {Answer::ok, Answer::ok, Answer::yes};
             EXPECT_EQ(k.kit.install(nullptr, 1, "/inf"), -1);
         }, {&kNotice2, &kAskAbort, &kRestart}, {&kStatusBus, &kStatusPorts, &kAborting}, {}},
        {"in use, retried after it ended", [](Kit& k) {
             package_with_one_pair(k);
             k.machine.relay_tool = true;
             // Retry is chosen while the relay tool ends, so the next check passes and the proceed
             // box follows the in-use box.
             k.ui.check_steps = {{true, [&k] { k.machine.relay_tool = false; }}};
             EXPECT_EQ(k.kit.uninstall(nullptr, 1), 0);
         }, {&kInUse, &kProceed}, {}, {&kRelayTool}},
        {"in use, aborted", [](Kit& k) {
             package_with_one_pair(k);
             k.machine.relay_tool = true;
             // Abort is chosen at the first check, so the in-use box is followed by the cancel box
             // and the result is -1.
             k.ui.check_steps = {{false, {}}};
             EXPECT_EQ(k.kit.uninstall(nullptr, 1), -1);
         }, {&kInUse, &kCancelled}, {}, {&kRelayTool}},
        {"removal question declined", [](Kit& k) {
             // Declining the removal question with "no" shows the cancel box and returns -1.
             k.ui.answers.queue = {Answer::no};
             EXPECT_EQ(k.kit.uninstall(nullptr, 2), -1);
         }, {&kAskRemove, &kCancelled}, {}, {}},
    };
    for (const vexa::Language lang : {vexa::Language::English, vexa::Language::Japanese}) {
        for (const Flow& f : flows) {
            SCOPED_TRACE(std::string(f.name) + (lang == vexa::Language::Japanese ? " (ja)" : " (en)"));
            Kit k(lang);
            f.run(k);
            std::vector<std::string> want, got;
            for (const Words* w : f.boxes) want.push_back(w->in(lang));
            for (const Shown& s : k.ui.answers.shown) {
                got.push_back(s.box.text);
                EXPECT_EQ(s.box.caption, kCaption.in(lang));
            }
            EXPECT_EQ(got, want);
            std::vector<std::string> statuses;
            // Keeps what follows the first '|'. A line without one is kept whole, because npos + 1
            // wraps to 0.
            for (const std::string& line : k.ui.installing.lines) statuses.push_back(line.substr(line.find('|') + 1));
            want.clear();
            for (const Words* w : f.statuses) want.push_back(w->in(lang));
            EXPECT_EQ(statuses, want);
            if (!f.statuses.empty()) {
                EXPECT_EQ(k.ui.installing.title, kCaption.in(lang));
            }
            want.clear();
            for (const Words* w : f.list) want.push_back(w->in(lang));
            // Only the first list is compared, and it counts as empty when no check ran.
            EXPECT_EQ(k.ui.check_lists.empty() ? std::vector<std::string>{} : k.ui.check_lists.front(), want);
        }
    }
}

}  // namespace
}  // namespace portkit::test
