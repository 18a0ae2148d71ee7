// The C records behind bus topics, as the event-bus package makes them and
// the matcher, the topic set and the simulator read them. A `Topic` object
// holds its `evt_topic` as its first data field; the record is an
// allocator-protocol buffer. The layouts are shared with other modules and
// never move.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define EVT_TOPIC_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define EVT_TOPIC_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

// Part kinds.
#define EVT_PART_EXACT 0   // literal text
#define EVT_PART_ANY 1     // a placeholder: any single exact part; `text` is its name
#define EVT_PART_RANGE 2   // one of `count` alternatives
#define EVT_PART_PATTERN 3 // a regular expression searched in the exact part

typedef struct evt_topic_part evt_topic_part;
typedef struct evt_topic evt_topic;
typedef struct evt_topic_match evt_topic_match;

struct evt_topic_part {
    int32_t kind;
    evt_topic_part *next; // null after the last part
    union {
        char *text;   // kinds 0, 1, 3: NUL-terminated at `length`
        char **texts; // kind 2: `count` alternatives, each NUL-terminated
    };
    union {
        size_t length;   // kinds 0, 1, 3: bytes of `text`
        size_t *lengths; // kind 2: `count` lengths
    };
    size_t count; // kind 2: number of alternatives
};

struct evt_topic {
    evt_topic_part *first_part; // null for a topic without parts
    uint64_t n_parts;           // the bus package's own words
    uint64_t serial;            // unique among the records the bus makes (0: none given)
    char *key;                  // the topic text, NUL-terminated
    size_t key_len;
    int32_t exact;              // non-zero when every part is exact
};

// One step of a match; an allocator-protocol buffer requested through the
// template record's header.
struct evt_topic_match {
    int32_t matched;
    const evt_topic_part *part_a; // the template's part (null when it ended first)
    const evt_topic_part *part_b; // the topic's part (null when it ended first)
    const char *text;             // the matched exact text; null for pattern and unmatched steps
    size_t length;
    evt_topic_match *next;
};

EVT_TOPIC_STATIC_ASSERT(sizeof(evt_topic_part) == 40, "evt_topic_part is five words");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic_part, kind) == 0, "evt_topic_part.kind");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic_part, next) == 8, "evt_topic_part.next");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic_part, text) == 16, "evt_topic_part.text");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic_part, length) == 24, "evt_topic_part.length");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic_part, count) == 32, "evt_topic_part.count");

EVT_TOPIC_STATIC_ASSERT(sizeof(evt_topic) == 48, "evt_topic is six words");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic, first_part) == 0, "evt_topic.first_part");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic, key) == 24, "evt_topic.key");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic, key_len) == 32, "evt_topic.key_len");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic, exact) == 40, "evt_topic.exact");

EVT_TOPIC_STATIC_ASSERT(sizeof(evt_topic_match) == 48, "evt_topic_match is six words");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic_match, matched) == 0, "evt_topic_match.matched");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic_match, part_a) == 8, "evt_topic_match.part_a");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic_match, part_b) == 16, "evt_topic_match.part_b");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic_match, text) == 24, "evt_topic_match.text");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic_match, length) == 32, "evt_topic_match.length");
EVT_TOPIC_STATIC_ASSERT(offsetof(evt_topic_match, next) == 40, "evt_topic_match.next");

#ifdef __cplusplus
}
#endif

#undef EVT_TOPIC_STATIC_ASSERT
