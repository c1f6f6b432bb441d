// The configuration dialog: pick a free virtual COM port and a node from the
// tree of panels; add a panel by address, delete an added one, search again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "linkrelay/message_box.hpp"
#include "linkrelay/panel_search.hpp"
#include "linkrelay/relay_types.hpp"
#include "linkrelay/strings.hpp"

namespace linkrelay {

enum ConfigIds : int { ID_CFG_TREE = 1002, ID_CFG_PORTS = 1003, ID_CFG_ADD = 1004, ID_CFG_DELETE = 1005, ID_CFG_FIND = 1006 };

// Images of the tree's items.
enum TreeImage : int { IMG_PANEL = 0, IMG_DRIVER = 1, IMG_NODE = 2, IMG_ADDED = 3 };

struct TreeDriver {
    std::string text;
    std::vector<std::string> nodes;
    bool operator==(const TreeDriver&) const = default;
};

struct TreePanel {
    std::string text;
    int image = IMG_PANEL;
    std::vector<TreeDriver> drivers;
    bool operator==(const TreePanel&) const = default;
};

// An item: its panel, driver and node indexes, -1 below the item's depth.
struct TreePath {
    int panel = -1;
    int driver = -1;
    int node = -1;
    bool none() const { return panel < 0; }
    bool is_node() const { return node >= 0; }
    bool operator==(const TreePath&) const = default;
};

class ConfigView {
public:
    virtual ~ConfigView() = default;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_ports(const std::vector<std::string>& names) = 0;
    virtual void select_port(int index) = 0;
    virtual int selected_port() const = 0;  // -1: none
    virtual void clear_tree() = 0;
    virtual void append_panel(const TreePanel& panel) = 0;
    virtual void remove_panel(int index) = 0;  // reports no selection change
    virtual void expand(const TreePath& item) = 0;
    virtual void select(const TreePath& item) = 0;  // none(): no selection; reports no change
    virtual void set_button_enabled(int id, bool enabled) = 0;
    virtual void close(int code) = 0;
};

struct ConfigDialogDeps {
    ConfigView& view;
    const Texts& texts;
    MessageBoxFn message_box;                                   // the main dialog's routine
    std::function<std::optional<PanelList>()> search;           // with the main dialog's search type
    std::function<std::optional<PanelList>(uint32_t)> ask_one;  // one panel by address
    std::function<std::optional<uint32_t>()> ask_address;       // the add-by-address dialog
};

class ConfigDialog {
public:
    explicit ConfigDialog(ConfigDialogDeps deps);

    void set_title(std::string title) { title_ = std::move(title); }
    // Edit mode: the dialog starts with this setting's port and node selected.
    void give_setting(const RelaySetting& s) { current_ = s; }
    void set_free_ports(std::vector<uint8_t> ports);
    void append_panels(PanelList panels);
    void initialise();

    // Window events.
    void on_selection(const TreePath& item);
    void on_double_click();
    void on_ok();
    void on_cancel();
    void on_add();
    void on_delete();
    void on_find();

    // The setting picked on OK.
    const std::optional<RelaySetting>& result() const { return result_; }
    bool busy() const { return busy_; }
    const std::vector<TreePanel>& tree() const { return tree_; }
    const TreePath& selection() const { return selection_; }
    const std::vector<uint8_t>& ports() const { return ports_; }

private:
    // The texts of an item and its parents, as OK reads them.
    struct ItemTexts {
        std::string panel, driver, node;
    };

    std::string tree_text(const PanelInfo& p) const;
    void add_to_tree(const PanelInfo& p);
    void remove_from_tree(int index);
    void select_item(const TreePath& item);
    ItemTexts texts_of(const TreePath& item) const;
    // First panel whose text begins with `t.panel`, its driver and node named as in `t`.
    TreePath find_item(const ItemTexts& t) const;
    // Selects what find_item finds, expanding its parents; false when it finds nothing.
    bool reselect(const ItemTexts& t);
    int first_added_from(int panel) const;
    void update_buttons();
    void tell_none_found(bool hint);

    ConfigView& view_;
    const Texts& texts_;
    MessageBoxFn box_;
    std::function<std::optional<PanelList>()> search_;
    std::function<std::optional<PanelList>(uint32_t)> ask_one_;
    std::function<std::optional<uint32_t>()> ask_address_;

    std::string title_;
    std::optional<RelaySetting> current_;
    std::vector<uint8_t> ports_;  // free ports, ascending
    PanelList panels_;            // every panel the searches brought, newest last
    std::vector<TreePanel> tree_;
    TreePath selection_;
    bool ok_enabled_ = false;
    bool busy_ = false;
    std::optional<RelaySetting> result_;
};

}  // namespace linkrelay
