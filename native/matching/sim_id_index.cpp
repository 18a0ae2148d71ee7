// The order-id index: which bytes of an id count, a hash of them, and the
// table of working nodes by that hash.
#include "matching/sim_id_index.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velmora::sim {

namespace {

// A power of two, as home() masks with size - 1; at half full it holds 8 nodes before growing.
constexpr size_t kFirstSlots = 16;

// memcpy reads the 8 bytes without any alignment; the byte order is the machine's, the same for
// filing and lookup.
uint64_t load_word(const uint8_t *at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// A finalising mix (murmur3's): every input bit reaches every output bit.
uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// The length is folded into the start, since the zero-padded tail makes "ab" of length 2 and
// "ab\0" of length 3 load the same word.
uint64_t hash_bytes(const uint8_t *data, size_t length, uint64_t seed) {
    uint64_t h = seed ^ (length * 0x9E3779B97F4A7C15ULL);
    size_t at = 0;
    for (; at + 8 <= length; at += 8) h = mix(h ^ load_word(data + at));
    if (at < length) {
        uint8_t tail[8] = {};
        std::memcpy(tail, data + at, length - at);
        h = mix(h ^ load_word(tail));
    }
    return mix(h);
}

// "abc" followed by a NUL gives 3; no NUL in the data gives the full LONG_ID_DATA_SIZE.
size_t text_length(const uint8_t *data) {
    const void *nul = std::memchr(data, 0, LONG_ID_DATA_SIZE);
    return nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data) : LONG_ID_DATA_SIZE;
}

size_t reach_index(IdReach reach) { return static_cast<size_t>(reach); }

} // namespace

IdReach reach_of(int32_t id_type) {
    switch (id_type) {
    case LONG_ID_UINT64:
    case LONG_ID_INT64: return IdReach::word;
    case LONG_ID_UINT128:
    case LONG_ID_INT128: return IdReach::pair;
    case LONG_ID_TEXT: return IdReach::text;
    default: return IdReach::whole;
    }
}

// A distinct seed for each reach; word reach hashes one load without any length.
uint64_t id_hash(const long_md_id &id, IdReach reach) {
    const uint8_t *data = id.id_data;
    switch (reach) {
    case IdReach::word: return mix(load_word(data) ^ 0x5851F42D4C957F2DULL);
    case IdReach::pair: return hash_bytes(data, 16, 0x14057B7EF767814FULL);
    case IdReach::text: return hash_bytes(data, text_length(data), 0x2545F4914F6CDD1DULL);
    case IdReach::whole: return hash_bytes(data, LONG_ID_DATA_SIZE, 0x9FB21C651E98DF25ULL);
    }
    return 0;
}

// Grows before the table would pass half full, e.g. with 8 nodes in 16 slots, (8+1)*2 = 18 > 16,
// so it grows to 32; an empty table gets 16. The old slots are swapped out only after the new
// vector was allocated, so a bad_alloc leaves the table as it was. Entries are placed again from
// their stored hashes, without rehashing any id.
bool IdIndex::reserve_one() {
    if ((size_ + 1) * 2 <= slots_.size()) return true;
    std::vector<Slot> old;
    try {
        std::vector<Slot> grown(std::max(kFirstSlots, slots_.size() * 2), Slot{0, nullptr});
        old.swap(slots_);
        slots_.swap(grown);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (const Slot &slot : old) {
        if (slot.node != nullptr) place(slot);
    }
    return true;
}

void IdIndex::place(const Slot &slot) {
    size_t at = home(slot.hash);
    while (slots_[at].node != nullptr) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = slot;
}

// No duplicate check: filing depends on a prior reserve_one, and launch refuses equal ids.
void IdIndex::add(sim_order_node *node) {
    const IdReach reach = reach_of(node->order_id.id_type);
    place(Slot{id_hash(node->order_id, reach), node});
    ++size_;
    ++by_reach_[reach_index(reach)];
}

void IdIndex::remove(const sim_order_node *node) {
    // Also keeps the mask from being taken on an empty vector, where size - 1 would wrap.
    if (size_ == 0) return;
    const IdReach reach = reach_of(node->order_id.id_type);
    const size_t mask = slots_.size() - 1;
    size_t at = home(id_hash(node->order_id, reach));
    while (slots_[at].node != node) {
        if (slots_[at].node == nullptr) return; // not filed here
        at = (at + 1) & mask;
    }
    // Each entry after the gap moves into it unless its home lies cyclically
    // in (gap, entry]: then it is still reached from there without the gap.
    size_t gap = at;
    for (size_t next = (gap + 1) & mask; slots_[next].node != nullptr; next = (next + 1) & mask) {
        const size_t want = home(slots_[next].hash);
        // With 8 slots, gap 6 and next 1, entries homed at 7, 0 or 1 stay: their probe never
        // passed slot 6.
        const bool stays = gap <= next ? (gap < want && want <= next) : (gap < want || want <= next);
        if (stays) continue;
        slots_[gap] = slots_[next];
        gap = next;
    }
    // The last slot vacated is the one left empty.
    slots_[gap] = Slot{0, nullptr};
    --size_;
    --by_reach_[reach_index(reach)];
}

void IdIndex::clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{0, nullptr});
    size_ = 0;
    std::fill(std::begin(by_reach_), std::end(by_reach_), size_t{0});
}

sim_order_node *IdIndex::find(const long_md_id &id) const {
    sim_order_node *newest = nullptr;
    if (size_ == 0) return newest;
    const size_t mask = slots_.size() - 1;
    // Only reaches with filed nodes are probed; hash and reach filter before the full comparison,
    // and the highest launch_seq wins.
    for (size_t r = 0; r < kIdReaches; ++r) {
        if (by_reach_[r] == 0) continue;
        const auto reach = static_cast<IdReach>(r);
        const uint64_t hash = id_hash(id, reach);
        for (size_t at = home(hash); slots_[at].node != nullptr; at = (at + 1) & mask) {
            sim_order_node *const node = slots_[at].node;
            if (slots_[at].hash != hash || reach_of(node->order_id.id_type) != reach) continue;
            if (c_compare_long_id(&node->order_id, &id) != 0) continue;
            if (newest == nullptr || node->launch_seq > newest->launch_seq) newest = node;
        }
    }
    return newest;
}

} // namespace velmora::sim
