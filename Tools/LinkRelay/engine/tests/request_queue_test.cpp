// The queue's rules for cancel, take and completion, on records that stay
// alive so that a test can see what the queue did (or did not) touch.
#include <gtest/gtest.h>

#include <vector>

#include "linkrelay/engine/request_queue.hpp"

using namespace linkrelay;

namespace {

// Keeps every completed request in arrival order, so tests can compare exactly which records the
// queue completed and in which order.
struct Sink final : CompletionSink {
    std::vector<EngineRequest*> done;
    void complete(EngineRequest* r) override { done.push_back(r); }
};

// Owns the result and done slots its request points at. The Record must stay where it was built,
// since req holds pointers into its own members.
struct Record {
    uint16_t result = 0;
    uint8_t done = 0;
    EngineRequest req;
    Record(uint16_t type, uint16_t sequence)
    {
        req.type = type;
        req.sequence = sequence;
        req.result = &result;
        req.done = &done;
    }
};

// Copies type and sequence into the queued entry and points origin at the record's request; later
// checks show that cancel clears origin on entries it keeps.
QueuedRequest From(Record& r)
{
    QueuedRequest q;
    q.origin = &r.req;
    q.type = r.req.type;
    q.sequence = r.req.sequence;
    return q;
}

}  // namespace

TEST(RequestQueue, CancelRemovesQueuedRequestsButKeepsDisconnectsAndTakenOnes)
{
    // One row per request kind and taken state. stays and takeable_after give the queue contents
    // the cancel must leave behind.
    struct Case {
        const char* what;
        uint16_t type;
        bool taken_first;
        bool stays;          // still in the queue after the cancel
        bool takeable_after; // take_next would still return it
    } cases[] = {
        {"queued connect", REQ_CONNECT, false, false, false},
        {"queued get drivers", REQ_GET_DRIVERS, false, false, false},
        {"taken connect", REQ_CONNECT, true, true, false},
        {"queued disconnect", REQ_DISCONNECT, false, true, true},
        {"taken disconnect", REQ_DISCONNECT, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sink sink;
        // A fresh queue and sink for each row, so one case cannot leak entries or completions into
        // the next.
        RequestQueue q;
        q.open(sink);
        Record r(c.type, 7);
        ASSERT_EQ(q.push(From(r)), RESULT_OK);
        if (c.taken_first) {
            ASSERT_TRUE(q.take_next());
        }
        q.cancel(7);
        EXPECT_EQ(!q.empty(), c.stays);
        EXPECT_EQ(q.has_takeable(), c.takeable_after);
        if (c.stays) {
            EXPECT_EQ(r.req.state, REQ_CANCELLED);
            // An always-true predicate finds the single entry that remains.
            auto kept = q.find_first([](const QueuedRequest&) { return true; });
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->origin, nullptr);  // the record may die now
            EXPECT_EQ(kept->state, REQ_CANCELLED);
        }
        if (c.takeable_after) {
            auto t = q.take_next();
            ASSERT_TRUE(t);
            EXPECT_EQ(t->state, REQ_CANCELLED);  // carried out, still cancelled
            EXPECT_FALSE(q.has_takeable());
        }
        // Whatever answer comes now reaches nobody.
        q.finish_all([](const QueuedRequest&) { return true; }, 0x1234, [](EngineRequest&) { FAIL(); });
        // Whether the cancel removed the entry or kept it detached, neither the sink nor the
        // record's result (still 0) hears of the answer.
        EXPECT_TRUE(sink.done.empty());
        EXPECT_EQ(r.result, 0);
    }
}

TEST(RequestQueue, TakesInOrderAndFinishesWithResultAndAnswer)
{
    Sink sink;
    RequestQueue q;
    q.open(sink);
    Record a(REQ_GET_DRIVERS, 1), b(REQ_CONNECT, 2), c(REQ_GET_DRIVERS, 3);
    for (Record* r : {&a, &b, &c}) ASSERT_EQ(q.push(From(*r)), RESULT_OK);

    // take_next hands out entries in push order, marks each taken and sets its record's state to
    // REQ_TAKEN.
    auto first = q.take_next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 1);
    EXPECT_TRUE(first->taken);
    EXPECT_EQ(a.req.state, REQ_TAKEN);
    auto second = q.take_next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sequence, 2);

    // One answer finishes every request it matches, queued ones too, in order.
    int filled = 0;
    // Matches a (sequence 1, taken) and c (sequence 3, still queued), so filled = 1 + 3 = 4. The
    // return value is a bit mask of the finished types, here only REQ_GET_DRIVERS, and the sink
    // gets a then c.
    const unsigned types = q.finish_all([](const QueuedRequest& r) { return r.type == REQ_GET_DRIVERS; }, RESULT_OK,
                                        [&](EngineRequest& r) { filled += r.sequence; });
    EXPECT_EQ(types, 1u << REQ_GET_DRIVERS);
    EXPECT_EQ(filled, 4);
    EXPECT_EQ(sink.done, (std::vector<EngineRequest*>{&a.req, &c.req}));

    // Finishing by id writes the result into b's record. A second finish finds no entry, because
    // the first removed it.
    EXPECT_TRUE(q.finish(second->id, 0x1002));
    EXPECT_EQ(b.result, 0x1002);
    EXPECT_FALSE(q.finish(second->id, 0));  // gone
    EXPECT_TRUE(q.empty());
}

TEST(RequestQueue, ClosedQueueRefusesAndFinishesWhatIsLeft)
{
    Sink sink;
    RequestQueue q;
    Record early(REQ_CONNECT, 1);
    // A queue that is not yet open refuses to push.
    EXPECT_EQ(q.push(From(early)), RESULT_ENGINE_NOT_RUNNING);
    q.open(sink);
    Record a(REQ_CONNECT, 2), b(REQ_DISCONNECT, 3);
    ASSERT_EQ(q.push(From(a)), RESULT_OK);
    ASSERT_EQ(q.push(From(b)), RESULT_OK);
    q.cancel(3);  // kept without its record
    // Close completes a with the given result. The cancelled disconnect has no record, so it
    // reaches no one, and afterwards pushes are refused again.
    q.close(RESULT_ENGINE_NOT_RUNNING);
    EXPECT_EQ(sink.done, std::vector<EngineRequest*>{&a.req});
    EXPECT_EQ(a.result, RESULT_ENGINE_NOT_RUNNING);
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.push(From(a)), RESULT_ENGINE_NOT_RUNNING);
}

TEST(RequestQueue, CancelLeavesTheEnginesOwnRequestsAlone)
{
    Sink sink;
    RequestQueue q;
    q.open(sink);
    QueuedRequest own;
    // An engine-made entry with no origin and sequence 0. cancel(0) must leave it queued, and
    // finish returns false because there is no record to complete.
    own.type = REQ_FIND_FINISHED;  // sequence 0, no record
    ASSERT_EQ(q.push(own), RESULT_OK);
    q.cancel(0);
    auto t = q.take_next();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->type, REQ_FIND_FINISHED);
    EXPECT_FALSE(q.finish(t->id, 0));  // no record: no completion
}
