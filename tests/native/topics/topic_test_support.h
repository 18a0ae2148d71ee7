// Helpers shared by the topic tests: owned records and step lists, reading
// parts back as strings, and a pattern test over std::regex that records
// exactly what it was asked.
#pragma once

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "topics/topic_build.h"
#include "topics/topic_match.h"

namespace topics_test {

struct TopicDeleter {
    void operator()(evt_topic *topic) const { c_evt_topic_free(topic); }
};
using TopicPtr = std::unique_ptr<evt_topic, TopicDeleter>;

struct StepsDeleter {
    void operator()(evt_topic_match *steps) const { c_match_results_free(steps); }
};
using StepsPtr = std::unique_ptr<evt_topic_match, StepsDeleter>;

inline TopicPtr parse(const std::string &text, allocator_protocol *protocol = nullptr) {
    evt_topic *topic = nullptr;
    int rc = c_evt_topic_parse(text.data(), text.size(), protocol, &topic, nullptr);
    EXPECT_EQ(rc, EVT_TOPIC_OK) << text;
    return TopicPtr(topic);
}

inline std::string text_of(const evt_topic_part *part) { return std::string(part->text, part->length); }

// Each part as "kind:text" ("2:a|b" for a range).
inline std::vector<std::string> describe(const evt_topic *topic) {
    std::vector<std::string> out;
    for (const evt_topic_part *part = topic->first_part; part != nullptr; part = part->next) {
        std::string text;
        if (part->kind == EVT_PART_RANGE) {
            for (size_t i = 0; i < part->count; ++i) {
                if (i != 0) text += '|';
                text.append(part->texts[i], part->lengths[i]);
            }
        } else {
            text = text_of(part);
        }
        out.push_back(std::to_string(part->kind) + ":" + text);
    }
    return out;
}

inline std::vector<const evt_topic_match *> nodes(const evt_topic_match *steps) {
    std::vector<const evt_topic_match *> out;
    for (; steps != nullptr; steps = steps->next) out.push_back(steps);
    return out;
}

// A pattern test with std::regex (ECMAScript); a bad expression never matches.
struct RegexSearch {
    std::vector<std::pair<std::string, std::string>> asked; // (expression, text)

    static int test(const char *expression, const char *text, size_t length, void *user) {
        auto *self = static_cast<RegexSearch *>(user);
        std::string subject(text, length);
        self->asked.emplace_back(expression, subject);
        try {
            return std::regex_search(subject, std::regex(expression)) ? 1 : 0;
        } catch (const std::regex_error &) {
            return 0;
        }
    }
};

} // namespace topics_test
