/*
 * Finds panels reachable over Ethernet and USB, with the drivers and nodes each offers, by sending
 * blocking requests through the given submit function while a cancellable progress dialog
 * advances. search() or ask_one() first collects panels with their driver lists, then
 * fetch_nodes() fills each driver's nodes. finish() closes the dialog and drops the whole result
 * if it was cancelled at any point.
 */
#include "linkrelay/panel_search.hpp"

#include "linkrelay/relay_service.hpp"

namespace linkrelay {
namespace {

constexpr int kSearchRange = 9;
constexpr int kAskOneRange = 3;

uint8_t wire(LinkKind kind) { return static_cast<uint8_t>(kind); }

}  // namespace

std::optional<DriverList> PanelSearch::drivers_of(LinkKind kind, uint32_t address)
{
    DriverList drivers;
    const uint16_t r = submit_(&drivers, address, REQ_GET_DRIVERS, wire(kind), kExchangeTimeoutMs);
    // A failed request or an empty driver list leaves the panel out.
    if (r != RESULT_OK || drivers.empty()) return std::nullopt;
    return drivers;
}

std::optional<PanelList> PanelSearch::search(uint16_t search_type)
{
    ProgressDialog progress(view_, texts_);
    progress.create(texts_.get(IDS_FINDING), kSearchRange);
    PanelList panels;

    // SEARCH_USB skips the Ethernet part and SEARCH_ETHERNET skips the USB part; any other type
    // does both.
    if (search_type != SEARCH_USB && !progress.cancelled()) {
        FindResult found;
        // The finder ends by itself after its broadcast cycles: no time-out.
        if (submit_(&found, 0, REQ_FIND_PANELS, wire(LinkKind::EthernetFound), 0) == RESULT_OK) {
            // The range now counts the found addresses plus 3, for example 4 addresses give 7.
            progress.set_range(static_cast<int>(found.addresses.size()) + 3);
            progress.advance();
            progress.advance();
            for (uint32_t address : found.addresses) {
                if (progress.cancelled()) break;
                progress.advance();
                if (auto drivers = drivers_of(LinkKind::EthernetFound, address))
                    panels.push_back({LinkKind::EthernetFound, address, std::move(*drivers)});
            }
        }
    }
    if (search_type != SEARCH_ETHERNET && !progress.cancelled()) {
        progress.advance();
        progress.advance();
        if (!progress.cancelled()) {
            // The USB panel is asked at address 0 and stored with that address.
            if (auto drivers = drivers_of(LinkKind::Usb, 0)) panels.push_back({LinkKind::Usb, 0, std::move(*drivers)});
        }
    }
    fetch_nodes(progress, panels);
    return finish(progress, std::move(panels));
}

std::optional<PanelList> PanelSearch::ask_one(uint32_t address)
{
    ProgressDialog progress(view_, texts_);
    progress.create(texts_.get(IDS_FINDING), kAskOneRange);
    progress.set_position(1);
    PanelList panels;
    if (!progress.cancelled()) {
        if (auto drivers = drivers_of(LinkKind::EthernetFound, address))
            panels.push_back({LinkKind::EthernetFound, address, std::move(*drivers)});
    }
    fetch_nodes(progress, panels);
    return finish(progress, std::move(panels));
}

// Each driver's nodes are cleared before its request, so a driver whose request fails stays in the
// list with no nodes. On cancel it returns at once, and finish then discards the partial list.
void PanelSearch::fetch_nodes(ProgressDialog& progress, PanelList& panels)
{
    std::size_t total = 0;
    for (const PanelInfo& p : panels) total += p.drivers.size();
    if (progress.cancelled() || total == 0) return;
    progress.set_text(texts_.get(IDS_UPLOADING));
    progress.set_range(static_cast<int>(total));
    for (PanelInfo& panel : panels) {
        if (progress.cancelled()) return;
        progress.advance();
        for (DriverInfo& driver : panel.drivers) {
            if (progress.cancelled()) return;
            driver.nodes.clear();
            if (submit_(&driver, panel.address, REQ_GET_NODES, wire(panel.link_kind), kExchangeTimeoutMs) != RESULT_OK)
                driver.nodes.clear();
        }
    }
}

std::optional<PanelList> PanelSearch::finish(ProgressDialog& progress, PanelList panels)
{
    // Cancellation is read before the dialog closes; a cancel that came after all data arrived
    // still gives nullopt.
    const bool cancelled = progress.cancelled();
    progress.destroy();
    if (cancelled) return std::nullopt;
    return panels;
}

}  // namespace linkrelay
