// The relay service of the program: the USB engine and the Ethernet engine.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "linkrelay/engine/relay_engine.hpp"
#include "linkrelay/relay_service.hpp"
#include "usb_library.hpp"

namespace linkrelay {

class EngineService final : public RelayService {
public:
    // `usb_library` backs the USB engine when `deps.usb` names none, `finder`
    // the Ethernet engine's find requests when `deps.finder` names none.
    explicit EngineService(const EngineDeps& deps = {}, std::unique_ptr<vexa::usb::UsbLibrary> usb_library = nullptr,
                           std::unique_ptr<PanelFinderLauncher> finder = nullptr);
    ~EngineService() override;

    void configure(CompletionSink& owner, const uint16_t& port_number, const ComPairTable& table) override;
    void start(EventPump& pump) override;
    void stop(EventPump& pump) override;
    uint16_t queue(EngineRequest& request) override;
    void cancel(uint8_t link_kind, uint16_t sequence) override;
    void set_trace(TraceHook* hook) override;
    RelayCounts counts(uint8_t link_kind, uint8_t com) const override;
    bool keep_alive() override;

    RelayEngine& usb() { return *usb_; }
    RelayEngine& ethernet() { return *ethernet_; }

private:
    RelayEngine* engine_for(uint8_t link_kind) const;

    std::unique_ptr<vexa::usb::UsbLibrary> usb_library_;
    std::unique_ptr<PanelFinderLauncher> finder_;
    std::unique_ptr<RelayEngine> usb_;
    std::unique_ptr<RelayEngine> ethernet_;
    std::optional<std::array<uint64_t, 2>> beats_;  // at the last keep_alive
};

}  // namespace linkrelay
