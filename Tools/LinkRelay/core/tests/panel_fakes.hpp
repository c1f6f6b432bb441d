// Scripted panels behind a fake submit, and recording views for the search
// and the configuration dialog.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "linkrelay/config_editor.hpp"
#include "linkrelay/panel_tree.hpp"
#include "linkrelay/panel_search.hpp"
#include "linkrelay/relay_service.hpp"

namespace linkrelay {

// These equality operators let EXPECT_EQ compare search trees field by field. Nodes match on id
// and name, drivers match also on their nodes, and panels match on link kind, address and drivers.
inline bool operator==(const NodeInfo& a, const NodeInfo& b) { return a.id == b.id && a.name == b.name; }
inline bool operator==(const DriverInfo& a, const DriverInfo& b)
{
    return a.id == b.id && a.name == b.name && a.nodes == b.nodes;
}
inline bool operator==(const PanelInfo& a, const PanelInfo& b)
{
    return a.link_kind == b.link_kind && a.address == b.address && a.drivers == b.drivers;
}

}  // namespace linkrelay

namespace linkrelay::test {

// What the engines would answer: the finder's addresses, each panel's drivers
// (by link kind and address) and each driver's nodes.
struct FakePanels {
    // One record per submit, taken before the answer is given.
    struct Call {
        uint16_t type;
        uint8_t kind;
        uint32_t address;
        uint32_t timeout;
        uint8_t driver;  // get nodes only
    };
    // Returned for every find. The found addresses are written only when it is RESULT_OK.
    uint16_t find_result = RESULT_OK;
    std::vector<uint32_t> found;
    // Keyed by (link kind, address), with the full node lists. Get drivers hands the lists out
    // with their nodes stripped.
    std::map<std::pair<uint8_t, uint32_t>, DriverList> drivers;  // nodes filled in: get nodes hands them out
    // Keyed in the order (address, driver id), which is the reverse of the order of the drivers
    // key.
    std::set<std::pair<uint32_t, uint8_t>> silent_nodes;         // (address, driver): time-out
    std::vector<Call> calls;
    // Called with the index of the call just recorded, before the answer is given. This lets a
    // test press Cancel while a request is waiting.
    std::function<void(std::size_t call)> during;  // runs inside each submit, as events would

    void add(LinkKind kind, uint32_t address, DriverList list)
    {
        drivers[{static_cast<uint8_t>(kind), address}] = std::move(list);
    }

    // Records the call, runs during, then answers from the script. Any type other than find, get
    // drivers and get nodes gets RESULT_CANNOT_CARRY_OUT.
    uint16_t submit(void* parameter, uint32_t address, uint16_t type, uint8_t kind, uint32_t timeout)
    {
        // Only get nodes passes a DriverInfo, so only its id is recorded. Every other call records
        // driver 0.
        const DriverInfo* asked = type == REQ_GET_NODES ? static_cast<DriverInfo*>(parameter) : nullptr;
        calls.push_back({type, kind, address, timeout, asked != nullptr ? asked->id : uint8_t{0}});
        if (during) during(calls.size() - 1);
        switch (type) {
        case REQ_FIND_PANELS:
            if (find_result == RESULT_OK) static_cast<FindResult*>(parameter)->addresses = found;
            return find_result;
        case REQ_GET_DRIVERS: {
            auto it = drivers.find({kind, address});
            // An unknown (kind, address) times out. This is how the found address without a driver
            // entry behaves.
            if (it == drivers.end()) return RESULT_TIMEOUT;
            DriverList& out = *static_cast<DriverList*>(parameter);
            out = it->second;
            for (DriverInfo& d : out) d.nodes.clear();  // nodes come with get nodes
            return RESULT_OK;
        }
        case REQ_GET_NODES: {
            auto* d = static_cast<DriverInfo*>(parameter);
            // Silence is checked before the lookup, so a silent driver times out even on a known
            // panel.
            if (silent_nodes.count({address, d->id}) != 0) return RESULT_TIMEOUT;
            auto it = drivers.find({kind, address});
            if (it == drivers.end()) return RESULT_TIMEOUT;
            // Copies the nodes of the driver with the same id. An unknown id leaves nodes
            // untouched and still returns OK.
            for (const DriverInfo& known : it->second)
                if (known.id == d->id) d->nodes = known.nodes;
            return RESULT_OK;
        }
        default: return RESULT_CANNOT_CARRY_OUT;
        }
    }
    // The lambda captures this, so the FakePanels object must outlive every use of the returned
    // function.
    SubmitFn fn()
    {
        return [this](void* p, uint32_t a, uint16_t t, uint8_t k, uint32_t ms) { return submit(p, a, t, k, ms); };
    }
};

// The engines as the scripted panels answer them.
class PanelService final : public RelayService {
public:
    // Answers each queued request synchronously from the panels, with time-out 0, and then
    // completes it through the sink. configure must run before queue, because sink_ starts out
    // null.
    explicit PanelService(FakePanels& panels) : panels_(panels) {}
    void configure(CompletionSink& owner, const uint16_t&, const ComPairTable&) override { sink_ = &owner; }
    void start(EventPump&) override {}
    void stop(EventPump&) override {}
    uint16_t queue(EngineRequest& r) override
    {
        *r.result = panels_.submit(r.parameter, r.address, r.type, r.link_kind, 0);
        sink_->complete(&r);
        return RESULT_OK;
    }
    void cancel(uint8_t, uint16_t) override {}

private:
    FakePanels& panels_;
    CompletionSink* sink_ = nullptr;
};

// Records the progress window's life.
struct RecordingProgress final : ProgressView {
    std::string title, cancel_text;
    // note drops a text equal to the last one recorded, so repeated updates show up once.
    std::vector<std::string> texts;  // every distinct text, in order
    int range = -1, position = -1;
    int shows = 0, closes = 0;
    bool open = false;
    std::function<void()> cancel;

