// How many holds each record address has. A simulator holds a record while
// it uses it by address (one hold per working order for as long as the
// order works, and one for the record of each operation while the operation
// runs), and whatever would release or rewrite a record asks first whether
// it is held.
//
// HoldCounts is the table: open addressing with linear probing over a
// power-of-two array, at most half full; a removal shifts the rest of its
// run back instead of leaving a marker, so lookups never walk dead slots.
// No allocation but when it grows.
//
// CallHolds is a short stack in front of it for the holds of running
// operations: an operation holds its record, runs, and gives the hold back,
// so the hold it gives back is nearly always the newest one, and taking and
// giving back are a store and a compare, with no hashing. It is plain data
// at a fixed address, so that other modules can push and pop inline.
//
// RecordHolds counts both. None of them is thread-safe (their user runs
// under one lock).
//
//     velmora::records::RecordHolds holds;
//     if (!holds.add(order)) ...                 // out of memory: nothing changed
//     if (!holds.calls.push(record) && !holds.add(record)) ...   // a call's hold
//     holds.contains(record);                    // true
//     if (!holds.calls.pop(record)) holds.remove(record);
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

// The holds of running operations, oldest first, in addresses[1] to
// addresses[depth]; addresses[0] stays null, so that the newest hold is
// always addresses[depth] (null when there is none). Operations on other
// threads interleave with this thread's (the interpreter lock is let go
// while one waits), so a hold may be given back out of order: remove()
// finds it anywhere. Full, an operation holds through the table instead.
// Addresses are never null.
struct CallHolds {
    static constexpr size_t kCapacity = 15;

    // One more hold on `address`; false when the stack is full (nothing
    // changed then).
    bool push(const void *address) {
        if (depth == kCapacity) return false;
        addresses[++depth] = address;
        return true;
    }
    // One hold less on `address` when the newest hold is one; false
    // otherwise (nothing changed then).
    bool pop(const void *address) {
        if (addresses[depth] != address) return false;
        --depth;
        return true;
    }
    // One hold less on `address`, the newest of its holds here; false when
    // it has none here.
    bool remove(const void *address);
    // How many holds `address` has here.
    uint64_t count(const void *address) const;

    size_t depth = 0;
    const void *addresses[kCapacity + 1] = {};
};

// Every hold: the stack's and the table's, counted together. Which of an
// address's holds a release takes does not matter, only how many are left.
class RecordHolds {
public:
    // A long hold (a working order's) on `address`, in the table; false when
    // the table could not grow (nothing changed then).
    bool add(const void *address) { return table_.add(address); }
    // One hold less on `address`, from the stack if it has one there, else
    // from the table; nothing for an address without holds.
    void remove(const void *address) {
        if (!calls.remove(address)) table_.remove(address);
    }
    bool contains(const void *address) const { return calls.count(address) != 0 || table_.contains(address); }
    // How many holds `address` has, on the stack and in the table.
    uint64_t count(const void *address) const { return calls.count(address) + table_.count(address); }

    // Pushed and popped directly by whoever holds for a call.
    CallHolds calls;

private:
    HoldCounts table_;
};

} // namespace velmora::records
