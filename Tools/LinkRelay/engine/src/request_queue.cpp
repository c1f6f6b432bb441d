/*
 * Holds the engine's requests under one lock, in arrival order: push stamps an id and queues a
 * request only while open, take_next hands out the first takeable one, cancel drops or marks a
 * requester's record, and close finishes all that is left.
 */
#include "linkrelay/engine/request_queue.hpp"

#include <algorithm>

namespace linkrelay {

void RequestQueue::open(CompletionSink& sink)
{
    std::lock_guard<std::mutex> g(lock_);
    sink_ = &sink;
    open_ = true;
}

void RequestQueue::close(uint16_t result)
{
    std::lock_guard<std::mutex> g(lock_);
    open_ = false;
    while (!items_.empty()) {
        auto none = [](EngineRequest&) {};
        finish_locked(items_.begin(), result, none);
    }
}

uint16_t RequestQueue::push(QueuedRequest request)
{
    std::lock_guard<std::mutex> g(lock_);
    if (!open_) return RESULT_ENGINE_NOT_RUNNING;
    request.id = next_id_++;
    request.state = REQ_QUEUED;
    request.taken = false;
    items_.push_back(std::move(request));
    return RESULT_OK;
}

void RequestQueue::cancel(uint16_t sequence)
{
    std::lock_guard<std::mutex> g(lock_);
    // Only the requester's own records: the engine's requests have no origin.
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const QueuedRequest& r) { return r.origin != nullptr && r.sequence == sequence; });
    if (it == items_.end()) return;
    // A request still queued and not a disconnect is erased outright; a taken one, or any
    // disconnect, stays, marked cancelled, with its origin cut loose.
    if (it->state == REQ_QUEUED && it->type != REQ_DISCONNECT) {
        items_.erase(it);
        return;
    }
    it->origin->state = REQ_CANCELLED;
    it->state = REQ_CANCELLED;
    it->origin = nullptr;
}

bool RequestQueue::empty() const
{
    std::lock_guard<std::mutex> g(lock_);
    return items_.empty();
}

namespace {

bool takeable(const QueuedRequest& r)
{
    // A cancelled disconnect is still taken once, so it goes out even though nobody waits for it;
    // taken keeps it from being taken twice.
    return r.state == REQ_QUEUED || (r.type == REQ_DISCONNECT && r.state == REQ_CANCELLED && !r.taken);
}

}  // namespace

bool RequestQueue::has_takeable() const
{
    std::lock_guard<std::mutex> g(lock_);
    return std::any_of(items_.begin(), items_.end(), takeable);
}

std::optional<QueuedRequest> RequestQueue::take_next()
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(items_.begin(), items_.end(), takeable);
    if (it == items_.end()) return std::nullopt;
    it->taken = true;
    if (it->state == REQ_QUEUED) {
        it->state = REQ_TAKEN;
        if (it->origin != nullptr) it->origin->state = REQ_TAKEN;
    }
    // The caller gets a copy; the item stays in the queue until it is finished.
    return *it;
}

}  // namespace linkrelay
