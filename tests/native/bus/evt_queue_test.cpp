// The engine's bounded queue: order, a full queue and the messages it drops,
// wrap-around, a consumer thread that waits, is woken and is stopped, and a
// queue carried across fork() while a consumer waits on it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bus/evt_queue.h"
#include "child_process.h"

namespace {

class Queue : public ::testing::Test {
protected:
    void init(uint64_t capacity) { ASSERT_EQ(c_evt_engine_init(&engine_, capacity), EVT_QUEUE_OK); }
    void TearDown() override { c_evt_engine_destroy(&engine_); }

    evt_engine engine_{};
    evt_message_payload payloads_[8]{};
};

TEST_F(Queue, MessagesLeaveInTheOrderTheyWerePutAcrossTheWrap) {
    init(3);
    std::vector<evt_message_payload *> taken;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(c_evt_engine_push(&engine_, &payloads_[2 * round]), EVT_QUEUE_OK);
        ASSERT_EQ(c_evt_engine_push(&engine_, &payloads_[2 * round + 1]), EVT_QUEUE_OK);
        taken.push_back(c_evt_engine_pop(&engine_));
        taken.push_back(c_evt_engine_pop(&engine_));
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(taken[i], &payloads_[i]) << i;
    EXPECT_EQ(c_evt_engine_pop(&engine_), nullptr);
    EXPECT_EQ(engine_.count, 0u);
}

TEST_F(Queue, AFullQueueRefusesWithoutMovingTailOrCount) {
    init(2);
    ASSERT_EQ(c_evt_engine_push(&engine_, &payloads_[0]), EVT_QUEUE_OK);
    ASSERT_EQ(c_evt_engine_push(&engine_, &payloads_[1]), EVT_QUEUE_OK);
    uint64_t tail = engine_.tail;
    EXPECT_EQ(c_evt_engine_push(&engine_, &payloads_[2]), EVT_QUEUE_ERR_FULL);
    EXPECT_EQ(engine_.tail, tail);
    EXPECT_EQ(engine_.count, 2u);
    EXPECT_EQ(c_evt_engine_pop(&engine_), &payloads_[0]);
    EXPECT_EQ(c_evt_engine_push(&engine_, &payloads_[2]), EVT_QUEUE_OK);
}

TEST_F(Queue, PushCountsWhatAFullQueueDropsAndTryPushLeavesItToTheCaller) {
    init(1);
    ASSERT_EQ(c_evt_engine_push(&engine_, &payloads_[0]), EVT_QUEUE_OK);
    EXPECT_EQ(c_evt_engine_push(&engine_, &payloads_[1]), EVT_QUEUE_ERR_FULL);
    EXPECT_EQ(c_evt_engine_push(&engine_, &payloads_[2]), EVT_QUEUE_ERR_FULL);
    EXPECT_EQ(c_evt_engine_try_push(&engine_, &payloads_[3]), EVT_QUEUE_ERR_FULL);
    EXPECT_EQ(c_evt_engine_dropped(&engine_), 2u);
    EXPECT_EQ(engine_.dropped, 2u); // the record's own word, as other producers see it
    EXPECT_EQ(c_evt_engine_pending(&engine_), 1u);
    // Room again: nothing more is counted.
    EXPECT_EQ(c_evt_engine_pop(&engine_), &payloads_[0]);
    EXPECT_EQ(c_evt_engine_try_push(&engine_, &payloads_[3]), EVT_QUEUE_OK);
    EXPECT_EQ(c_evt_engine_dropped(&engine_), 2u);
}

TEST_F(Queue, ProducersOnManyThreadsLoseNoCount) {
    init(4);
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> producers;
    std::vector<uint64_t> queued(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (c_evt_engine_push(&engine_, &payloads_[t]) == EVT_QUEUE_OK) ++queued[t];
                if (i % 3 == 0) c_evt_engine_pop(&engine_);
            }
        });
    }
    for (std::thread &producer : producers) producer.join();
    uint64_t total_queued = 0;
    for (uint64_t n : queued) total_queued += n;
    EXPECT_EQ(total_queued + c_evt_engine_dropped(&engine_), uint64_t{kThreads} * kEach);
}

TEST_F(Queue, BadArgumentsAreRefused) {
    EXPECT_EQ(c_evt_engine_init(&engine_, 0), EVT_QUEUE_ERR_ARGUMENT);
    EXPECT_EQ(c_evt_engine_init(nullptr, 4), EVT_QUEUE_ERR_ARGUMENT);
    // A slot array whose size in bytes cannot be expressed is refused before
    // anything is allocated.
    EXPECT_EQ(c_evt_engine_init(&engine_, EVT_QUEUE_MAX_CAPACITY + 1), EVT_QUEUE_ERR_ARGUMENT);
    EXPECT_EQ(c_evt_engine_init(&engine_, uint64_t{1} << 62), EVT_QUEUE_ERR_ARGUMENT);
    EXPECT_EQ(c_evt_engine_init(&engine_, UINT64_MAX), EVT_QUEUE_ERR_ARGUMENT);
    init(1);
    EXPECT_EQ(c_evt_engine_push(&engine_, nullptr), EVT_QUEUE_ERR_ARGUMENT);
    EXPECT_EQ(c_evt_engine_push(nullptr, &payloads_[0]), EVT_QUEUE_ERR_ARGUMENT);
}

