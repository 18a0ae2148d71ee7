// The engine's bounded queue: order, a full queue and the messages it drops,
// wrap-around, and a consumer thread that waits, is woken and is stopped.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "bus/evt_queue.h"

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

TEST_F(Queue, TheLockIsReentrantForAProducerOnTheConsumersThread) {
    init(2);
    EnterCriticalSection(&engine_.lock);
    EXPECT_EQ(c_evt_engine_push(&engine_, &payloads_[0]), EVT_QUEUE_OK);
    LeaveCriticalSection(&engine_.lock);
    EXPECT_EQ(c_evt_engine_pop(&engine_), &payloads_[0]);
}

} // namespace
