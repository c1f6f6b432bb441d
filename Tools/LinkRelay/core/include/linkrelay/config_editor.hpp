// Add and Config of the main dialog: the search with its progress window,
// then the configuration dialog over the tree it found.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "linkrelay/add_panel_dialog.hpp"
#include "linkrelay/config_dialog.hpp"
#include "linkrelay/main_view.hpp"
#include "linkrelay/panel_search.hpp"

namespace linkrelay {

class MainDialog;

// A modal window that runs its logic: shows itself, initialises the logic,
// and returns the code the logic closed it with.
class ConfigWindow : public ConfigView {
public:
    virtual int run(ConfigDialog& logic) = 0;
};

class AddPanelWindow : public AddPanelView {
public:
    virtual int run(AddPanelDialog& logic) = 0;
};

// The front-end's windows (Qt, or their console stand-ins).
class DialogFactory {
public:
    virtual ~DialogFactory() = default;
    virtual std::unique_ptr<ConfigWindow> config_window() = 0;
    virtual std::unique_ptr<AddPanelWindow> add_panel_window() = 0;
    virtual ProgressView& progress_window() = 0;
    // The PC's first own IPv4 address, 0 when it has none.
    virtual uint32_t own_address() = 0;
};

class ConfigEditor final : public SettingEditor {
public:
    ConfigEditor(DialogFactory& windows, const Texts& texts) : windows_(windows), texts_(texts) {}
    // The main dialog lends its requests, its message boxes and its search type.
    void attach(MainDialog* dialog) { dialog_ = dialog; }

    std::optional<RelaySetting> edit(const std::string& title, const RelaySetting* current,
                                     const std::vector<uint8_t>& free_ports) override;

    // The search of the main dialog with its progress window (also for the console's search).
    std::optional<PanelList> search(uint16_t search_type);

private:
    PanelSearch make_search();
    std::optional<uint32_t> ask_address();

    DialogFactory& windows_;
    const Texts& texts_;
    MainDialog* dialog_ = nullptr;
};

}  // namespace linkrelay
