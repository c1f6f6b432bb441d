// The main dialog over a scripted window and a scripted engine service.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "fakes.hpp"
#include "linkrelay/main_dialog.hpp"
#include "vexa/format.hpp"

namespace linkrelay::test {

// Records what the logic does to the window; pumping moves the manual clock.
class ScriptedView final : public MainView {
public:
    // Keeps only a reference, so the clock must outlive the view; DialogBench declares its clock
    // before its view for this.
    explicit ScriptedView(vexa::ManualClock& clock) : clock_(clock) {}

    // Set by DialogBench::start; until then pump only runs the hook and advances the clock.
    MainDialog* dialog = nullptr;
    std::vector<int> answers;  // message box answers; default button when used up
    std::vector<std::string> boxes;
    std::vector<std::string> captions;
    std::vector<unsigned> styles;
    // Column texts per row, kept in step with checks by insert_row and delete_row.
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
    // Atomic because post_completion can be called from the service's worker thread while the test
    // thread reads it in pump.
    std::atomic<bool> posted{false};
    std::function<void()> on_pump;  // test hook run on every pump

    int message_box(const std::string& text, const std::string& caption, unsigned style) override
    {
        boxes.push_back(text);
        captions.push_back(caption);
        styles.push_back(style);
        return next_answer(answers, style);
    }
    void set_title(const std::string& t) override { title = t; }
    void add_about_to_system_menu(const std::string&) override {}
    void setup_list(const std::vector<ListColumn>& c) override { columns = c; }
    void insert_row(std::size_t row, const std::array<std::string, 4>& texts) override
    {
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(row), texts);
        // New rows start ticked, so comparing checks with the online state passes only if the
        // dialog sets each row's check itself.
        checks.insert(checks.begin() + static_cast<std::ptrdiff_t>(row), true);
    }
    void delete_row(std::size_t row) override
    {
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(row));
        checks.erase(checks.begin() + static_cast<std::ptrdiff_t>(row));
    }
    // at() throws for a row that does not exist.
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
        // Keeps the first code; later calls do not overwrite it.
        if (ended == 0) ended = code;
    }
    void show_about() override { ++abouts; }
    bool run_option_dialog(RelayOptions& o) override
    {
        // Always accepts, setting port 6000 and leaving the other options as given.
        o.port_no = 6000;
        return true;
    }
    void post_completion() override { posted = true; }
    void pump(uint32_t ms) override
    {
        if (on_pump) on_pump();
        // The hook runs first, so clicks it makes meet a request still pending; completions are
        // drained only if one was posted since the last pump, and the clock moves by ms last.
        if (posted.exchange(false) && dialog != nullptr) dialog->drain_completions();
        clock_.advance(ms);
    }

    std::vector<ListColumn> columns;
    std::string tray_tip;
    // -2 until select_row is first called.
    int selected = -2;
    int abouts = 0;

private:
    vexa::ManualClock& clock_;
};

// Answers connect and disconnect requests from a worker thread with scripted results.
class FakeService final : public RelayService {
public:
    std::vector<uint16_t> connect_results;     // per connect, in order; RESULT_OK when used up
    std::vector<uint16_t> disconnect_results;  // per disconnect, likewise
    // When false, queue records nothing and returns RESULT_ENGINE_NOT_RUNNING.
    bool running = true;
    bool silent = false;  // never answer
    bool started = false, stopped = false;
    std::vector<std::pair<uint16_t, uint16_t>> queued;     // (type, sequence)
    // The parameter is read as a RelaySetting only for connect and disconnect; other types record
    // -1.
    std::vector<std::pair<uint16_t, int>> requests;        // (type, COM number of a setting parameter)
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
        const bool has_setting = r.type == REQ_CONNECT || r.type == REQ_DISCONNECT;
        requests.emplace_back(r.type, has_setting ? static_cast<const RelaySetting*>(r.parameter)->com : -1);
        // A silent request is recorded and accepted but never completed.
        if (silent) return RESULT_OK;
        uint16_t result = RESULT_OK;
        auto& script = r.type == REQ_CONNECT ? connect_results : disconnect_results;
        // Only connect and disconnect take a script entry; other types always complete with
        // RESULT_OK.
        if (has_setting && !script.empty()) {
            result = script.front();
            script.erase(script.begin());
        }
        EngineRequest* req = &r;
        CompletionSink* s = sink;
        // The worker writes the result and calls the sink, and join waits for it, so the
        // completion reaches the sink before queue returns and the request pointer stays valid
        // inside the thread.
        std::thread([req, s, result] {
            *req->result = result;
            s->complete(req);
        }).join();
        return RESULT_OK;
    }
    // Only records the call.
    void cancel(uint8_t kind, uint16_t seq) override { cancelled.emplace_back(kind, seq); }
};

struct NoReboot final : Rebooter {
    int count = 0;
    void reboot() override { ++count; }
};

// A main dialog over fakes: three consistent pairs (COM3-4, COM5-6, COM7-8) and
// whatever settings the test writes into the file before start().
struct DialogBench {
    explicit DialogBench(vexa::Language lang = vexa::Language::English) : texts(lang)
    {
        // Builds three matching pairs: for i = 1 the user port U1 is COM5 with target COM6, and
        // the panel port P1 is COM6 with target COM5.
        for (int i = 0; i < 3; ++i) {
            reg.add_user("U" + std::to_string(i), vexa::format("COM%d", 3 + 2 * i), vexa::format("COM%d", 4 + 2 * i));
            reg.add_panel("P" + std::to_string(i), vexa::format("COM%d", 4 + 2 * i), vexa::format("COM%d", 3 + 2 * i));
        }
    }

    Texts texts;
    // Declared before view, whose constructor takes a reference to it.
    vexa::ManualClock clock;
    ScriptedView view{clock};
    FakeService service;
    FakeRegistry reg;
    MemoryProfile file;
    NoReboot rebooter;
    // Declared last so it is destroyed first, before the fakes it was built over.
    std::unique_ptr<MainDialog> dlg;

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
        // Count becomes the last n plus one, so settings must be added in order from 0.
        file.set("Config", "Count", std::to_string(n + 1));
    }
    // Pair index -> COM3, COM5, COM7.
    static int com_of(int pair) { return 3 + 2 * pair; }
    bool start()
    {
        dlg = std::make_unique<MainDialog>(MainDialogDeps{view, service, reg, file, texts, clock, rebooter, nullptr});
        // Attaches the dialog to the view before initialise, so any pump during start-up can
        // already drain completions.
        view.dialog = dlg.get();
        return dlg->initialise();
    }
    std::string text(int id) const { return texts.get(id); }
    std::string details(std::size_t row) const
    {
        const RelaySetting& s = dlg->settings()[row];
        // Formats IDS_DETAILS from the setting's COM number, panel text and names, giving the text
        // the dialog appends to its boxes, such as "\n\nPort : COM5..." in English.
        return vexa::format(text(IDS_DETAILS).c_str(), s.com, s.panel_text.c_str(), s.driver_name.c_str(),
                            s.node_name.c_str());
    }
};

// Lets TEST_F bodies use the bench members directly, with the English texts.
struct RelayMainDialog : ::testing::Test, DialogBench {};

}  // namespace linkrelay::test
