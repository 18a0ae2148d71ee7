// Internal to the topic builders: a topic described as part specs, and the
// writer that lays one out as a single protocol buffer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "topics/topic_build.h"

namespace velmora::topics {

struct PartSpec {
    int32_t kind = EVT_PART_EXACT;
    std::string_view text;                     // kinds 0, 1, 3
    std::vector<std::string_view> alternatives; // kind 2
};

// Writes `key` and `parts` into one new buffer requested through `protocol`.
// Returns EVT_TOPIC_OK or EVT_TOPIC_ERR_NO_MEMORY. May throw std::bad_alloc.
int lay_out_topic(std::string_view key, const std::vector<PartSpec> &parts, allocator_protocol *protocol,
                  evt_topic **out);

// The text form of one part, as the parser reads it back.
void render_part(const PartSpec &part, std::string &out);

} // namespace velmora::topics
