// The message payload layout and the producer step into an engine's queue.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "bus/evt_queue.h"
#include "busbridge/message_payload.h"

namespace {

// Stand-ins for Python objects: only their addresses matter here.
struct _object *fake_object(uintptr_t n) { return reinterpret_cast<struct _object *>(n * 16); }

// Counts calls to the free callback given to each message; SetUp resets it to zero.
int g_freed = 0;
void count_free(evt_message_payload *) { ++g_freed; }

class Queue : public ::testing::Test {
protected:
    void SetUp() override {
        // A two-slot queue, so a third publish finds it full.
        ASSERT_EQ(c_evt_engine_init(&engine_, 2), EVT_QUEUE_OK);
        g_freed = 0;
    }
    void TearDown() override { c_evt_engine_destroy(&engine_); }

    evt_pymessage make_message() {
        evt_pymessage message{};
        c_evt_payload_fill(&message, &topic_, count_free, fake_object(1), fake_object(2), fake_object(3),
                           fake_object(4));
        return message;
    }

    evt_engine engine_{};
    evt_topic topic_{};
};

TEST_F(Queue, FillLaysOutBothBlocks) {
    evt_pymessage message;
    // The 0xAB fill means every field checked below, reserved included, must have been written by
    // c_evt_payload_fill.
    std::memset(&message, 0xAB, sizeof message);
    c_evt_payload_fill(&message, &topic_, count_free, fake_object(1), fake_object(2), fake_object(3),
                       fake_object(4));
    EXPECT_EQ(message.message.args, &message.python);
    // The Python block begins 32 bytes into the struct, right after the message block that points
    // to it.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(message.message.args) - reinterpret_cast<uint8_t *>(&message), 32);
    EXPECT_EQ(message.message.topic, &topic_);
    EXPECT_EQ(message.message.reserved, 0u);
    EXPECT_EQ(message.message.free, &count_free);
    EXPECT_EQ(message.python.topic, fake_object(1));
    EXPECT_EQ(message.python.args, fake_object(2));
    EXPECT_EQ(message.python.kwargs, fake_object(3));
    EXPECT_EQ(message.python.topic_kwargs, fake_object(4));
}

TEST_F(Queue, PublishQueuesInOrderUntilFullThenDropsAndFrees) {
    evt_pymessage first = make_message(), second = make_message(), third = make_message();
    EXPECT_EQ(c_evt_payload_publish(&engine_, &first.message), SIM_PUBLISH_OK);
    EXPECT_EQ(c_evt_payload_publish(&engine_, &second.message), SIM_PUBLISH_OK);
    EXPECT_EQ(engine_.count, 2u);
    // Two pushes into two slots bring the tail index back around to 0.
    EXPECT_EQ(engine_.tail, 0u); // wrapped
    EXPECT_EQ(g_freed, 0);

    // When the queue is full, publish refuses the message and calls its free callback once; count
    // and tail do not move.
    EXPECT_EQ(c_evt_payload_publish(&engine_, &third.message), SIM_PUBLISH_DROPPED);
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(engine_.count, 2u);
    EXPECT_EQ(engine_.tail, 0u);

    // Pops come back in publish order, then null once the queue is empty.
    EXPECT_EQ(c_evt_engine_pop(&engine_), &first.message);
    EXPECT_EQ(c_evt_engine_pop(&engine_), &second.message);
    EXPECT_EQ(c_evt_engine_pop(&engine_), nullptr);
}

TEST_F(Queue, PublishWithoutEngineFreesAtOnce) {
    evt_pymessage message = make_message();
    // With no engine, the message is dropped and freed at once.
    EXPECT_EQ(c_evt_payload_publish(nullptr, &message.message), SIM_PUBLISH_DROPPED);
    EXPECT_EQ(g_freed, 1);
    // A null message is also reported as dropped, and nothing is queued.
    EXPECT_EQ(c_evt_payload_publish(&engine_, nullptr), SIM_PUBLISH_DROPPED);
    EXPECT_EQ(engine_.count, 0u);
}

TEST_F(Queue, PublishFromInsideTheLockDoesNotDeadlock) {
    // A handler that publishes runs on the consumer's thread, which may hold
    // the queue lock while dispatching: the lock is re-entrant.
    evt_pymessage message = make_message();
    EnterCriticalSection(&engine_.lock);
    EXPECT_EQ(c_evt_payload_publish(&engine_, &message.message), SIM_PUBLISH_OK);
    LeaveCriticalSection(&engine_.lock);
    // A count of 1 after the lock is left shows the message was queued while this thread held the
    // lock.
    EXPECT_EQ(engine_.count, 1u);
}

} // namespace
