// An engine's request queue and its lock. The requester's record may die as
// soon as its cancel returns, so the queue keeps a copy of what the engine
// needs and hands the record back (result stored, completion delivered) only
// while it holds the lock.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "linkrelay/relay_service.hpp"

namespace linkrelay {

struct QueuedRequest {
    EngineRequest* origin = nullptr;  // null once cancelled, and for the engine's own requests
    uint64_t id = 0;                  // given by the queue
    uint32_t address = 0;
    uint16_t type = 0;
    uint16_t sequence = 0;
    uint8_t state = REQ_QUEUED;
    bool taken = false;  // the engine has acted on it (a cancelled disconnect keeps state 2)
    // Copied from the parameter when queued.
    uint8_t com = 0;            // connect, disconnect: the setting's user-side port
    uint8_t partner = 0;        // connect: the panel-side port of its pair, 0 when there is none
    uint8_t driver_id = 0;      // connect, disconnect, get nodes
    uint8_t node_id = 0;        // connect, disconnect
    uint16_t finder_port = 0;   // find: where the finder broadcasts
    std::vector<uint32_t> found;  // find finished: the finder's addresses
};

class RequestQueue {
public:
    // Accepts requests from now on; completions go to `sink`.
    void open(CompletionSink& sink);
    // Refuses new requests and finishes every one left with `result`.
    void close(uint16_t result);

    // RESULT_OK, or RESULT_ENGINE_NOT_RUNNING while closed.
    uint16_t push(QueuedRequest request);
    // The requester gave up: a queued request other than a disconnect goes, any
    // other is marked cancelled and no longer refers to the requester's record.
    void cancel(uint16_t sequence);

    bool empty() const;
    // Something take_next() would return.
    bool has_takeable() const;
    // The first request still queued, or a cancelled disconnect not acted on yet
    // (carried out anyway, so that the panel releases the node); marked taken.
    std::optional<QueuedRequest> take_next();

    // A copy of the first request `match` accepts, left in the queue.
    template <typename Match>
    std::optional<QueuedRequest> find_first(Match match) const
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const QueuedRequest& r : items_)
            if (match(r)) return r;
        return std::nullopt;
    }

    // Removes request `id`; unless it was cancelled, stores `result`, lets
    // `fill` write the answer into the record and delivers the completion.
    // True when a completion was delivered.
    template <typename Fill>
    bool finish(uint64_t id, uint16_t result, Fill fill)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->id == id) return finish_locked(it, result, fill);
        return false;
    }
    bool finish(uint64_t id, uint16_t result)
    {
        return finish(id, result, [](EngineRequest&) {});
    }

    // Finishes the first request `match` accepts; true when one was found.
    template <typename Match, typename Fill>
    bool finish_first(Match match, uint16_t result, Fill fill)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (match(*it)) {
                finish_locked(it, result, fill);
                return true;
            }
        return false;
    }

    // Finishes, in queue order, every request `match` accepts. Returns the
    // types finished as a bit set (bit n for type n).
    template <typename Match, typename Fill>
    unsigned finish_all(Match match, uint16_t result, Fill fill)
    {
        std::lock_guard<std::mutex> g(lock_);
        unsigned types = 0;
        for (auto it = items_.begin(); it != items_.end();) {
            auto next = std::next(it);
            if (match(*it)) {
                types |= 1u << (it->type & 15u);
                finish_locked(it, result, fill);
            }
            it = next;
        }
        return types;
    }

    // Removes the first request `match` accepts without any completion.
    template <typename Match>
    bool drop_first(Match match)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (match(*it)) {
                items_.erase(it);
                return true;
            }
        return false;
    }

private:
    using Items = std::list<QueuedRequest>;

    template <typename Fill>
    bool finish_locked(Items::iterator it, uint16_t result, Fill& fill)
    {
        EngineRequest* origin = it->origin;
        items_.erase(it);
        if (origin == nullptr) return false;
        if (origin->result != nullptr) *origin->result = result;
        fill(*origin);
        if (sink_ != nullptr) sink_->complete(origin);
        return true;
    }

    mutable std::mutex lock_;
    Items items_;
    CompletionSink* sink_ = nullptr;
    bool open_ = false;
    uint64_t next_id_ = 1;
};

}  // namespace linkrelay
