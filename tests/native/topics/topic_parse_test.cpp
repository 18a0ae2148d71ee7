// Topic texts into records: part kinds and texts, the exact flag, syntax
// errors, and the one-buffer layout with NUL-terminated part texts.
#include <cstring>

#include "alloc/allocator_protocol.h"
#include "topic_test_support.h"

using namespace topics_test;

namespace {

// Parts are in describe's "kind:text" form; the cases use 0 exact, 1 placeholder, 2 range and 3
// pattern.
struct ParseCase {
    const char *name;
    const char *text;
    std::vector<std::string> parts;
    bool exact;
};

// GoogleTest prints a case by its name (in test lists and failures), not
// as the bytes of the struct, which hold pointers.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class TopicParse : public ::testing::TestWithParam<ParseCase> {};

// Besides the parts, the key must be a NUL-terminated copy of the whole text, and n_parts must
// count the parts.
TEST_P(TopicParse, SplitsIntoPartsOfTheRightKind) {
    const ParseCase &c = GetParam();
    TopicPtr topic = parse(c.text);
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(describe(topic.get()), c.parts);
    EXPECT_EQ(topic->exact != 0, c.exact);
    EXPECT_EQ(std::string(topic->key, topic->key_len), c.text);
    EXPECT_EQ(topic->key[topic->key_len], '\0');
    EXPECT_EQ(topic->n_parts, c.parts.size());
}

// Dots inside /.../ do not split, and "/a/b/" is one pattern "a/b"; empty parts are exact;
// brackets or slashes that do not open a part are plain text; and the empty text parses to no
// parts but counts as exact.
INSTANTIATE_TEST_SUITE_P(
    Texts, TopicParse,
    ::testing::Values(
        ParseCase{"OneExactPart", "on_order", {"0:on_order"}, true},
        ParseCase{"Placeholders", "realtime.{ticker}.{dtype}", {"0:realtime", "1:ticker", "1:dtype"}, false},
        ParseCase{"ExactParts", "realtime.600000.SH.TickData", {"0:realtime", "0:600000", "0:SH", "0:TickData"}, true},
        ParseCase{"Range", "md.(TickData|TradeData).x", {"0:md", "2:TickData|TradeData", "0:x"}, false},
        ParseCase{"RangeWithAnEmptyAlternative", "md.(a||b)", {"0:md", "2:a||b"}, false},
        ParseCase{"PatternWithDots", "md./^60.*\\.SH$/.end", {"0:md", "3:^60.*\\.SH$", "0:end"}, false},
        ParseCase{"PatternWithASlash", "md./a/b/", {"0:md", "3:a/b"}, false},
        ParseCase{"EmptyParts", "a..b.", {"0:a", "0:", "0:b", "0:"}, true},
        ParseCase{"BracketsAndSlashesInsideExactParts", "x(y).a/b", {"0:x(y)", "0:a/b"}, true},
        ParseCase{"EmptyText", "", {}, true}),
    [](const auto &test_info) { return std::string(test_info.param.name); });

// error_at is the byte offset the parser reports for the failure.
struct ErrorCase {
    const char *name;
    const char *text;
    size_t error_at;
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class TopicParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TopicParseErrors, MalformedTextsAreRefusedWithTheirPosition) {
    // Both outputs are seeded with values the parser would not produce, so the test proves that
    // each one is written on failure.
    evt_topic *topic = reinterpret_cast<evt_topic *>(0x1);
    size_t error_at = 999;
    const std::string text = GetParam().text;
    EXPECT_EQ(c_evt_topic_parse(text.data(), text.size(), nullptr, &topic, &error_at), EVT_TOPIC_ERR_SYNTAX);
    EXPECT_EQ(topic, nullptr);
    EXPECT_EQ(error_at, GetParam().error_at);
}

// Offsets traced: "a.{ticker" gives 9, its length, so the end of input; "a.{}" gives 3, the
// closing brace; "a.{b.c}" gives 4, the dot; "a.{b}c" gives 5, the "c"; "a.x{y}" gives 3, the
// opening brace; "(a.b)" gives 2, the dot; "(a|b" and "/a/b" give 4, the end.
INSTANTIATE_TEST_SUITE_P(Texts, TopicParseErrors,
                         ::testing::Values(ErrorCase{"UnclosedPlaceholder", "a.{ticker", 9},
                                           ErrorCase{"EmptyPlaceholder", "a.{}", 3},
                                           ErrorCase{"DotInsideAPlaceholder", "a.{b.c}", 4},
                                           ErrorCase{"TextAfterAPlaceholder", "a.{b}c", 5},
                                           ErrorCase{"StrayClosingBrace", "a.b}", 3},
                                           ErrorCase{"TextBeforeAPlaceholder", "a.x{y}", 3},
                                           ErrorCase{"DotInsideARange", "(a.b)", 2},
                                           ErrorCase{"UnclosedRange", "(a|b", 4},
                                           ErrorCase{"UnclosedPattern", "/a/b", 4}),
                         [](const auto &test_info) { return std::string(test_info.param.name); });

TEST(TopicParseLayout, EmbeddedNulsAreRefused) {
    evt_topic *topic = nullptr;
    size_t error_at = 0;
    EXPECT_EQ(c_evt_topic_parse("a\0b", 3, nullptr, &topic, &error_at), EVT_TOPIC_ERR_SYNTAX);
    // The NUL sits at index 1, and that is the offset reported.
    EXPECT_EQ(error_at, 1u);
}

TEST(TopicParseLayout, ARecordIsOneProtocolBufferWithItsOwnNulTerminatedPartTexts) {
    TopicPtr topic = parse("realtime.600000.{dtype}");
    // The protocol header's size bounds the single buffer, so each part and its text must lie
    // inside [begin, end).
    allocator_protocol *header = c_ap_protocol_from_ptr(topic.get());
    ASSERT_NE(header, nullptr);
    auto *begin = reinterpret_cast<const char *>(topic.get());
    auto *end = begin + header->size;
    for (const evt_topic_part *part = topic->first_part; part != nullptr; part = part->next) {
        EXPECT_GE(reinterpret_cast<const char *>(part), begin);
        EXPECT_LT(part->text + part->length, end);
        // The part's own copy: a C-string reader sees only the part.
        EXPECT_EQ(part->text[part->length], '\0');
        EXPECT_EQ(std::strlen(part->text), part->length);
    }
    // "realtime." is 9 bytes, so key + 9 is where "600000" starts in the key; the part's text must
    // be a separate copy.
    EXPECT_NE(topic->first_part->next->text, topic->key + 9); // not a pointer into the key
}

TEST(TopicParseLayout, RangeTablesAreWordAlignedAndHoldEachAlternative) {
    // "(ab|c|)" has three alternatives, the last one empty, and "(x)" is a range with a single
    // alternative.
    TopicPtr topic = parse("(ab|c|).(x)");
    const evt_topic_part *range = topic->first_part;
    ASSERT_EQ(range->kind, EVT_PART_RANGE);
    ASSERT_EQ(range->count, 3u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(range->texts) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(range->lengths) % 8, 0u);
    EXPECT_STREQ(range->texts[0], "ab");
    EXPECT_STREQ(range->texts[1], "c");
    EXPECT_STREQ(range->texts[2], "");
    EXPECT_EQ(range->lengths[0], 2u);
    EXPECT_EQ(range->lengths[2], 0u);
    EXPECT_EQ(range->next->count, 1u);
}

} // namespace
