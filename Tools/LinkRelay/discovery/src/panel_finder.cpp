/*
 * PanelFinder starts one thread, which runs one DiscoverySocket per interface on threads of their
 * own. It joins them, joins their results in interface order, and passes them to done unless a
 * cancel arrived. lock_ orders cancel() against socket creation: a cancel either comes before any
 * socket exists, so none are made, or reaches every socket. FinderPool owns the finders, frees
 * those that have ended, and cancels the rest.
 */
#include "linkrelay/discovery/panel_finder.hpp"

#include <algorithm>

namespace linkrelay {

PanelFinder::PanelFinder(FinderConfig config, Done done) : config_(std::move(config)), done_(std::move(done)) {}

PanelFinder::~PanelFinder()
{
    cancel();
    // Joining after the cancel keeps the sockets and done_ alive until the thread has stopped
    // using them.
    if (thread_.joinable()) thread_.join();
}

void PanelFinder::start()
{
    // A second start() finds the thread joinable and does nothing.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void PanelFinder::cancel()
{
    std::lock_guard<std::mutex> g(lock_);
    cancel_ = true;
    for (auto& s : sockets_) s->cancel();
}

void PanelFinder::run()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(lock_);
        // If cancel() already ran, no socket is made and done_ is not called.
        if (!cancel_) {
            for (const vexa::net::Interface& i : config_.interfaces)
                sockets_.push_back(std::make_unique<DiscoverySocket>(i, config_.port, config_.cycle_ms));
            for (auto& s : sockets_) threads.emplace_back([socket = s.get()] { socket->run(); });
        }
    }
    for (std::thread& t : threads) t.join();
    std::vector<uint32_t> found;
    // Results are joined in interface order. Two interfaces on one network therefore both list the
    // same panel.
    for (const auto& s : sockets_) found.insert(found.end(), s->found().begin(), s->found().end());
    // The cancel flag is checked after the joins, so a cancel during the search suppresses done_.
    if (!cancel_ && done_) done_(std::move(found));
    ended_ = true;
}

FinderPool::FinderPool(InterfaceSource source, uint32_t cycle_ms) : source_(std::move(source)), cycle_ms_(cycle_ms) {}

void FinderPool::start(uint16_t port, PanelFinder::Done done)
{
    // Finished finders are freed first, so the pool does not grow with each request.
    reap();
    // The interface table is read again for every request.
    auto finder = std::make_unique<PanelFinder>(FinderConfig{port, source_(), cycle_ms_}, std::move(done));
    finder->start();
    finders_.push_back(std::move(finder));
}

void FinderPool::reap()
{
    std::erase_if(finders_, [](const auto& f) { return f->ended(); });
}

void FinderPool::stop()
{
    for (auto& f : finders_) f->cancel();
    // Clearing destroys each finder, and its destructor joins its thread. That is why stop() waits
    // for every search.
    finders_.clear();
}

}  // namespace linkrelay
