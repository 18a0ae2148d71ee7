// Laying a topic out in one protocol buffer: the record, then the parts, then
// the range tables, then every text with its NUL. Exact parts get their own
// NUL-terminated copy (never a pointer into the key), so a reader that takes
// a part's text as a C string sees only the part.
#include <cstring>

#include "topics/topic_layout.h"

namespace velmora::topics {

namespace {

// Hands out consecutive pieces of the new buffer.
class Carver {
public:
    explicit Carver(unsigned char *base) : next_(base) {}
    template <class T>
    T *take(size_t count) {
        T *piece = reinterpret_cast<T *>(next_);
        next_ += count * sizeof(T);
        return piece;
    }
    char *copy_text(std::string_view text) {
        char *copy = take<char>(text.size() + 1); // the buffer is zeroed: the NUL is there
        if (!text.empty()) std::memcpy(copy, text.data(), text.size());
        return copy;
    }

private:
    unsigned char *next_;
};

size_t bytes_needed(std::string_view key, const std::vector<PartSpec> &parts) {
    size_t words = sizeof(evt_topic) + parts.size() * sizeof(evt_topic_part);
    size_t chars = key.size() + 1;
    for (const PartSpec &part : parts) {
        if (part.kind == EVT_PART_RANGE) {
            words += part.alternatives.size() * (sizeof(char *) + sizeof(size_t));
            for (std::string_view alternative : part.alternatives) chars += alternative.size() + 1;
        } else {
            chars += part.text.size() + 1;
        }
    }
    return words + chars;
}

} // namespace

int lay_out_topic(std::string_view key, const std::vector<PartSpec> &parts, allocator_protocol *protocol,
                  evt_topic **out) {
    auto *base = static_cast<unsigned char *>(c_ap_request(bytes_needed(key, parts), protocol));
    if (base == nullptr) return EVT_TOPIC_ERR_NO_MEMORY;
    Carver carver(base);
    auto *topic = carver.take<evt_topic>(1);
    evt_topic_part *records = carver.take<evt_topic_part>(parts.size());
    // Pointer and length tables of the range parts come before any text, so
    // they stay word-aligned.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].kind != EVT_PART_RANGE) continue;
        records[i].texts = carver.take<char *>(parts[i].alternatives.size());
        records[i].lengths = carver.take<size_t>(parts[i].alternatives.size());
    }
    topic->key = carver.copy_text(key);
    topic->key_len = key.size();
    topic->exact = 1;
    topic->n_parts = parts.size();
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartSpec &plan = parts[i];
        evt_topic_part &part = records[i];
        part.kind = plan.kind;
        part.next = i + 1 < parts.size() ? &records[i + 1] : nullptr;
        if (plan.kind == EVT_PART_RANGE) {
            part.count = plan.alternatives.size();
            for (size_t j = 0; j < part.count; ++j) {
                part.texts[j] = carver.copy_text(plan.alternatives[j]);
                part.lengths[j] = plan.alternatives[j].size();
            }
        } else {
            part.text = carver.copy_text(plan.text);
            part.length = plan.text.size();
        }
        if (plan.kind != EVT_PART_EXACT) topic->exact = 0;
    }
    topic->first_part = parts.empty() ? nullptr : records;
    *out = topic;
    return EVT_TOPIC_OK;
}

void render_part(const PartSpec &part, std::string &out) {
    switch (part.kind) {
    case EVT_PART_ANY:
        out += '{';
        out += part.text;
        out += '}';
        break;
    case EVT_PART_RANGE:
        out += '(';
        for (size_t i = 0; i < part.alternatives.size(); ++i) {
            if (i != 0) out += '|';
            out += part.alternatives[i];
        }
        out += ')';
        break;
    case EVT_PART_PATTERN:
        out += '/';
        out += part.text;
        out += '/';
        break;
    default:
        out += part.text;
    }
}

} // namespace velmora::topics

extern "C" void c_evt_topic_free(evt_topic *topic) { c_ap_free(topic); }
