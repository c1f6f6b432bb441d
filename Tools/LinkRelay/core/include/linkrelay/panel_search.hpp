// The search on the user-interface side: find panels on the network, ask the
// USB panel, then every panel for its drivers and every driver for its nodes,
// with the progress window and its Cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "linkrelay/panel_tree.hpp"
#include "linkrelay/progress_dialog.hpp"
#include "linkrelay/strings.hpp"

namespace linkrelay {

using PanelList = std::vector<PanelInfo>;
// Parameter of REQ_GET_DRIVERS.
using DriverList = std::vector<DriverInfo>;

// The main dialog's synchronous request (MainDialog::submit).
using SubmitFn = std::function<uint16_t(void* parameter, uint32_t address, uint16_t type, uint8_t link_kind,
                                        uint32_t timeout_ms)>;

// Search type option: 0 USB and Ethernet, 1 USB only, 2 Ethernet only.
enum SearchType : uint16_t { SEARCH_BOTH = 0, SEARCH_USB = 1, SEARCH_ETHERNET = 2 };

class PanelSearch {
public:
    static constexpr uint32_t kExchangeTimeoutMs = 10000;  // get drivers, get nodes

    PanelSearch(SubmitFn submit, ProgressView& view, const Texts& texts)
        : submit_(std::move(submit)), view_(view), texts_(texts)
    {
    }

    // The tree (possibly empty), or nothing when the user cancelled.
    std::optional<PanelList> search(uint16_t search_type);
    // The panel at `address` alone (link kind 0; the caller marks it added):
    // an empty list when it did not answer, nothing when cancelled.
    std::optional<PanelList> ask_one(uint32_t address);

private:
    std::optional<DriverList> drivers_of(LinkKind kind, uint32_t address);
    void fetch_nodes(ProgressDialog& progress, PanelList& panels);
    std::optional<PanelList> finish(ProgressDialog& progress, PanelList panels);

    SubmitFn submit_;
    ProgressView& view_;
    const Texts& texts_;
};

}  // namespace linkrelay
