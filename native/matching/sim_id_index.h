// The working orders of a context by order id, so that launch and cancel
// find an id without walking the working list.
//
// Two ids are equal as c_compare_long_id says, and that comparison reads
// the working order's id by the order's own kind: an unsigned or signed
// 64-bit id compares its first 8 data bytes, a 128-bit one its first 16, a
// text id its bytes up to the first NUL, any other kind all 128 bytes. So
// an order is filed under the hash of those bytes of its own id (its
// "reach"), and a lookup hashes the id it is given once for each reach that
// some working order has (usually one), each candidate then confirmed with
// c_compare_long_id itself, the working order's id first. Orders of
// different reaches can all equal one id; the walk of the list would find
// the newest of them, and so does the lookup (by launch number). Within
// one reach no two orders are equal (launch refuses a duplicate), but the
// lookup does not rely on it.
//
// A working order's id is its node's copy, taken at launch; it must not
// change while the node is filed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/sim_types.h"

namespace velmora::sim {

// The bytes of an id that decide equality, by the id's own kind.
enum class IdReach : uint8_t {
    word,  // kinds 3, 4: the first 8 data bytes
    pair,  // kinds 1, 2: the first 16 data bytes
    text,  // kind 5: the bytes before the first NUL (all 128 when there is none)
    whole, // every other kind: all 128 data bytes
};
constexpr size_t kIdReaches = 4;

IdReach reach_of(int32_t id_type);
// A hash of the bytes of `id` that `reach` reads; ids equal under that
// reach hash alike.
uint64_t id_hash(const long_md_id &id, IdReach reach);

// Open addressing with linear probing, at most half full; a removal shifts
// the entries after it back, so there are no tombstones.
class IdIndex {
public:
    // Room for one more order, so that add() cannot fail; false when memory
    // ran out (nothing changed then).
    bool reserve_one();
    // Files a node (its launch number set) after reserve_one().
    void add(sim_order_node *node);
    // Takes a filed node out; nothing for a node that is not filed.
    void remove(const sim_order_node *node);
    // Forgets every node (the memory stays).
    void clear();
    // The newest filed node whose id equals `id` (node's id first), or null.
    sim_order_node *find(const long_md_id &id) const;

    size_t size() const { return size_; }

private:
    struct Slot {
        uint64_t hash;
        sim_order_node *node; // null: empty
    };
    size_t home(uint64_t hash) const { return static_cast<size_t>(hash) & (slots_.size() - 1); }
    void place(const Slot &slot);

    std::vector<Slot> slots_; // a power of two long, or empty
    size_t size_ = 0;
    size_t by_reach_[kIdReaches] = {};
};

} // namespace velmora::sim
