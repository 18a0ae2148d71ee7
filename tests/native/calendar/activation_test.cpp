#include <cstdio>
#include <string>
#include <vector>

#include "calendar/profile_activation.h"
#include "profile_fixture.h"

using calendar_test::ProfileTest;

namespace {

// Records every hook and listener call with what it saw.
std::vector<std::string> journal;

std::string name_of(const exchange_profile_t *p)
{
    return p == nullptr ? "null" : p->profile_id;
}

void record_activate(exchange_profile_t *p)
{
    journal.push_back("activate " + name_of(p) + " active=" + name_of(EX_PROFILE) +
                      " cache=" + (EX_TRADE_CALENDAR_CACHE ? "set" : "null"));
}

void record_deactivate(exchange_profile_t *p)
{
    journal.push_back("deactivate " + name_of(p) + " cache=" + (EX_TRADE_CALENDAR_CACHE ? "set" : "null"));
}

void record_listener(exchange_profile_t *old_profile, exchange_profile_t *new_profile, void *user_data)
{
    journal.push_back(std::string(static_cast<const char *>(user_data)) + " " + name_of(old_profile) + "->" +
                      name_of(new_profile) + " active=" + name_of(EX_PROFILE) +
                      " cache=" + (EX_TRADE_CALENDAR_CACHE ? "set" : "null"));
}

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
    c_ex_profile_add_listener(nullptr, nullptr); // a node without callback is skipped
    c_ex_profile_add_listener(record_listener, second);

    c_ex_profile_activate(&b);

    const std::vector<std::string> expected = {
        "deactivate A cache=set",
        "first A->B active=A cache=null",
        "second A->B active=A cache=null",
        "activate B active=A cache=null",
    };
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(EX_PROFILE, &b);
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
    void *id1 = c_ex_profile_add_listener(record_listener, first);
    void *id2 = c_ex_profile_add_listener(record_listener, second);
    void *id3 = c_ex_profile_add_listener(record_listener, third);
    ASSERT_EQ(EX_PROFILE_ACTIVATION_LISTENERS->id, id1);
    EXPECT_EQ(EX_PROFILE_ACTIVATION_LISTENERS->next->id, id2);
    EXPECT_EQ(EX_PROFILE_ACTIVATION_LISTENERS->next->next->id, id3);
    EXPECT_EQ(id1, static_cast<void *>(EX_PROFILE_ACTIVATION_LISTENERS)) << "the id is the node's address";

    EXPECT_EQ(c_ex_profile_remove_listener(id2), 0);
    EXPECT_EQ(c_ex_profile_remove_listener(id2), -1);
    EXPECT_EQ(c_ex_profile_remove_listener(EX_PROFILE_LISTENER_ID_INVALID), -1);
    EXPECT_EQ(c_ex_profile_remove_listener(id1), 0); // the head moves on
    ASSERT_NE(EX_PROFILE_ACTIVATION_LISTENERS, nullptr);
    EXPECT_EQ(EX_PROFILE_ACTIVATION_LISTENERS->id, id3);

    exchange_profile_t b = named_profile("B");
    c_ex_profile_activate(&b);
    EXPECT_EQ(journal, (std::vector<std::string>{"third DEFAULT->B active=DEFAULT cache=null",
                                                 "activate B active=DEFAULT cache=null"}));
    EXPECT_EQ(c_ex_profile_remove_listener(id3), 0);
    EXPECT_EQ(EX_PROFILE_ACTIVATION_LISTENERS, nullptr);
    EX_PROFILE = &EX_PROFILE_DEFAULT;
}
