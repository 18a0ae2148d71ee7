// The matcher: its step lists, the pattern test's arguments, where nodes come
// from, and the whole-topic predicate.
#include "alloc/makers/allocator_makers.h"
#include "topic_test_support.h"

using namespace topics_test;

namespace {

// The pattern callback is passed only when a RegexSearch is given, so without one pattern steps
// never match, as checked further down; the caller owns the returned list.
StepsPtr match(const evt_topic *a, const evt_topic *b, RegexSearch *search = nullptr) {
    return StepsPtr(c_match_topics_core(a, b, search ? RegexSearch::test : nullptr, search));
}

TEST(TopicMatch, TheSameKeyGivesOneMatchedNodeCarryingTheWholeKey) {
    TopicPtr templ = parse("realtime.{ticker}.{dtype}");
    TopicPtr twin = parse("realtime.{ticker}.{dtype}");
    // Matching the template against itself and against a separately parsed equal key both give one
    // node carrying the whole key, not one node per part.
    for (const evt_topic *other : {templ.get(), twin.get()}) {
        StepsPtr steps = match(templ.get(), other);
        auto list = nodes(steps.get());
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->matched, 1);
        EXPECT_EQ(list[0]->part_a, templ->first_part);
        EXPECT_EQ(list[0]->part_b, other->first_part);
        EXPECT_EQ(list[0]->text, templ->key);
        EXPECT_EQ(list[0]->length, templ->key_len);
    }
}

// Expected result of matching templ against topic, for the step-list test.
struct StepCase {
    const char *name;
    const char *templ;
    const char *topic;
    // Per node: 'M' matched, 'U' unmatched; 'a'/'b' mark a null part_a/part_b.
    std::vector<std::string> nodes;
    std::vector<std::string> texts; // text of each matched node ("-" for null)
};

// GoogleTest prints a case by its name (in test lists and failures), not
// as the bytes of the struct, which hold pointers.
void PrintTo(const StepCase &c, std::ostream *os) { *os << c.name; }

class TopicMatchSteps : public ::testing::TestWithParam<StepCase> {};

// Marks are built per node as in StepCase; for example, "eod.x" against "eod.x.y" gives M, M and
// then Ua, because the template runs out of parts at the third step and the list ends there.
TEST_P(TopicMatchSteps, WalksPartByPartAndStopsAtTheFirstUnmatchedStep) {
    const StepCase &c = GetParam();
    TopicPtr templ = parse(c.templ);
    TopicPtr topic = parse(c.topic);
    RegexSearch search;
    StepsPtr steps = match(templ.get(), topic.get(), &search);
    std::vector<std::string> got, texts;
    for (const evt_topic_match *node : nodes(steps.get())) {
        std::string mark = node->matched ? "M" : "U";
        if (node->part_a == nullptr) mark += "a";
        if (node->part_b == nullptr) mark += "b";
        got.push_back(mark);
        // Unmatched nodes and matched pattern nodes carry no text and are recorded as "-", as in
        // PatternAnchored.
        texts.push_back(node->text ? std::string(node->text, node->length) : "-");
    }
    EXPECT_EQ(got, c.nodes);
    EXPECT_EQ(texts, c.texts);
}

// A range alternative must equal the whole part ("Trade" fails), placeholder against placeholder
// fails, a bad regex is turned into no match by RegexSearch, and an exact template part against a
// placeholder matches with the template's text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopicMatchSteps,
    ::testing::Values(
        StepCase{"ExactFirstPartsEqual", "eod.x", "eod.x.y", {"M", "M", "Ua"}, {"eod", "x", "-"}},
        StepCase{"ExactDifferentLength", "eod", "eod_done", {"U"}, {"-"}},
        StepCase{"ExactDifferentBytes", "abc.x", "abd.x", {"U"}, {"-"}},
        StepCase{"TemplateLonger", "eod.{any}", "eod", {"M", "Ub"}, {"eod", "-"}},
        StepCase{"AnyTakesTheExactPart", "realtime.{ticker}.{dtype}", "realtime.600000.TickData",
                 {"M", "M", "M"}, {"realtime", "600000", "TickData"}},
        StepCase{"TwoPlaceholders", "{a}.x", "{b}.x", {"U"}, {"-"}},
        StepCase{"ExactTemplateAgainstPlaceholder", "md.x", "md.{p}", {"M", "M"}, {"md", "x"}},
        StepCase{"RangeSecondAlternative", "(TickData|TradeData)", "TradeData", {"M"}, {"TradeData"}},
        StepCase{"RangePrefixIsNoMatch", "(TickData|TradeData)", "Trade", {"U"}, {"-"}},
        StepCase{"PatternAnchored", "/^60/.x", "600000.x", {"M", "M"}, {"-", "x"}},
        StepCase{"PatternFindsNothing", "/^00/", "600000", {"U"}, {"-"}},
        StepCase{"PatternDoesNotCompile", "/(/", "600000", {"U"}, {"-"}}),
    [](const auto &test_info) { return std::string(test_info.param.name); });