    // Each show starts the position at 0 and replaces the cancel callback.
    void show(const std::string& t, const std::string& text, const std::string& c, int r,
              std::function<void()> on_cancel) override
    {
        title = t;
        cancel_text = c;
        note(text);
        range = r;
        position = 0;
        ++shows;
        open = true;
        cancel = std::move(on_cancel);
    }
    void update(const std::string& text, int r, int p) override
    {
        note(text);
        range = r;
        position = p;
    }
    void pump_one() override {}
    // Closing does not clear the callback, so press_cancel still reaches it after close.
    void close() override
    {
        ++closes;
        open = false;
    }
    // Stands in for the user's Cancel button. It does nothing before the first show.
    void press_cancel()
    {
        if (cancel) cancel();
    }

private:
    void note(const std::string& t)
    {
        if (texts.empty() || texts.back() != t) texts.push_back(t);
    }
};

// Mirrors what the configuration dialog shows.
struct ScriptedConfigView final : ConfigWindow {
    std::string title;
    std::vector<std::string> ports;
    int port = -1;
    std::vector<TreePanel> tree;
    // A panel item is recorded with driver -1.
    std::set<std::pair<int, int>> expanded;  // (panel, driver or -1)
    TreePath selected;
    std::map<int, bool> buttons;
    int closed = 0;
    // Runs after initialise inside run. run returns the code passed to close, or 0 if the script
    // never closed the dialog.
    std::function<void(ConfigDialog&)> script;  // what the user does once the dialog is up

    void set_title(const std::string& t) override { title = t; }
    void set_ports(const std::vector<std::string>& names) override { ports = names; }
    void select_port(int index) override { port = index; }
    int selected_port() const override { return port; }
    void clear_tree() override { tree.clear(); }
    void append_panel(const TreePanel& p) override { tree.push_back(p); }
    void remove_panel(int index) override { tree.erase(tree.begin() + index); }
    void expand(const TreePath& item) override { expanded.insert({item.panel, item.driver}); }
    void select(const TreePath& item) override { selected = item; }
    void set_button_enabled(int id, bool e) override { buttons[id] = e; }
    void close(int code) override { closed = code; }
    int run(ConfigDialog& logic) override
    {
        logic.initialise();
        if (script) script(logic);
        return closed;
    }
};

// typed chooses the outcome: a value presses OK with that address, and no value presses Cancel.
// address() falls back to the preset shown, and filled_fields is always 4.
struct ScriptedAddPanel final : AddPanelWindow {
    uint32_t shown = 0;
    std::optional<uint32_t> typed;  // what the user enters; nothing: Cancel
    int closed = 0;
    std::string title;

    void set_title(const std::string& t) override { title = t; }
    void set_address(uint32_t a) override { shown = a; }
    int filled_fields() const override { return 4; }
    uint32_t address() const override { return typed.value_or(shown); }
    void focus_address() override {}
    void close(int code) override { closed = code; }
    int run(AddPanelDialog& logic) override
    {
        logic.initialise();
        if (typed) logic.on_ok();
        else logic.on_cancel();
        return closed;
    }
};

}  // namespace linkrelay::test
