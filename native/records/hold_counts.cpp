/*
 * Counts holds per record address in an open-addressed table whose size is zero or a power of two,
 * and keeps the small stack of call holds. Every table operation goes through find(), which probes
 * from home() until it meets the address or a free slot. add() grows before inserting so the table
 * stays at most half full, which guarantees find() always reaches a free slot. remove() drops an
 * address only when its count reaches zero, then closes the gap by shifting its run back. grow()
 * rehashes every live slot into a table twice the size.
 */
#include "records/hold_counts.h"

#include <new>

namespace velmora::records {

namespace {

constexpr size_t kFirstSize = 16;

} // namespace

inline size_t HoldCounts::home(const void *address) const {
    // Record addresses are aligned: mix the bits so neighbours spread out.
    uint64_t x = reinterpret_cast<uintptr_t>(address);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    // The mask works only because the size is a power of two; callers reach here only with a
    // non-empty table, since an empty one would make the mask wrap around.
    return static_cast<size_t>(x) & (slots_.size() - 1);
}

inline size_t HoldCounts::find(const void *address) const {
    const size_t mask = slots_.size() - 1;
    size_t i = home(address);
    while (slots_[i].address != nullptr && slots_[i].address != address) i = (i + 1) & mask;
    return i;
}

bool HoldCounts::grow() {
    std::vector<Slot> old;
    try {
        // The bigger array is built before anything is swapped, so a failed allocation leaves
        // slots_ and used_ as they were; the sizes run 16, 32, 64 and so on.
        std::vector<Slot> bigger(slots_.empty() ? kFirstSize : slots_.size() * 2, Slot{nullptr, 0});
        old.swap(slots_);
        slots_.swap(bigger);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Addresses are unique, so each lands on a free slot and keeps its count.
    for (const Slot &slot : old) {
        if (slot.address != nullptr) slots_[find(slot.address)] = slot;
    }
    return true;
}

bool HoldCounts::add(const void *address) {
    // A new address keeps the table at most half full.
    if (2 * (used_ + 1) > slots_.size() && !grow()) return false;
    Slot &slot = slots_[find(address)];
    if (slot.address == address) {
        ++slot.count;
    } else {
        slot = Slot{address, 1};
        ++used_;
    }
    return true;
}

void HoldCounts::remove(const void *address) {
    if (used_ == 0) return;
    const size_t mask = slots_.size() - 1;
    size_t gap = find(address);
    // The address has no holds, or it still has some after this one is taken, so the table keeps
    // its shape.
    if (slots_[gap].address == nullptr || --slots_[gap].count != 0) return;
    --used_;
    // Shift back every later entry of the run that may sit in the gap (its
    // home is not between the gap and itself, cyclically).
    for (size_t i = (gap + 1) & mask; slots_[i].address != nullptr; i = (i + 1) & mask) {
        const size_t want = home(slots_[i].address);
        // An entry stays if its home lies cyclically in (gap, i]. For example, with gap 3 and i 5,
        // home 4 stays but home 2 moves into slot 3. With the run wrapped, gap 14 and i 1, home 15
        // stays.
        const bool stays = gap <= i ? (gap < want && want <= i) : (gap < want || want <= i);
        if (stays) continue;
        slots_[gap] = slots_[i];
        gap = i;
    }
    // The last slot vacated becomes free and ends the run.
    slots_[gap] = Slot{nullptr, 0};
}

bool HoldCounts::contains(const void *address) const { return count(address) != 0; }

uint64_t HoldCounts::count(const void *address) const {
    // The used_ test also keeps find() off an empty vector; a null address would otherwise match a
    // free slot.
    if (used_ == 0 || address == nullptr) return 0;
    const Slot &slot = slots_[find(address)];
    return slot.address == address ? slot.count : 0;
}

bool CallHolds::remove(const void *address) {
    if (address == nullptr) return false;
    // The scan runs newest first and stops before addresses[0]. Later holds move down one place,
    // so the rest keep their order and addresses[depth] stays the newest.
    for (size_t i = depth; i > 0; --i) {
        if (addresses[i] != address) continue;
        for (size_t j = i; j < depth; ++j) addresses[j] = addresses[j + 1];
        --depth;
        return true;
    }
    return false;
}

uint64_t CallHolds::count(const void *address) const {
    uint64_t n = 0;
    for (size_t i = 1; i <= depth; ++i) n += addresses[i] == address ? 1 : 0;
    return n;
}

} // namespace velmora::records
