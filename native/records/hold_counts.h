// How many holds each record address has: a flat table the record module
// asks on every simulator operation (one hold while the operation uses a
// record, one per working order) and whenever a record would be released or
// rewritten. Open addressing with linear probing over a power-of-two array,
// at most half full; a removal shifts the rest of its run back instead of
// leaving a marker, so lookups never walk dead slots. No allocation but
// when it grows; not thread-safe (its user runs under one lock).
//
//     velmora::records::HoldCounts holds;
//     if (!holds.add(header)) ...          // out of memory: nothing changed
//     holds.contains(header);              // true
//     holds.remove(header);                // one hold less; the last one removes the address
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::records {

class HoldCounts {
public:
    // One more hold on `address` (not null); false when the table could not
    // grow (nothing changed then).
    bool add(const void *address);
    // One hold less; nothing for an address without holds.
    void remove(const void *address);
    bool contains(const void *address) const;
    // How many holds `address` has.
    uint64_t count(const void *address) const;
    // How many addresses have holds.
    size_t size() const { return used_; }

private:
    struct Slot {
        const void *address; // null: free
        uint64_t count;
    };
    // Both run for every hold and release, so they are inlined there.
    [[gnu::always_inline]] size_t home(const void *address) const;
    // The slot of `address`, or the free slot that ends its run.
    [[gnu::always_inline]] size_t find(const void *address) const;
    bool grow();

    std::vector<Slot> slots_; // empty, or a power of two in size
    size_t used_ = 0;
};

} // namespace velmora::records
