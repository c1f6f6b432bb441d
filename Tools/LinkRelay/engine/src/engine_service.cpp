/*
 * Holds one relay engine for USB and one for Ethernet, and passes each service call to both, or to
 * the one a request's link kind chooses. The service owns the USB library and the panel finder,
 * and puts raw pointers to them into each engine's dependencies, but only where the caller left
 * that slot empty. keep_alive compares each engine's beat count with the counts it saw on the
 * previous call, then nudges both engines.
 */
#include "linkrelay/engine/engine_service.hpp"

#include "linkrelay/discovery/panel_finder.hpp"
#include "linkrelay/engine_factory.hpp"

namespace linkrelay {
namespace {

EngineDeps with_usb(EngineDeps deps, vexa::usb::UsbLibrary* lib)
{
    if (deps.usb == nullptr) deps.usb = lib;
    return deps;
}

EngineDeps with_finder(EngineDeps deps, PanelFinderLauncher* finder)
{
    if (deps.finder == nullptr) deps.finder = finder;
    return deps;
}

// Find requests broadcast on every IPv4 interface that is up (discovery/).
class InterfaceFinders final : public PanelFinderLauncher {
public:
    bool start(uint16_t port, Done done) override
    {
        pool_.start(port, std::move(done));
        return true;
    }
    void stop() override { pool_.stop(); }

private:
    FinderPool pool_;
};

}  // namespace

// usb_library_.get() and finder_.get() are read in the initializers of usb_ and ethernet_, so
// those two owners must be declared before the engines for the pointers to be set.
EngineService::EngineService(const EngineDeps& deps, std::unique_ptr<vexa::usb::UsbLibrary> usb_library,
                             std::unique_ptr<PanelFinderLauncher> finder)
    : usb_library_(std::move(usb_library)),
      finder_(std::move(finder)),
      usb_(std::make_unique<RelayEngine>(RelayEngine::kUsb, with_usb(deps, usb_library_.get()))),
      ethernet_(std::make_unique<RelayEngine>(RelayEngine::kEthernet, with_finder(deps, finder_.get())))
{
}

// USB first, as the owner stops them; each engine's destructor waits for its thread.
EngineService::~EngineService()
{
    // Resetting here ends both engines before the library and finder they point into are destroyed
    // with the other members.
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

void EngineService::set_trace(TraceHook* hook)
{
    usb_->set_trace(hook);
    ethernet_->set_trace(hook);
}

RelayEngine* EngineService::engine_for(uint8_t link_kind) const
{
    // Both Ethernet kinds share one engine. Any other value gives null: queue then answers
    // RESULT_CANNOT_CARRY_OUT, cancel does nothing, and counts returns default RelayCounts.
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

RelayCounts EngineService::counts(uint8_t link_kind, uint8_t com) const
{
    const RelayEngine* engine = engine_for(link_kind);
    return engine != nullptr ? engine->counters().snapshot(com, engine->clock().now_ms()) : RelayCounts{};
}

bool EngineService::keep_alive()
{
    const std::array<uint64_t, 2> now = {usb_->counters().beats(), ethernet_->counters().beats()};
    // Alive only if both engines beat since the last call. The first call has nothing to compare
    // and reports alive. For example, with earlier beats {5, 9} and now {6, 9}, the Ethernet
    // engine stalled and the result is false.
    const bool alive = !beats_ || (now[0] != (*beats_)[0] && now[1] != (*beats_)[1]);
    beats_ = now;
    usb_->nudge();
    ethernet_->nudge();
    return alive;
}

std::unique_ptr<RelayService> make_engine_service()
{
    return std::make_unique<EngineService>(EngineDeps{}, vexa::usb::load_usb_library(),
                                           std::make_unique<InterfaceFinders>());
}

}  // namespace linkrelay
