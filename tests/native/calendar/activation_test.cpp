/*
 * These tests check what happens when the active exchange profile changes. The outgoing profile's
 * deactivate hook runs, the calendar cache is cleared, each listener is called in list order, the
 * incoming profile's activate hook runs, and only then does EX_PROFILE change. Each hook and
 * listener appends a line to the shared journal, giving what it received and the active profile
 * and cache at that moment, and each test compares the whole journal. Other tests cover adding and
 * removing listeners by id, removal from inside a callback during the walk, and activations
 * started from a listener. Tests that point EX_PROFILE at a local profile set it back to the
 * default before returning.
 */
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "calendar/profile_activation.h"
#include "profile_fixture.h"

using calendar_test::ProfileTest;

namespace {

// Records every hook and listener call with what it saw.
std::vector<std::string> journal;

// A null profile prints as "null", so a missing old or new profile still shows in the journal.
std::string name_of(const exchange_profile_t *p)
{
    return p == nullptr ? "null" : p->profile_id;
}

void record_activate(exchange_profile_t *p)
{
    // The active profile and the cache state are recorded at call time, which shows whether the
    // switch has already happened.
    journal.push_back("activate " + name_of(p) + " active=" + name_of(EX_PROFILE) +
                      " cache=" + (EX_TRADE_CALENDAR_CACHE ? "set" : "null"));
}

void record_deactivate(exchange_profile_t *p)
{
    journal.push_back("deactivate " + name_of(p) + " cache=" + (EX_TRADE_CALENDAR_CACHE ? "set" : "null"));
}

// user_data is printed as a C string, so each listener gets a text tag that names it in the
// journal.
void record_listener(exchange_profile_t *old_profile, exchange_profile_t *new_profile, void *user_data)
{
    journal.push_back(std::string(static_cast<const char *>(user_data)) + " " + name_of(old_profile) + "->" +
                      name_of(new_profile) + " active=" + name_of(EX_PROFILE) +
                      " cache=" + (EX_TRADE_CALENDAR_CACHE ? "set" : "null"));
}

// The profile_id is written with snprintf, so a long name is truncated to the field's size.
exchange_profile_t named_profile(const char *name)
{
    exchange_profile_t p = calendar_test::make_session_profile();
    std::snprintf(p.profile_id, sizeof p.profile_id, "%s", name);
    p.on_activate = record_activate;
    p.on_deactivate = record_deactivate;
    return p;
}

class ActivationTest : public ProfileTest {
protected:
    void SetUp() override
    {
        ProfileTest::SetUp();
        // The journal is a namespace global shared by all tests, so it is cleared after the base
        // fixture resets the library.
        journal.clear();
    }
};

} // namespace

TEST_F(ActivationTest, RunsHooksAndListenersInOrderBeforeSwitching)
{
    exchange_profile_t a = named_profile("A");
    exchange_profile_t b = named_profile("B");
    EX_PROFILE = &a;
    install_cache(calendar_test::small_calendar());
    static char first[] = "first";
    static char second[] = "second";
    c_ex_profile_add_listener(record_listener, first);
    // The node added with a null callback must not appear in the journal, but it still sits
    // between the other two in the list.
    c_ex_profile_add_listener(nullptr, nullptr); // a node without callback is skipped
    c_ex_profile_add_listener(record_listener, second);

    c_ex_profile_activate(&b);

    // A's deactivate hook still sees the cache. Both listeners see A active and the cache gone.
    // B's activate hook also sees A active, so EX_PROFILE is switched last.
    const std::vector<std::string> expected = {
        "deactivate A cache=set",
        "first A->B active=A cache=null",
        "second A->B active=A cache=null",
        "activate B active=A cache=null",
    };
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(EX_PROFILE, &b);
    // a is a local, so the global must not keep pointing at it after the test.
    EX_PROFILE = &EX_PROFILE_DEFAULT;
}

TEST_F(ActivationTest, ActivatingTheActiveProfileDoesNothing)
{
    exchange_profile_t a = named_profile("A");
    EX_PROFILE = &a;
    session_date_range_t *cache = calendar_test::small_calendar();
    install_cache(cache);
    static char tag[] = "listener";
    c_ex_profile_add_listener(record_listener, tag);

    // Activating the profile already active, or null, does nothing: no hook, no listener, the
    // cache is kept and EX_PROFILE is unchanged.
    c_ex_profile_activate(&a);
    c_ex_profile_activate(nullptr);

    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(EX_TRADE_CALENDAR_CACHE, cache);
    EXPECT_EQ(EX_PROFILE, &a);
    EX_PROFILE = &EX_PROFILE_DEFAULT;
}

