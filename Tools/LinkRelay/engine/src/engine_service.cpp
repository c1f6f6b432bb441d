#include "linkrelay/engine/engine_service.hpp"

#include "linkrelay/engine_factory.hpp"

namespace linkrelay {
namespace {

EngineDeps with_usb(EngineDeps deps, vexa::usb::UsbLibrary* lib)
{
    if (deps.usb == nullptr) deps.usb = lib;
    return deps;
}

}  // namespace

EngineService::EngineService(const EngineDeps& deps, std::unique_ptr<vexa::usb::UsbLibrary> usb_library)
    : usb_library_(std::move(usb_library)),
      usb_(std::make_unique<RelayEngine>(RelayEngine::kUsb, with_usb(deps, usb_library_.get()))),
      ethernet_(std::make_unique<RelayEngine>(RelayEngine::kEthernet, deps))
{
}

// USB first, as the owner stops them; each engine's destructor waits for its thread.
EngineService::~EngineService()
{
    usb_.reset();
    ethernet_.reset();
}

void EngineService::configure(CompletionSink& owner, const uint16_t& port_number, const ComPairTable& table)
{
    usb_->configure(owner, port_number, table);
    ethernet_->configure(owner, port_number, table);
}

void EngineService::start(EventPump& pump)
{
    usb_->start(pump);
    ethernet_->start(pump);
}

void EngineService::stop(EventPump& pump)
{
    usb_->stop(pump);
    ethernet_->stop(pump);
}

RelayEngine* EngineService::engine_for(uint8_t link_kind)
{
    switch (link_kind) {
    case static_cast<uint8_t>(LinkKind::Usb): return usb_.get();
    case static_cast<uint8_t>(LinkKind::EthernetFound):
    case static_cast<uint8_t>(LinkKind::EthernetAdded): return ethernet_.get();
    default: return nullptr;
    }
}

uint16_t EngineService::queue(EngineRequest& request)
{
    RelayEngine* engine = engine_for(request.link_kind);
    return engine != nullptr ? engine->queue(request) : uint16_t{RESULT_CANNOT_CARRY_OUT};
}

void EngineService::cancel(uint8_t link_kind, uint16_t sequence)
{
    if (RelayEngine* engine = engine_for(link_kind)) engine->cancel(sequence);
}

std::unique_ptr<RelayService> make_engine_service()
{
    return std::make_unique<EngineService>(EngineDeps{}, vexa::usb::load_usb_library());
}

}  // namespace linkrelay
