// The part-by-part matcher. At each step one of the two parts must be exact
// (E); the other (O) decides how E is tested: an exact O compares bytes, an
// "any" O takes E whole, a range O compares E with each alternative and a
// pattern O searches E with its expression. Texts are compared as (text,
// length) everywhere, never as C strings.
#include <cstring>

#include "alloc/allocator_protocol.h"
#include "topics/topic_match.h"

namespace {

bool same_text(const char *a, size_t a_len, const char *b, size_t b_len) {
    if (a_len != b_len) return false;
    if (a_len == 0) return true;
    return a != nullptr && b != nullptr && std::memcmp(a, b, a_len) == 0;
}

bool same_key(const evt_topic *a, const evt_topic *b) {
    if (a == b) return true;
    return a->key != nullptr && b->key != nullptr && a->key_len != 0 &&
           same_text(a->key, a->key_len, b->key, b->key_len);
}

// The outcome of one step with both parts present.
struct Step {
    bool matched = false;
    const evt_topic_part *exact = nullptr; // E, when the step could be tested
};

Step test_step(const evt_topic_part *a, const evt_topic_part *b, evt_pattern_test pattern_test, void *user) {
    Step step;
    if (a->kind != EVT_PART_EXACT && b->kind != EVT_PART_EXACT) return step;
    const evt_topic_part *e = a->kind == EVT_PART_EXACT ? a : b;
    const evt_topic_part *o = e == a ? b : a;
    step.exact = e;
    switch (o->kind) {
    case EVT_PART_EXACT:
        step.matched = same_text(e->text, e->length, o->text, o->length);
        break;
    case EVT_PART_ANY:
        step.matched = true;
        break;
    case EVT_PART_RANGE:
        for (size_t i = 0; i < o->count && !step.matched; ++i) {
            step.matched = same_text(e->text, e->length, o->texts[i], o->lengths[i]);
        }
        break;
    case EVT_PART_PATTERN:
        step.matched = o->text != nullptr && e->text != nullptr && pattern_test != nullptr &&
                       pattern_test(o->text, e->text, e->length, user) != 0;
        break;
    default:
        break;
    }
    return step;
}

// Owns the nodes made so far, so every early return releases them.
class StepList {
public:
    explicit StepList(allocator_protocol *protocol) : protocol_(protocol) {}
    ~StepList() { c_match_results_free(head_); }
    StepList(const StepList &) = delete;
    StepList &operator=(const StepList &) = delete;

    evt_topic_match *append() {
        auto *node = static_cast<evt_topic_match *>(c_ap_request(sizeof(evt_topic_match), protocol_));
        if (node == nullptr) return nullptr;
        if (tail_ != nullptr) {
            tail_->next = node;
        } else {
            head_ = node;
        }
        tail_ = node;
        return node;
    }
    evt_topic_match *release() {
        evt_topic_match *head = head_;
        head_ = tail_ = nullptr;
        return head;
    }

private:
    allocator_protocol *protocol_;
    evt_topic_match *head_ = nullptr;
    evt_topic_match *tail_ = nullptr;
};

} // namespace

extern "C" {

evt_topic_match *c_match_topics_core(const evt_topic *template_topic, const evt_topic *topic,
                                     evt_pattern_test pattern_test, void *user) {
    if (template_topic == nullptr || topic == nullptr) return nullptr;
    StepList steps(c_ap_protocol_from_ptr(const_cast<evt_topic *>(template_topic)));

    if (same_key(template_topic, topic)) {
        evt_topic_match *node = steps.append();
        if (node == nullptr) return nullptr;
        node->matched = 1;
        node->part_a = template_topic->first_part;
        node->part_b = topic->first_part;
        node->text = template_topic->key;
        node->length = template_topic->key_len;
        return steps.release();
    }

    const evt_topic_part *a = template_topic->first_part;
    const evt_topic_part *b = topic->first_part;
    while (a != nullptr || b != nullptr) {
        evt_topic_match *node = steps.append();
        if (node == nullptr) return nullptr; // the list made so far goes with `steps`
        node->part_a = a;
        node->part_b = b;
        if (a == nullptr || b == nullptr) break;
        Step step = test_step(a, b, pattern_test, user);
        if (!step.matched) break;
        node->matched = 1;
        if (a->kind != EVT_PART_PATTERN && b->kind != EVT_PART_PATTERN) {
            node->text = step.exact->text;
            node->length = step.exact->length;
        }
        a = a->next;
        b = b->next;
    }
    return steps.release();
}

void c_match_results_free(evt_topic_match *steps) {
    while (steps != nullptr) {
        evt_topic_match *next = steps->next;
        c_ap_free(steps);
        steps = next;
    }
}

int c_topic_matches(const evt_topic *template_topic, const evt_topic *topic, evt_pattern_test pattern_test,
                    void *user) {
    if (template_topic == nullptr || topic == nullptr) return 0;
    if (same_key(template_topic, topic)) return 1;
    const evt_topic_part *a = template_topic->first_part;
    const evt_topic_part *b = topic->first_part;
    if (a == nullptr && b == nullptr) return 0;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (!test_step(a, b, pattern_test, user).matched) return 0;
    }
    return a == nullptr && b == nullptr;
}

} // extern "C"
