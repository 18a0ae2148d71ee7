// Filing a registration's hooks in an engine's two hook maps: the maps' and
// the hooks' state after wiring, replacing and unwiring, the reference
// balance of the hook objects, and the full undo of a failed wiring.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bus/evt_hook_handlers.h"
#include "busbridge/sim_registration.h"

namespace {

// A hook object as the maps see it: an address with a reference count.
struct FakeHook {
    // Counts calls to retain minus calls to release made on this hook object through kRefs; after
    // a balanced wire and unwire the tests expect it back at zero.
    int refs = 0;
    evt_hook record{};
    // Each hook's record goes to c_evt_hook_release when the hook is destroyed, so handler entries
    // appended during a test are handed back after the test's last check.
    ~FakeHook() { c_evt_hook_release(&record); }
};

// The wiring gets these two functions through kRefs and calls them with the hook object's address,
// so counting here lets the tests check that every retain is matched by a release.
void retain(void *object) { ++static_cast<FakeHook *>(object)->refs; }
void release(void *object) { --static_cast<FakeHook *>(object)->refs; }
const sim_bridge_refs kRefs = {retain, release};

void handler(evt_message_payload *, void *) {}
void other_handler(evt_message_payload *, void *) {}

// A topic record with a key (NUL-terminated) and its exact flag.
struct Topic {
    // record.key points into this Topic's own string, so a copied Topic would still point at the
    // original's bytes; key is declared before record, so it is built before the body runs.
    Topic(const char *text, bool exact) : key(text) {
        record.key = key.data();
        record.key_len = key.size();
        // The flag is stored as 0 or 1; the tests expect an exact topic to be filed in the exact
        // map and a non-exact one in the generic map.
        record.exact = exact ? 1 : 0;
    }
    std::string key;
    evt_topic record{};
};

struct MapDeleter {
    void operator()(byte_map *map) const { c_byte_map_free(map); }
};
using Map = std::unique_ptr<byte_map, MapDeleter>;

// One registration's topics and hooks on a shared pair of maps.
struct Side {
    // Launch and cancel are exact topics, so they land in the exact map; realtime carries a
    // placeholder and is not exact, so it lands in the generic map.
    Topic launch{"launch_order.X", true};
    Topic cancel{"cancel_order.X", true};
    Topic realtime{"realtime.X.{dtype}", false};
    // hooks[0], hooks[1] and hooks[2] are the launch, cancel and realtime hooks, in the order the
    // constructor links them.
    FakeHook hooks[SIM_HOOK_COUNT];
    sim_registration reg{};
    int context = 0; // its address is the handler entry's `user`

    // Every Side gets the same two maps, so a second Side's wiring files its hooks under the very
    // keys the first Side used.
    Side(byte_map *exact, byte_map *generic) {
        reg.exact_hooks = exact;
        reg.generic_hooks = generic;
        reg.launch_topic = &launch.record;
        reg.cancel_topic = &cancel.record;
        reg.realtime_topic = &realtime.record;
        reg.launch_hook = &hooks[0].record;
        reg.cancel_hook = &hooks[1].record;
        reg.realtime_hook = &hooks[2].record;
        reg.launch_hook_object = &hooks[0];
        reg.cancel_hook_object = &hooks[1];
        reg.realtime_hook_object = &hooks[2];
    }
    // Returns SIM_WIRE_OK or SIM_WIRE_FAILED; the handler and the context's address form the entry
    // added to each hook.
    int wire() { return c_sim_wire_hooks(&reg, handler, &context, &kRefs); }
    void unwire() { c_sim_unwire_hooks(&reg, handler, &context, &kRefs); }
};

// Finds the entry for the topic's key and reads back the hook object address filed as its value,
// or null when the key is absent; memcpy copies the first word of the value bytes instead of
// casting the value pointer.
void *filed(byte_map *map, const Topic &topic) {
    byte_map_entry *entry = c_byte_map_find(map, topic.key.c_str(), topic.key.size());
    if (entry == nullptr) return nullptr;
    uintptr_t address;
    std::memcpy(&address, byte_map_entry_value(entry), sizeof address);
    return reinterpret_cast<void *>(address);
}

class Wiring : public ::testing::Test {
protected:
    // No slots up front, seed 0, and 8-byte values, enough for one address; the maps are declared
    // before the Sides, so they are destroyed after them.
    Map exact{c_byte_map_new(nullptr, 0, 0, 8)};
    Map generic{c_byte_map_new(nullptr, 0, 0, 8)};
    std::unique_ptr<Side> first = std::make_unique<Side>(exact.get(), generic.get());
    std::unique_ptr<Side> second = std::make_unique<Side>(exact.get(), generic.get());

