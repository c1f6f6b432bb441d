/*
 * Drives the dialog that picks a panel, driver and node for a relay setting. panels_ holds every
 * panel record received, from searches and from added addresses, newest last. tree_ mirrors the
 * view's tree items one for one, and selection_ is the path the view shows; each change is applied
 * to the view and to tree_ together, so indices stay the same in both. Selections are remembered
 * and restored by their texts, because searching and adding rebuild the tree. busy_ blocks the
 * buttons while a search or a single-panel query runs, and OK turns the selected node and the
 * chosen free port into a RelaySetting in result_.
 */
#include "linkrelay/config_dialog.hpp"

#include <algorithm>

#include "vexa/format.hpp"

namespace linkrelay {
namespace {

// Matching by prefix lets a stored panel_text, which has no added mark, find an added panel's tree
// item; an empty prefix matches every item, so callers rule that case out first.
bool begins_with(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

template <typename List>
int index_of_text(const List& items, const std::string& text, const auto& text_of)
{
    for (std::size_t i = 0; i < items.size(); ++i)
        if (text_of(items[i]) == text) return static_cast<int>(i);
    return -1;
}

}  // namespace

ConfigDialog::ConfigDialog(ConfigDialogDeps deps)
    : view_(deps.view),
      texts_(deps.texts),
      box_(std::move(deps.message_box)),
      search_(std::move(deps.search)),
      ask_one_(std::move(deps.ask_one)),
      ask_address_(std::move(deps.ask_address))
{
}

// Ports are listed in ascending order, whatever order the caller gives.
void ConfigDialog::set_free_ports(std::vector<uint8_t> ports)
{
    std::sort(ports.begin(), ports.end());
    ports_ = std::move(ports);
}

void ConfigDialog::append_panels(PanelList panels)
{
    for (PanelInfo& p : panels) panels_.push_back(std::move(p));
}

// Found and USB panels show the same text a setting stores; added panels show their dotted address
// followed by IDS_ADDED_MARK.
std::string ConfigDialog::tree_text(const PanelInfo& p) const
{
    switch (p.link_kind) {
    case LinkKind::EthernetFound:
    case LinkKind::Usb: return panel_text_for(p.link_kind, p.address);
    case LinkKind::EthernetAdded: return dotted_address(p.address) + texts_.get(IDS_ADDED_MARK);
    }
    return {};
}

void ConfigDialog::initialise()
{
    view_.set_title(title_);
    std::vector<std::string> names;
    for (uint8_t port : ports_) names.push_back(vexa::format(texts_.get(IDS_COM_FORMAT).c_str(), port));
    view_.set_ports(names);
    update_buttons();
    // With no free port, nothing can be chosen: the tree stays unfilled and no not-found message
    // is shown.
    if (ports_.empty()) return;

    // Preselects the port of the setting being edited, else the first port. For example, with
    // ports {3, 5, 9} and current_->com 5, index 1 is selected; with com 4, index 0 is selected.
    const auto own = current_ ? std::find(ports_.begin(), ports_.end(), current_->com) : ports_.end();
    view_.select_port(own != ports_.end() ? static_cast<int>(own - ports_.begin()) : 0);

    // The tree is rebuilt from panels_, so tree_ and the view start out in step with no selection.
    view_.clear_tree();
    tree_.clear();
    selection_ = {};
    for (const PanelInfo& p : panels_) add_to_tree(p);

    if (current_) {
        // A setting whose node is gone keeps no node preselected: OK must not change it unseen.
        reselect({current_->panel_text, current_->driver_name, current_->node_name});
    } else if (!tree_.empty()) {
        view_.expand({0, -1, -1});
        if (!tree_[0].drivers.empty()) {
            view_.expand({0, 0, -1});
            if (!tree_[0].drivers[0].nodes.empty()) select_item({0, 0, 0});
        }
    }
    // An empty tree gets the not-found message together with its hint.
    if (tree_.empty()) tell_none_found(true);
}

void ConfigDialog::add_to_tree(const PanelInfo& p)
{
    TreePanel item{tree_text(p), p.link_kind == LinkKind::EthernetAdded ? IMG_ADDED : IMG_PANEL, {}};
    for (const DriverInfo& d : p.drivers) {
        TreeDriver driver{d.name, {}};
        for (const NodeInfo& n : d.nodes) driver.nodes.push_back(n.name);
        item.drivers.push_back(std::move(driver));
    }
    view_.append_panel(item);
    tree_.push_back(std::move(item));
}

// An index out of range is ignored. For example, with three panels and panel 1 selected, removing
// panel 1 selects the new panel 1 (formerly 2); removing the last panel selects the one before it;
// removing the only panel clears the selection.
void ConfigDialog::remove_from_tree(int index)
{
    if (index < 0 || index >= static_cast<int>(tree_.size())) return;
    tree_.erase(tree_.begin() + index);
    view_.remove_panel(index);
    // The tree moves the selection off a deleted item to its next sibling, else the previous one.
    if (selection_.panel > index) {
        --selection_.panel;
    } else if (selection_.panel == index) {
        const int size = static_cast<int>(tree_.size());
        selection_ = size == 0 ? TreePath{} : TreePath{std::min(index, size - 1), -1, -1};
        view_.select(selection_);
    }
    update_buttons();
}

void ConfigDialog::select_item(const TreePath& item)
{
    selection_ = item;
    view_.select(item);
    update_buttons();
}

// Follows the path downward and stops at the first level the path lacks or that is out of range; a
// path with no panel gives all texts empty.
ConfigDialog::ItemTexts ConfigDialog::texts_of(const TreePath& item) const
{
    ItemTexts t;
    if (item.none() || item.panel >= static_cast<int>(tree_.size())) return t;
    const TreePanel& p = tree_[static_cast<std::size_t>(item.panel)];
    t.panel = p.text;
    if (item.driver < 0 || item.driver >= static_cast<int>(p.drivers.size())) return t;
    const TreeDriver& d = p.drivers[static_cast<std::size_t>(item.driver)];
    t.driver = d.text;
    if (item.node >= 0 && item.node < static_cast<int>(d.nodes.size())) t.node = d.nodes[static_cast<std::size_t>(item.node)];
    return t;
}

// Takes the first panel whose text starts with t.panel, then needs an exact driver and node match.
// A driver or node that is named but not found yields no path at all rather than the panel alone.
TreePath ConfigDialog::find_item(const ItemTexts& t) const
{
    TreePath path;
    for (std::size_t i = 0; i < tree_.size() && path.none(); ++i)
        if (begins_with(tree_[i].text, t.panel)) path.panel = static_cast<int>(i);
    if (path.none() || t.driver.empty()) return path;
    const TreePanel& p = tree_[static_cast<std::size_t>(path.panel)];
    path.driver = index_of_text(p.drivers, t.driver, [](const TreeDriver& d) -> const std::string& { return d.text; });
    if (path.driver < 0) return {};
    if (t.node.empty()) return path;
    const TreeDriver& d = p.drivers[static_cast<std::size_t>(path.driver)];
    path.node = index_of_text(d.nodes, t.node, [](const std::string& n) -> const std::string& { return n; });
    return path.node < 0 ? TreePath{} : path;
}

// Expands the item's ancestors so it is visible. Returns false, leaving the selection untouched,
// when t.panel is empty or no item matches.
bool ConfigDialog::reselect(const ItemTexts& t)
{
    if (t.panel.empty()) return false;
    const TreePath path = find_item(t);
    if (path.none()) return false;
    if (path.driver >= 0) {
        view_.expand({path.panel, -1, -1});
        if (path.node >= 0) view_.expand({path.panel, path.driver, -1});
    }
    select_item(path);
    return true;
}

// Returns the first added panel at or after panel, counting from 0 when panel is negative, or -1
// when there is none. For example, images [PANEL, ADDED, PANEL] searched from 0 give 1.
int ConfigDialog::first_added_from(int panel) const
{
    for (int i = std::max(panel, 0); i < static_cast<int>(tree_.size()); ++i)
        if (tree_[static_cast<std::size_t>(i)].image == IMG_ADDED) return i;
    return -1;
}

// OK needs a node. Delete targets the first added panel at or after the selected top-level panel,
// so it is enabled on a found panel too when an added one follows it.
void ConfigDialog::update_buttons()
{
    ok_enabled_ = selection_.is_node();
    // Only panels sit on the top level, so only a selected panel can reach an added one.
    const bool deletable = !selection_.none() && selection_.driver < 0 && first_added_from(selection_.panel) >= 0;
    view_.set_button_enabled(IDOK, ok_enabled_);
    view_.set_button_enabled(ID_CFG_DELETE, deletable);
}

void ConfigDialog::tell_none_found(bool hint)
{
    std::string text = texts_.get(IDS_NOT_FOUND);
    if (hint) text += "\n" + texts_.get(IDS_NOT_FOUND_HINT);
    box_(text, MB_STYLE_INFO);
}

// Reports the view's own change, so the view is not told to select the item again.
void ConfigDialog::on_selection(const TreePath& item)
{
    selection_ = item;
    update_buttons();
}

void ConfigDialog::on_double_click()
{
    if (ok_enabled_) on_ok();
}

// Maps the selection back to records by name and returns quietly on any mismatch: the port index
// must be in range, the path must reach a node, and then the panel, driver and node must all be
// found.
void ConfigDialog::on_ok()
{
    if (busy_ || !ok_enabled_) return;
    const int port = view_.selected_port();
    if (port < 0 || port >= static_cast<int>(ports_.size()) || !selection_.is_node()) return;
    const ItemTexts t = texts_of(selection_);
    // The newest record of a panel is the one its tree item shows.
    const auto panel = std::find_if(panels_.rbegin(), panels_.rend(), [&](const PanelInfo& p) { return tree_text(p) == t.panel; });
    if (panel == panels_.rend()) return;
    const auto driver = std::find_if(panel->drivers.begin(), panel->drivers.end(),
                                     [&](const DriverInfo& d) { return d.name == t.driver; });
    if (driver == panel->drivers.end()) return;
    const auto node = std::find_if(driver->nodes.begin(), driver->nodes.end(),
                                   [&](const NodeInfo& n) { return n.name == t.node; });
    if (node == driver->nodes.end()) return;

    // panel_text comes from panel_text_for, so an added panel's setting stores its address without
    // the added mark, while keeping link_kind EthernetAdded.
    RelaySetting s;
    s.com = ports_[static_cast<std::size_t>(port)];
    s.link_kind = panel->link_kind;
    s.address = panel->address;
    s.panel_text = panel_text_for(panel->link_kind, panel->address);
    s.driver_id = driver->id;
    s.driver_name = driver->name;
    s.node_id = node->id;
    s.node_name = node->name;
    result_ = s;
    view_.close(IDOK);
}

void ConfigDialog::on_cancel()
{
    if (!busy_) view_.close(IDCANCEL);
}

void ConfigDialog::on_add()
{
    if (busy_) return;
    const std::optional<uint32_t> address = ask_address_();
    if (!address) return;
    // Remembered by its texts, because the removals below shift tree indices.
    const ItemTexts remembered = texts_of(selection_);
    // Asking takes a while and pumps events: no other button meanwhile.
    busy_ = true;
    std::optional<PanelList> got = ask_one_(*address);
    busy_ = false;
    if (!got) return;
    if (got->empty()) {
        box_(texts_.get(IDS_NOT_FOUND), MB_STYLE_INFO);
        return;
    }
    // Only the first panel in the answer is used.
    PanelInfo panel = std::move(got->front());
    panel.link_kind = LinkKind::EthernetAdded;
    const std::string dotted = dotted_address(panel.address);
    // Walks backward so that removing item i does not shift the items still to visit. Every item
    // that starts with the address is removed, and if any of them was a found panel, the new
    // record becomes a found panel too.
    for (int i = static_cast<int>(tree_.size()) - 1; i >= 0; --i) {
        const TreePanel& item = tree_[static_cast<std::size_t>(i)];
        if (!begins_with(item.text, dotted)) continue;
        // A panel the search found stays a found panel, shown once.
        if (item.image != IMG_ADDED) panel.link_kind = LinkKind::EthernetFound;
        remove_from_tree(i);
    }
    // Earlier records of the same panel stay in panels_; on_ok takes the newest one whose text
    // matches.
    panels_.push_back(panel);
    add_to_tree(panel);
    reselect(remembered);
}

void ConfigDialog::on_delete()
{
    // Requires a selected top-level panel. The panel removed is the first added one at or after
    // it, which may come later than the selected panel.
    if (busy_ || selection_.none() || selection_.driver >= 0) return;
    const int target = first_added_from(selection_.panel);
    if (target < 0) return;
    std::string name = tree_[static_cast<std::size_t>(target)].text;
    // Strips the added mark so the question names the bare address.
    const std::string mark = texts_.get(IDS_ADDED_MARK);
    if (name.size() >= mark.size() && name.compare(name.size() - mark.size(), mark.size(), mark) == 0)
        name.resize(name.size() - mark.size());
    if (box_(vexa::format(texts_.get(IDS_DELETE_PANEL).c_str(), name.c_str()), MB_STYLE_YESNO_QUESTION) != IDYES) return;
    remove_from_tree(target);
}

void ConfigDialog::on_find()
{
    // busy_ is set before the search because searching pumps events; every exit path clears it
    // again.
    if (busy_) return;
    busy_ = true;
    const ItemTexts remembered = texts_of(selection_);
    std::optional<PanelList> found = search_();
    if (!found) {
        busy_ = false;
        return;
    }
    // An empty result leaves the tree as it was and reports not found, with the hint only when the
    // tree is empty.
    if (found->empty()) {
        tell_none_found(tree_.empty());
        busy_ = false;
        return;
    }
    // Every found panel (IMG_PANEL) is removed, and an added panel is removed only when its text
    // begins with a newly found panel's text. The new panels therefore come back as found ones
    // after the added panels that remain.
    std::vector<std::string> new_texts;
    for (const PanelInfo& p : *found) new_texts.push_back(panel_text_for(p.link_kind, p.address));
    for (int i = static_cast<int>(tree_.size()) - 1; i >= 0; --i) {
        const TreePanel& item = tree_[static_cast<std::size_t>(i)];
        const bool refound = std::any_of(new_texts.begin(), new_texts.end(),
                                         [&](const std::string& t) { return begins_with(item.text, t); });
        if (item.image == IMG_PANEL || (item.image == IMG_ADDED && refound)) remove_from_tree(i);
    }
    // Each panel is added to the tree before it is moved into panels_, since moving leaves p in an
    // unspecified state.
    for (PanelInfo& p : *found) {
        add_to_tree(p);
        panels_.push_back(std::move(p));
    }
    reselect(remembered);
    busy_ = false;
}

}  // namespace linkrelay