TEST_F(Queue, AWaitingConsumerReceivesEveryMessageInOrderThenStops) {
    init(4);
    std::vector<evt_message_payload *> received;
    std::thread consumer([&] {
        while (evt_message_payload *payload = c_evt_engine_wait_pop(&engine_)) received.push_back(payload);
    });
    for (int i = 0; i < 8; ++i) {
        // The producer never waits: on a full queue it tries again later.
        while (c_evt_engine_try_push(&engine_, &payloads_[i]) == EVT_QUEUE_ERR_FULL) std::this_thread::yield();
    }
    while (true) {
        EnterCriticalSection(&engine_.lock);
        bool drained = engine_.count == 0;
        LeaveCriticalSection(&engine_.lock);
        if (drained) break;
        std::this_thread::yield();
    }
    c_evt_engine_request_stop(&engine_);
    consumer.join();
    ASSERT_EQ(received.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(received[i], &payloads_[i]);
}

TEST_F(Queue, AStopLeavesQueuedMessagesAndIsClearedForTheNextConsumer) {
    init(4);
    ASSERT_EQ(c_evt_engine_push(&engine_, &payloads_[0]), EVT_QUEUE_OK);
    c_evt_engine_request_stop(&engine_);
    EXPECT_EQ(c_evt_engine_wait_pop(&engine_), nullptr);
    EXPECT_EQ(engine_.count, 1u);
    c_evt_engine_clear_stop(&engine_);
    EXPECT_EQ(c_evt_engine_wait_pop(&engine_), &payloads_[0]);
}

// The child's steps on a queue whose consumer stayed in the parent: what was
// queued stays, a stop works, a new consumer is woken, and the queue can be
// torn down. Each failed step leaves with its own code; a step that waits
// for the missing consumer leaves the child to be killed.
int use_in_child(evt_engine *engine, evt_message_payload *payloads) {
    if (engine->stop_requested != 0) return 10;
    if (c_evt_engine_pending(engine) != 1) return 11;
    if (c_evt_engine_push(engine, &payloads[2]) != EVT_QUEUE_OK) return 12;
    if (c_evt_engine_wait_pop(engine) != &payloads[1]) return 13;
    c_evt_engine_request_stop(engine);
    if (c_evt_engine_wait_pop(engine) != nullptr) return 14;
    c_evt_engine_clear_stop(engine);
    if (c_evt_engine_pop(engine) != &payloads[2]) return 15;
    std::atomic<evt_message_payload *> received{nullptr};
    std::thread consumer([&] { received = c_evt_engine_wait_pop(engine); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // waiting on the condition
    if (c_evt_engine_push(engine, &payloads[3]) != EVT_QUEUE_OK) return 16;
    consumer.join();
    if (received != &payloads[3]) return 17;
    c_evt_engine_destroy(engine);
    return 0;
}

TEST_F(Queue, AForkedChildUsesTheQueueItsParentsWaitingConsumerLeftBehind) {
    init(4);
    std::atomic<int> received{0};
    std::thread consumer([&] {
        while (c_evt_engine_wait_pop(&engine_) != nullptr) ++received;
    });
    ASSERT_EQ(c_evt_engine_push(&engine_, &payloads_[0]), EVT_QUEUE_OK);
    while (received != 1) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // waiting again, on an empty queue
    EnterCriticalSection(&engine_.lock);
    engine_.slots[engine_.tail] = &payloads_[1]; // queued behind the consumer's back: it stays asleep
    engine_.tail = (engine_.tail + 1) % engine_.capacity;
    engine_.count = 1;
    LeaveCriticalSection(&engine_.lock);

    c_evt_engine_fork_prepare(&engine_);
    const pid_t pid = child_process::start([&] {
        c_evt_engine_fork_child(&engine_);
        return use_in_child(&engine_, payloads_);
    });
    c_evt_engine_fork_parent(&engine_);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(child_process::wait_all({pid}, std::chrono::seconds{10})[0], std::optional<int>(0));

    // The parent's consumer goes on.
    ASSERT_EQ(c_evt_engine_push(&engine_, &payloads_[4]), EVT_QUEUE_OK);
    while (received != 3) std::this_thread::yield(); // the message queued behind its back, then this one
    c_evt_engine_request_stop(&engine_);
    consumer.join();
}

TEST_F(Queue, TheLockIsReentrantForAProducerOnTheConsumersThread) {
    init(2);
    EnterCriticalSection(&engine_.lock);
    EXPECT_EQ(c_evt_engine_push(&engine_, &payloads_[0]), EVT_QUEUE_OK);
    LeaveCriticalSection(&engine_.lock);
    EXPECT_EQ(c_evt_engine_pop(&engine_), &payloads_[0]);
}

} // namespace
