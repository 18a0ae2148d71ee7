// Making topic records: from a topic text, or from a template with some of
// its placeholders filled. Each record is one allocator-protocol buffer that
// holds the record, its parts and every text (each NUL-terminated), so one
// c_ap_free releases it all.
//
// Topic text syntax: parts separated by '.', each one of
//   text          an exact part (no '{' or '}' in it)
//   {name}        a placeholder: any one exact part; `name` is the part's text
//   (a|b|c)       a range: one of the alternatives
//   /regex/       a pattern, searched in the exact part; it ends at the first
//                 '/' that is followed by '.' or by the end of the text
// The empty text is a topic without parts.
#pragma once

#include <stddef.h>

#include "alloc/allocator_protocol.h"
#include "topics/topic_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EVT_TOPIC_OK 0
#define EVT_TOPIC_ERR_SYNTAX (-1)
#define EVT_TOPIC_ERR_NO_MEMORY (-7)

// Parses `length` bytes of `text` into a new record requested through
// `protocol` (null: plain calloc). On a syntax error `*error_at` (when given)
// is the byte offset where the text stops making sense.
int c_evt_topic_parse(const char *text, size_t length, allocator_protocol *protocol, evt_topic **out,
                      size_t *error_at);

// One placeholder value for c_evt_topic_fill.
typedef struct evt_topic_value {
    const char *name;
    size_t name_len;
    const char *text;
    size_t text_len;
} evt_topic_value;

// A new record like `template_topic` whose placeholder parts named in
// `values` become exact parts holding the value text whole (a value may
// contain '.'); the key is the template's text with those placeholders
// replaced. Names that are not placeholders of the template are ignored.
int c_evt_topic_fill(const evt_topic *template_topic, const evt_topic_value *values, size_t n_values,
                     allocator_protocol *protocol, evt_topic **out);

// Releases a record made here; null does nothing.
void c_evt_topic_free(evt_topic *topic);

#ifdef __cplusplus
}
#endif
