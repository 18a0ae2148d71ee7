// Matching a template topic against a topic, part by part.
//
// The pattern test of pattern parts needs a regular-expression engine; the
// core takes it as a callback so that it stays free of any interpreter:
// `pattern_test(expression, text, length, user)` returns non-zero when the
// expression is found in exactly the `length` bytes of `text`. A null
// callback makes every pattern step unmatched.
#pragma once

#include <stddef.h>

#include "topics/topic_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*evt_pattern_test)(const char *expression, const char *text, size_t length, void *user);

// The step list of matching `template_topic` against `topic` (see
// evt_topic_match): one matched node for two records of the same key;
// otherwise one node per step up to and including the first unmatched one.
// Null for a null argument, an allocation failure, or two topics without
// parts. Nodes are requested through the template record's own protocol
// header, each before its step is tested; the caller releases the list with
// c_match_results_free.
evt_topic_match *c_match_topics_core(const evt_topic *template_topic, const evt_topic *topic,
                                     evt_pattern_test pattern_test, void *user);

// Releases every node of a step list (null does nothing).
void c_match_results_free(evt_topic_match *steps);

// Non-zero when `topic` matches the whole of `template_topic` (the same key,
// or every step matched and both part lists ended together). Allocates
// nothing.
int c_topic_matches(const evt_topic *template_topic, const evt_topic *topic, evt_pattern_test pattern_test,
                    void *user);

#ifdef __cplusplus
}
#endif