TEST_F(ActivationTest, CnActivationInstallsItsCalendarAndLeavingDropsIt)
{
    c_ex_profile_activate(&EX_PROFILE_CN);
    ASSERT_EQ(EX_PROFILE, &EX_PROFILE_CN);
    ASSERT_NE(EX_TRADE_CALENDAR_CACHE, nullptr);
    // The cache must differ from the pointer c_ex_profile_cn_get_calendar returns but have the
    // same day count, because leaving the profile may free the cache.
    EXPECT_NE(EX_TRADE_CALENDAR_CACHE, c_ex_profile_cn_get_calendar()) << "the cache is a copy activation may free";
    EXPECT_EQ(EX_TRADE_CALENDAR_CACHE->n_days, c_ex_profile_cn_get_calendar()->n_days);

    c_ex_profile_activate(&EX_PROFILE_DEFAULT);
    EXPECT_EQ(EX_PROFILE, &EX_PROFILE_DEFAULT);
    EXPECT_EQ(EX_TRADE_CALENDAR_CACHE, nullptr);
}

TEST_F(ActivationTest, ListenersAreAppendedAndRemovedById)
{
    static char first[] = "first";
    static char second[] = "second";
    static char third[] = "third";
    // Listeners are appended, so the list runs in add order. Each returned id must equal its
    // node's address.
    void *id1 = c_ex_profile_add_listener(record_listener, first);
    void *id2 = c_ex_profile_add_listener(record_listener, second);
    void *id3 = c_ex_profile_add_listener(record_listener, third);
    ASSERT_EQ(EX_PROFILE_ACTIVATION_LISTENERS->id, id1);
    EXPECT_EQ(EX_PROFILE_ACTIVATION_LISTENERS->next->id, id2);
    EXPECT_EQ(EX_PROFILE_ACTIVATION_LISTENERS->next->next->id, id3);
    EXPECT_EQ(id1, static_cast<void *>(EX_PROFILE_ACTIVATION_LISTENERS)) << "the id is the node's address";

    // A second removal of the same id and a removal of EX_PROFILE_LISTENER_ID_INVALID both return
    // -1. Removing id1 must move the head on to the next node.
    EXPECT_EQ(c_ex_profile_remove_listener(id2), 0);
    EXPECT_EQ(c_ex_profile_remove_listener(id2), -1);
    EXPECT_EQ(c_ex_profile_remove_listener(EX_PROFILE_LISTENER_ID_INVALID), -1);
    EXPECT_EQ(c_ex_profile_remove_listener(id1), 0); // the head moves on
    ASSERT_NE(EX_PROFILE_ACTIVATION_LISTENERS, nullptr);
    EXPECT_EQ(EX_PROFILE_ACTIVATION_LISTENERS->id, id3);

    exchange_profile_t b = named_profile("B");
    c_ex_profile_activate(&b);
    // Only third is left to call. The default profile records no deactivate line.
    EXPECT_EQ(journal, (std::vector<std::string>{"third DEFAULT->B active=DEFAULT cache=null",
                                                 "activate B active=DEFAULT cache=null"}));
    EXPECT_EQ(c_ex_profile_remove_listener(id3), 0);
    EXPECT_EQ(EX_PROFILE_ACTIVATION_LISTENERS, nullptr);
    EX_PROFILE = &EX_PROFILE_DEFAULT;
}

namespace {

// Three listeners "a", "b", "c"; while the listener `remover` runs it removes
// the node of `removed` (twice: the second removal finds nothing).
struct RemovalCase {
    const char *name;
    // remover and removed are indexes 0 to 2 into the three listeners a, b, c.
    int remover;
    int removed;
    std::vector<std::string> called;    // listeners called by the activation, in order
    std::vector<std::string> remaining; // listeners in the list afterwards, in order
};

// GoogleTest prints a case by its name (in test lists and failures), not
// as the bytes of the struct, which hold pointers.
void PrintTo(const RemovalCase &c, std::ostream *os) { *os << c.name; }

struct RemovingListener {
    std::string name;
    // id is what c_ex_profile_add_listener returned; remove_on_call is the listener to remove, or
    // null to remove nothing.
    void *id = nullptr;
    RemovingListener *remove_on_call = nullptr;
};

// The target is removed twice and both results are recorded, so every case expects "0 -1": the
// first removal succeeds and the second finds nothing.
void removing_listener(exchange_profile_t *, exchange_profile_t *, void *user_data)
{
    auto *self = static_cast<RemovingListener *>(user_data);
    journal.push_back(self->name);
    if (self->remove_on_call == nullptr) return;
    const int first = c_ex_profile_remove_listener(self->remove_on_call->id);
    const int second = c_ex_profile_remove_listener(self->remove_on_call->id);
    journal.push_back("removed " + self->remove_on_call->name + " " + std::to_string(first) + " " +
                      std::to_string(second));
}

std::vector<std::string> listed_names()
{
    std::vector<std::string> names;
    for (ex_profile_listener_t *node = EX_PROFILE_ACTIVATION_LISTENERS; node != nullptr; node = node->next) {
        // The cast holds only while every node in the list was added by this test with a
        // RemovingListener as user_data.
        names.push_back(static_cast<RemovingListener *>(node->user_data)->name);
    }
    return names;
}

class ListenerRemovalTest : public ActivationTest, public ::testing::WithParamInterface<RemovalCase> {};

} // namespace