// Two parsed empty texts have no parts, and matching them gives no list at all, as does a null
// side; the whole-topic predicate then answers 0.
TEST(TopicMatch, TopicsWithoutPartsAndDifferentKeysGiveNoList) {
    evt_topic *empty_a = nullptr;
    evt_topic *empty_b = nullptr;
    ASSERT_EQ(c_evt_topic_parse("", 0, nullptr, &empty_a, nullptr), EVT_TOPIC_OK);
    ASSERT_EQ(c_evt_topic_parse("", 0, nullptr, &empty_b, nullptr), EVT_TOPIC_OK);
    TopicPtr a(empty_a), b(empty_b);
    EXPECT_EQ(match(a.get(), b.get()), nullptr);
    EXPECT_EQ(match(nullptr, b.get()), nullptr);
    EXPECT_EQ(match(a.get(), nullptr), nullptr);
    EXPECT_EQ(c_topic_matches(a.get(), b.get(), nullptr, nullptr), 0);
}

// The callback must get the pattern text without its slashes ("H$") and the topic part "SH", and
// it must be asked exactly once.
TEST(TopicMatch, ThePatternTestSeesExactlyTextAndLength) {
    TopicPtr templ = parse("md./H$/");
    TopicPtr topic = parse("md.SH");
    RegexSearch search;
    StepsPtr steps = match(templ.get(), topic.get(), &search);
    ASSERT_EQ(search.asked.size(), 1u);
    EXPECT_EQ(search.asked[0].first, "H$");
    EXPECT_EQ(search.asked[0].second, "SH");
    EXPECT_EQ(nodes(steps.get()).back()->matched, 1);

    // A part whose length stops short of its NUL: the test must see only
    // the counted bytes ("S"), where a C-string reader would see "SH".
    const_cast<evt_topic_part *>(topic->first_part->next)->length = 1;
    // The record is cleared so that only the second match's question is counted.
    search.asked.clear();
    StepsPtr short_steps = match(templ.get(), topic.get(), &search);
    ASSERT_EQ(search.asked.size(), 1u);
    // With the length cut to 1 the subject is "S", and "H$" finds nothing there, so the last step
    // fails.
    EXPECT_EQ(search.asked[0].second, "S");
    EXPECT_EQ(nodes(short_steps.get()).back()->matched, 0);

    // Without a pattern test a pattern step never matches.
    StepsPtr untested = match(templ.get(), parse("md.SH").get());
    EXPECT_EQ(nodes(untested.get()).back()->matched, 0);
}

// The template uses a locked heap-backed protocol and the topic uses plain calloc, yet every
// node's header names that heap: nodes are allocated through the template's protocol.
TEST(TopicMatch, NodesComeFromTheTemplatesProtocol) {
    heap_allocator *heap = c_heap_allocator_new(1 << 16, 4096, 1 << 20);
    allocator_protocol *root = c_ap_root_heap(heap, 1);
    {
        TopicPtr templ = parse("realtime.{ticker}", root);
        TopicPtr topic = parse("realtime.600000"); // plain calloc
        StepsPtr steps = match(templ.get(), topic.get());
        for (const evt_topic_match *node : nodes(steps.get())) {
            allocator_protocol *header = c_ap_protocol_from_ptr(const_cast<evt_topic_match *>(node));
            EXPECT_EQ(header->heap, heap);
            EXPECT_EQ(header->with_lock, 1);
        }
    }
    // The root buffer is freed before its heap is deleted.
    c_ap_free(c_ap_root_buffer(root));
    c_heap_allocator_delete(heap);
}

struct WholeCase {
    const char *name;
    const char *templ;
    const char *topic;
    bool matches;
};

void PrintTo(const WholeCase &c, std::ostream *os) { *os << c.name; }

class TopicMatchesWhole : public ::testing::TestWithParam<WholeCase> {};

// The predicate must agree with the last node of the step list; a null list counts as no match.
TEST_P(TopicMatchesWhole, AgreesWithTheLastStepOfTheStepList) {
    TopicPtr templ = parse(GetParam().templ);
    TopicPtr topic = parse(GetParam().topic);
    RegexSearch search;
    EXPECT_EQ(c_topic_matches(templ.get(), topic.get(), RegexSearch::test, &search) != 0, GetParam().matches);
    StepsPtr steps = match(templ.get(), topic.get(), &search);
    bool last_matched = steps != nullptr && nodes(steps.get()).back()->matched;
    EXPECT_EQ(last_matched, GetParam().matches);
}

// TopicShorter ends on an unmatched node because the template still has parts; TopicLonger does so
// because the topic does, and "z$" fails on "za".
INSTANTIATE_TEST_SUITE_P(
    Cases, TopicMatchesWhole,
    ::testing::Values(WholeCase{"PlaceholdersTakeEveryPart", "realtime.{t}.{d}", "realtime.600000.TickData", true},
                      WholeCase{"TopicShorter", "realtime.{t}.{d}", "realtime.600000", false},
                      WholeCase{"TopicLonger", "realtime.{t}", "realtime.600000.TickData", false},
                      WholeCase{"SameTemplate", "realtime.{t}.{d}", "realtime.{t}.{d}", true},
                      WholeCase{"RangeAndPatternMatch", "a.(x|y)./z$/", "a.y.zz", true},
                      WholeCase{"PatternFails", "a.(x|y)./z$/", "a.y.za", false},
                      WholeCase{"ExactEqual", "eod", "eod", true},
                      WholeCase{"ExactDifferent", "eod", "bod", false}),
    [](const auto &test_info) { return std::string(test_info.param.name); });

} // namespace
