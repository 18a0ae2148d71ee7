// Filling placeholders of a template: each filled placeholder becomes one
// exact part holding the value whole, so a value with dots in it (a ticker
// such as "600000.SH") still matches the placeholder it filled.
#include <cstring>
#include <new>

#include "topics/topic_layout.h"

using namespace velmora::topics;

namespace {

const evt_topic_value *value_named(const evt_topic_value *values, size_t n_values, const evt_topic_part &part) {
    for (size_t i = 0; i < n_values; ++i) {
        if (values[i].name_len == part.length && std::memcmp(values[i].name, part.text, part.length) == 0) {
            return &values[i];
        }
    }
    return nullptr;
}

PartSpec plan_of(const evt_topic_part &part) {
    PartSpec plan;
    plan.kind = part.kind;
    if (part.kind == EVT_PART_RANGE) {
        for (size_t i = 0; i < part.count; ++i) plan.alternatives.emplace_back(part.texts[i], part.lengths[i]);
    } else {
        plan.text = std::string_view(part.text, part.length);
    }
    return plan;
}

} // namespace

extern "C" int c_evt_topic_fill(const evt_topic *template_topic, const evt_topic_value *values, size_t n_values,
                                allocator_protocol *protocol, evt_topic **out) {
    if (template_topic == nullptr || out == nullptr || (values == nullptr && n_values != 0)) {
        return EVT_TOPIC_ERR_SYNTAX;
    }
    *out = nullptr;
    try {
        std::vector<PartSpec> parts;
        std::string key;
        for (const evt_topic_part *part = template_topic->first_part; part != nullptr; part = part->next) {
            PartSpec plan = plan_of(*part);
            if (part->kind == EVT_PART_ANY) {
                if (const evt_topic_value *value = value_named(values, n_values, *part)) {
                    // A NUL would cut the key and the part short for C readers.
                    if (std::memchr(value->text, '\0', value->text_len) != nullptr) return EVT_TOPIC_ERR_SYNTAX;
                    plan.kind = EVT_PART_EXACT;
                    plan.text = std::string_view(value->text, value->text_len);
                }
            }
            if (!parts.empty()) key += '.';
            render_part(plan, key);
            parts.push_back(std::move(plan));
        }
        return lay_out_topic(key, parts, protocol, out);
    } catch (const std::bad_alloc &) {
        return EVT_TOPIC_ERR_NO_MEMORY;
    }
}
