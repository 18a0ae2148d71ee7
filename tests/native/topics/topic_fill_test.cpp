// Filling placeholders of a template into a new record.
#include <cstring>

#include "topic_test_support.h"

using namespace topics_test;

namespace {

// Both lengths come from strlen, so entries built here can never hold an embedded NUL; the NUL
// test below builds its entry by hand instead.
evt_topic_value value(const char *name, const char *text) {
    return evt_topic_value{name, std::strlen(name), text, std::strlen(text)};
}

// The vector is taken by value so that its data pointer stays valid for the whole fill call; the
// TopicPtr then owns the new record, and success is expected rather than asserted.
TopicPtr fill(const evt_topic *templ, std::vector<evt_topic_value> values) {
    evt_topic *out = nullptr;
    EXPECT_EQ(c_evt_topic_fill(templ, values.data(), values.size(), nullptr, &out), EVT_TOPIC_OK);
    return TopicPtr(out);
}

TEST(TopicFill, AFilledPlaceholderBecomesOneExactPartEvenWithDotsInTheValue) {
    TopicPtr templ = parse("realtime.{ticker}.{dtype}");
    // A value with a dot, "600000.SH", stays a single exact part (kind 0) instead of splitting at
    // the dot; dtype is still a placeholder, so the record is not exact.
    TopicPtr partly = fill(templ.get(), {value("ticker", "600000.SH")});
    EXPECT_EQ(std::string(partly->key), "realtime.600000.SH.{dtype}");
    EXPECT_EQ(describe(partly.get()), (std::vector<std::string>{"0:realtime", "0:600000.SH", "1:dtype"}));
    EXPECT_EQ(partly->exact, 0);

    // A partly filled record can be filled again, and a value whose name matches no placeholder
    // ("unused") is ignored rather than refused.
    TopicPtr whole = fill(partly.get(), {value("dtype", "TickData"), value("unused", "x")});
    EXPECT_EQ(std::string(whole->key), "realtime.600000.SH.TickData");
    EXPECT_EQ(whole->key_len, std::strlen("realtime.600000.SH.TickData"));
    EXPECT_EQ(describe(whole.get()), (std::vector<std::string>{"0:realtime", "0:600000.SH", "0:TickData"}));
    EXPECT_NE(whole->exact, 0);
}

TEST(TopicFill, OtherPartsAreCopiedAndRenderedBackIntoTheKey) {
    TopicPtr templ = parse("md.(a|b)./^x.y$/.{n}");
    // An empty value gives an empty exact part, which shows as a trailing dot in the key; the
    // range and pattern parts keep their kinds and texts.
    TopicPtr filled = fill(templ.get(), {value("n", "")});
    EXPECT_EQ(std::string(filled->key), "md.(a|b)./^x.y$/.");
    EXPECT_EQ(describe(filled.get()), (std::vector<std::string>{"0:md", "2:a|b", "3:^x.y$", "0:"}));
    TopicPtr none = fill(templ.get(), {});
    EXPECT_EQ(std::string(none->key), "md.(a|b)./^x.y$/.{n}");
}

TEST(TopicFill, ValuesWithANulAreRefused) {
    TopicPtr templ = parse("launch_order.{ticker}");
    evt_topic_value bad{"ticker", 6, "a\0b", 3};
    // A non-null dummy is put in out first, so the check below proves that a refused fill writes
    // nullptr.
    evt_topic *out = reinterpret_cast<evt_topic *>(0x1);
    EXPECT_EQ(c_evt_topic_fill(templ.get(), &bad, 1, nullptr, &out), EVT_TOPIC_ERR_SYNTAX);
    EXPECT_EQ(out, nullptr);
}

} // namespace
