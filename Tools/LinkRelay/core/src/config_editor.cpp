/*
 * Runs the panel search and the settings dialogs for the main dialog. Every engine request goes
 * through MainDialog::submit, so these requests share its one-at-a-time blocking handling. edit()
 * searches for panels first, then opens the config window loaded with the current setting, the
 * free ports and the found panels. That window can search again, query one address or ask for an
 * address through callbacks back into this class.
 */
#include "linkrelay/config_editor.hpp"

#include "linkrelay/main_dialog.hpp"

namespace linkrelay {

// The search's submit function forwards to the main dialog, so panel requests use the same
// blocking submit as connects and disconnects.
PanelSearch ConfigEditor::make_search()
{
    MainDialog* dlg = dialog_;
    return PanelSearch(
        [dlg](void* parameter, uint32_t address, uint16_t type, uint8_t kind, uint32_t timeout) {
            return dlg->submit(parameter, address, type, kind, timeout);
        },
        windows_.progress_window(), texts_);
}

std::optional<PanelList> ConfigEditor::search(uint16_t search_type)
{
    if (dialog_ == nullptr) return std::nullopt;
    return make_search().search(search_type);
}

std::optional<uint32_t> ConfigEditor::ask_address()
{
    auto window = windows_.add_panel_window();
    MainDialog* dlg = dialog_;
    AddPanelDialog logic(*window, texts_, [dlg](const std::string& t, unsigned s) { return dlg->message_box(t, s); },
                         windows_.own_address());
    // Closing the address window with anything but OK gives no address.
    if (window->run(logic) != IDOK) return std::nullopt;
    return logic.result();
}

std::optional<RelaySetting> ConfigEditor::edit(const std::string& title, const RelaySetting* current,
                                               const std::vector<uint8_t>& free_ports)
{
    // No main dialog, or a first search the user cancels, ends editing before the config window
    // appears. An empty panel list still opens it.
    if (dialog_ == nullptr) return std::nullopt;
    std::optional<PanelList> panels = search(dialog_->options().search_type);
    if (!panels) return std::nullopt;

    auto window = windows_.config_window();
    MainDialog* dlg = dialog_;
    ConfigDialog logic({*window, texts_, [dlg](const std::string& t, unsigned s) { return dlg->message_box(t, s); },
                        [this, dlg] { return search(dlg->options().search_type); },
                        [this](uint32_t address) { return make_search().ask_one(address); },
                        [this] { return ask_address(); }});
    logic.set_title(title);
    if (current != nullptr) logic.give_setting(*current);
    logic.set_free_ports(free_ports);
    logic.append_panels(std::move(*panels));
    if (window->run(logic) != IDOK) return std::nullopt;
    return logic.result();
}

}  // namespace linkrelay
