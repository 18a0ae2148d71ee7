// Appending and removing handler entries.
#include <gtest/gtest.h>

#include "bus/evt_hook_handlers.h"

namespace {

void handler_a(evt_message_payload *, void *) {}
void handler_b(evt_message_payload *, void *) {}

// The hook starts zeroed, and TearDown releases it whatever entries a test leaves; users gives
// each entry a distinct user address to follow through removals.
struct HookFixture : ::testing::Test {
    void TearDown() override { c_evt_hook_release(&hook); }
    evt_hook hook{};
    int users[4]{};
};

TEST_F(HookFixture, AppendedEntriesKeepTheirOrderAndRemovalMovesLaterOnesDown) {
    ASSERT_EQ(c_evt_hook_append(&hook, EVT_HANDLER_C, handler_a, &users[0]), EVT_HOOK_OK);
    // A Python entry is accepted with a null function.
    ASSERT_EQ(c_evt_hook_append(&hook, EVT_HANDLER_PYTHON, nullptr, &users[1]), EVT_HOOK_OK);
    ASSERT_EQ(c_evt_hook_append(&hook, EVT_HANDLER_C, handler_b, &users[2]), EVT_HOOK_OK);
    ASSERT_EQ(hook.n_handlers, 3u);

    // Removing index 0 shifts the others down: entries 1 and 2 become 0 and 1, and the count drops
    // from 3 to 2.
    ASSERT_EQ(c_evt_hook_remove_at(&hook, 0), EVT_HOOK_OK);
    ASSERT_EQ(hook.n_handlers, 2u);
    EXPECT_EQ(hook.handlers[0].kind, EVT_HANDLER_PYTHON);
    EXPECT_EQ(hook.handlers[0].user, &users[1]);
    EXPECT_EQ(hook.handlers[1].fn, handler_b);
    EXPECT_EQ(hook.handlers[1].user, &users[2]);
}

TEST_F(HookFixture, RemovingTheLastEntryFreesTheArray) {
    ASSERT_EQ(c_evt_hook_append(&hook, EVT_HANDLER_C, handler_a, nullptr), EVT_HOOK_OK);
    // An index equal to the count, here 1 of 1, is refused and removes nothing.
    EXPECT_EQ(c_evt_hook_remove_at(&hook, 1), EVT_HOOK_ERR_MISSING);
    ASSERT_EQ(c_evt_hook_remove_at(&hook, 0), EVT_HOOK_OK);
    EXPECT_EQ(hook.handlers, nullptr);
    EXPECT_EQ(hook.n_handlers, 0u);
    // On an empty hook even index 0 is missing.
    EXPECT_EQ(c_evt_hook_remove_at(&hook, 0), EVT_HOOK_ERR_MISSING);
    EXPECT_EQ(c_evt_hook_append(nullptr, EVT_HANDLER_C, handler_a, nullptr), EVT_HOOK_ERR_ARGUMENT);
}

} // namespace