    void expect_filed(const Side &side, void *launch, void *cancel, void *realtime) {
        EXPECT_EQ(filed(exact.get(), side.launch), launch);
        EXPECT_EQ(filed(exact.get(), side.cancel), cancel);
        EXPECT_EQ(filed(generic.get(), side.realtime), realtime);
    }
    static void expect_refs(const Side &side, int launch, int cancel, int realtime) {
        EXPECT_EQ(side.hooks[0].refs, launch);
        EXPECT_EQ(side.hooks[1].refs, cancel);
        EXPECT_EQ(side.hooks[2].refs, realtime);
    }
};

// Two exact topics and one generic topic give the exact map two entries and the generic map one.
TEST_F(Wiring, FilesEachHookInTheMapItsTopicPicksWithOneEntry) {
    ASSERT_EQ(first->wire(), SIM_WIRE_OK);
    expect_filed(*first, &first->hooks[0], &first->hooks[1], &first->hooks[2]);
    EXPECT_EQ(exact->size, 2u);
    EXPECT_EQ(generic->size, 1u);
    expect_refs(*first, 1, 1, 1);
    // Each of the three hooks gains exactly one C entry: the shared handler, with this Side's
    // context address as user.
    for (const FakeHook &hook : first->hooks) {
        ASSERT_EQ(hook.record.n_handlers, 1u);
        EXPECT_EQ(hook.record.handlers[0].kind, EVT_HANDLER_C);
        EXPECT_EQ(hook.record.handlers[0].fn, &handler);
        EXPECT_EQ(hook.record.handlers[0].user, &first->context);
    }

    first->unwire();
    expect_filed(*first, nullptr, nullptr, nullptr);
    expect_refs(*first, 0, 0, 0);
    for (const FakeHook &hook : first->hooks) {
        // Unwiring removes the only entry and leaves the handler array null, not just empty.
        EXPECT_EQ(hook.record.n_handlers, 0u);
        EXPECT_EQ(hook.record.handlers, nullptr);
    }
    first->unwire(); // nothing left to undo
    expect_refs(*first, 0, 0, 0);
    ASSERT_EQ(first->wire(), SIM_WIRE_OK); // and again after unwiring
    expect_refs(*first, 1, 1, 1);
    first->unwire();
}

// Both Sides share the keys, so the second wiring replaces the first's values and the maps release
// the first's hook objects.
TEST_F(Wiring, ASecondRegistrationReplacesTheFirstsHooksAndStaleUnwireLeavesThem) {
    ASSERT_EQ(first->wire(), SIM_WIRE_OK);
    ASSERT_EQ(second->wire(), SIM_WIRE_OK);
    expect_filed(*second, &second->hooks[0], &second->hooks[1], &second->hooks[2]);
    expect_refs(*first, 0, 0, 0); // replaced: the maps dropped them
    expect_refs(*second, 1, 1, 1);

    first->unwire(); // its entries go, the keys now hold the second's hooks and stay
    // The first Side's hooks lose their handler entries even though the maps no longer hold them.
    for (const FakeHook &hook : first->hooks) EXPECT_EQ(hook.record.n_handlers, 0u);
    // Unwire only takes out filings that still hold this registration's hooks; the second's stay
    // filed and keep their references.
    expect_filed(*second, &second->hooks[0], &second->hooks[1], &second->hooks[2]);
    expect_refs(*second, 1, 1, 1);

    second->unwire();
    expect_filed(*second, nullptr, nullptr, nullptr);
    expect_refs(*second, 0, 0, 0);
}

TEST_F(Wiring, AFailedFilingUndoesEverythingAndRestoresReplacedHooks) {
    ASSERT_EQ(first->wire(), SIM_WIRE_OK);
    // The realtime filing (last of three) fails: a map whose values are too
    // small refuses every set.
    generic->value_size = 4;
    // Launch and cancel were filed first, replacing the first Side's hooks; the failed realtime
    // filing makes the wiring undo both of them.
    EXPECT_EQ(second->wire(), SIM_WIRE_FAILED);
    // The normal value size is restored so that first->unwire and the map teardown run against a
    // working map.
    generic->value_size = 8;

    // The undo filed the first Side's hooks back under their keys and retained them again, so
    // their counts are 1, as before.
    expect_filed(*first, &first->hooks[0], &first->hooks[1], &first->hooks[2]);
    expect_refs(*first, 1, 1, 1);
    // Every retain the second Side's filings made was matched by a release during the undo.
    expect_refs(*second, 0, 0, 0);
    for (const FakeHook &hook : second->hooks) EXPECT_EQ(hook.record.n_handlers, 0u);
    // The undo added no key: the exact map still holds only the two keys shared by both Sides.
    EXPECT_EQ(exact->size, 2u);
    first->unwire();
}

TEST_F(Wiring, AHookThatAlreadyHoldsTheEntryFailsAndKeepsWhatWasThere) {
    // The cancel hook already carries this context's entry, between others.
    c_evt_hook_append(&first->hooks[1].record, EVT_HANDLER_C, other_handler, nullptr);
    c_evt_hook_append(&first->hooks[1].record, EVT_HANDLER_C, handler, &first->context);
    // The launch hook was handled before cancel; its entry and filing were undone when cancel
    // refused the duplicate, and realtime was never reached.
    EXPECT_EQ(first->wire(), SIM_WIRE_FAILED);

    expect_filed(*first, nullptr, nullptr, nullptr);
    expect_refs(*first, 0, 0, 0);
    EXPECT_EQ(first->hooks[0].record.n_handlers, 0u);
    // The two entries put there beforehand are left in place and in their order.
    ASSERT_EQ(first->hooks[1].record.n_handlers, 2u);
    EXPECT_EQ(first->hooks[1].record.handlers[1].fn, &handler);
    EXPECT_EQ(first->hooks[2].record.n_handlers, 0u);
}

TEST_F(Wiring, UnwireRemovesOnlyItsOwnEntryAndKeepsTheOthersInOrder) {
    // One entry is added before wiring and one after it, so this registration's entry sits between
    // two others.
    c_evt_hook_append(&first->hooks[0].record, EVT_HANDLER_C, other_handler, nullptr);
    ASSERT_EQ(first->wire(), SIM_WIRE_OK);
    // This Python entry carries the second Side's context as user, so it does not match this
    // registration's entry.
    c_evt_hook_append(&first->hooks[0].record, EVT_HANDLER_PYTHON, nullptr, &second->context);
    ASSERT_EQ(first->hooks[0].record.n_handlers, 3u);

    first->unwire();
    // Of the three entries only the middle one is removed; the entries before and after it keep
    // their relative order.
    ASSERT_EQ(first->hooks[0].record.n_handlers, 2u);
    EXPECT_EQ(first->hooks[0].record.handlers[0].fn, &other_handler);
    EXPECT_EQ(first->hooks[0].record.handlers[1].kind, EVT_HANDLER_PYTHON);
}

TEST(SameKey, ComparesLengthAndBytes) {
    Topic a("cancel_order.X", true), b("cancel_order.X", false), c("cancel_order.XY", true), d("cancel_order.Y", true);
    // The exact flag does not count: a and b have the same bytes and length, so they match; a
    // longer key or a differing byte does not, and null never matches.
    EXPECT_TRUE(c_sim_same_key(&a.record, &b.record));
    EXPECT_FALSE(c_sim_same_key(&a.record, &c.record));
    EXPECT_FALSE(c_sim_same_key(&a.record, &d.record));
    EXPECT_FALSE(c_sim_same_key(&a.record, nullptr));
}

} // namespace