// A callback may remove any node, its own included, while the list is walked:
// the walk goes on in list order, a removed node that was not reached yet is
// never called, and every removed node is freed once the activation is over
// (AddressSanitizer checks that none is read after that).
TEST_P(ListenerRemovalTest, ACallbackMayRemoveAnyNodeDuringTheWalk)
{
    const RemovalCase &c = GetParam();
    RemovingListener listeners[3] = {{"a"}, {"b"}, {"c"}};
    // Adding a, b, c in turn gives list order a, b, c.
    for (RemovingListener &l : listeners) l.id = c_ex_profile_add_listener(removing_listener, &l);
    listeners[c.remover].remove_on_call = &listeners[c.removed];
    exchange_profile_t b = named_profile("B");

    c_ex_profile_activate(&b);

    std::vector<std::string> expected = c.called;
    expected.push_back("activate B active=DEFAULT cache=null");
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(EX_PROFILE, &b);
    EXPECT_EQ(listed_names(), c.remaining);
    // The removed node's id must no longer be found after the activation.
    EXPECT_EQ(c_ex_profile_remove_listener(listeners[c.removed].id), -1);

    // The list that is left works as usual.
    journal.clear();
    // Clearing the removal makes the second activation just call the remaining listeners in order,
    // after B's deactivate hook.
    listeners[c.remover].remove_on_call = nullptr;
    c_ex_profile_activate(&EX_PROFILE_DEFAULT);
    expected = {"deactivate B cache=null"};
    expected.insert(expected.end(), c.remaining.begin(), c.remaining.end());
    EXPECT_EQ(journal, expected);
}

// In the_next_node, a removes b before the walk reaches it, so b is never called: a, "removed b 0
// -1", c. In an_earlier_node, c removes a after a has already run.
INSTANTIATE_TEST_SUITE_P(
    Removals, ListenerRemovalTest,
    ::testing::Values(RemovalCase{"itself", 1, 1, {"a", "b", "removed b 0 -1", "c"}, {"a", "c"}},
                      RemovalCase{"itself_at_the_head", 0, 0, {"a", "removed a 0 -1", "b", "c"}, {"b", "c"}},
                      RemovalCase{"itself_at_the_tail", 2, 2, {"a", "b", "c", "removed c 0 -1"}, {"a", "b"}},
                      RemovalCase{"the_next_node", 0, 1, {"a", "removed b 0 -1", "c"}, {"a", "c"}},
                      RemovalCase{"an_earlier_node", 2, 0, {"a", "b", "c", "removed a 0 -1"}, {"b", "c"}}),
    [](const ::testing::TestParamInfo<RemovalCase> &test_info) { return std::string(test_info.param.name); });

namespace {

// The target that activating_listener tries to activate once; the listener consumes it.
exchange_profile_t *nested_target = nullptr;

void activating_listener(exchange_profile_t *old_profile, exchange_profile_t *new_profile, void *)
{
    journal.push_back("listener " + name_of(old_profile) + "->" + name_of(new_profile) +
                      " in_progress=" + std::to_string(c_ex_profile_activation_in_progress()));
    // Once only: were the nested call run, it would call this listener again.
    exchange_profile_t *target = std::exchange(nested_target, nullptr);
    // This call happens while the outer activation is still running, which is the case the test
    // expects to be ignored.
    if (target != nullptr) c_ex_profile_activate(target);
}

} // namespace

// An activation started from a listener is ignored: the outgoing profile is
// deactivated once, the nested target's hooks never run, and the outer
// activation ends with its own profile active.
TEST_F(ActivationTest, AnActivationFromAListenerIsIgnored)
{
    exchange_profile_t a = named_profile("A");
    exchange_profile_t b = named_profile("B");
    exchange_profile_t c = named_profile("C");
    EX_PROFILE = &a;
    // The nested target is in turn another profile, the outgoing profile and the default profile;
    // each must be ignored in the same way.
    for (exchange_profile_t *target : {&c, &a, &EX_PROFILE_DEFAULT}) {
        SCOPED_TRACE(name_of(target));
        journal.clear();
        EX_PROFILE = &a;
        nested_target = target;
        // A new listener is added on each pass and removed at the end, so only one is ever in the
        // list.
        void *id = c_ex_profile_add_listener(activating_listener, nullptr);

        EXPECT_EQ(c_ex_profile_activation_in_progress(), 0);
        c_ex_profile_activate(&b);

        // No cache was installed, so A's hook already sees null. There is one deactivate, the
        // listener sees in_progress 1, and no hook of the nested target appears.
        EXPECT_EQ(journal, (std::vector<std::string>{"deactivate A cache=null", "listener A->B in_progress=1",
                                                     "activate B active=A cache=null"}));
        EXPECT_EQ(EX_PROFILE, &b);
        EXPECT_EQ(c_ex_profile_activation_in_progress(), 0);
        EXPECT_EQ(c_ex_profile_remove_listener(id), 0);
    }
    EX_PROFILE = &EX_PROFILE_DEFAULT;
}
