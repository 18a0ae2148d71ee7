// The hold table against a plain map: random holds and releases over a few
// hundred addresses (many sharing a home slot as the table grows and
// shrinks) give the same counts, and removals never lose a neighbour. The
// stack of operations' holds with the table behind it: holds given back out
// of order or past a full stack leave every other hold counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "records/hold_counts.h"

namespace {

using velmora::records::CallHolds;
using velmora::records::HoldCounts;
using velmora::records::RecordHolds;

const void *address(uintptr_t n) { return reinterpret_cast<const void *>(0x10000 + 64 * n); }

TEST(HoldCounts, CountsPerAddressUntilTheLastHoldGoes) {
    HoldCounts holds;
    EXPECT_FALSE(holds.contains(address(1)));
    holds.remove(address(1)); // nothing held: nothing happens
    ASSERT_TRUE(holds.add(address(1)));
    ASSERT_TRUE(holds.add(address(1)));
    ASSERT_TRUE(holds.add(address(2)));
    EXPECT_EQ(holds.count(address(1)), 2u);
    EXPECT_EQ(holds.size(), 2u);
    holds.remove(address(1));
    EXPECT_TRUE(holds.contains(address(1)));
    holds.remove(address(1));
    EXPECT_FALSE(holds.contains(address(1)));
    EXPECT_TRUE(holds.contains(address(2)));
    EXPECT_FALSE(holds.contains(nullptr));
    EXPECT_EQ(holds.size(), 1u);
}

TEST(HoldCounts, AgreesWithAMapUnderRandomHoldsAndReleases) {
    std::mt19937_64 random(7);
    HoldCounts holds;
    std::map<const void *, uint64_t> expected;
    for (int step = 0; step < 200000; ++step) {
        const void *a = address(random() % 300);
        if (random() % 2 == 0) {
            ASSERT_TRUE(holds.add(a));
            ++expected[a];
        } else {
            holds.remove(a);
            auto found = expected.find(a);
            if (found != expected.end() && --found->second == 0) expected.erase(found);
        }
        if (step % 997 == 0) {
            ASSERT_EQ(holds.size(), expected.size());
            for (uintptr_t n = 0; n < 300; ++n) {
                auto found = expected.find(address(n));
                ASSERT_EQ(holds.count(address(n)), found == expected.end() ? 0u : found->second) << step;
            }
        }
    }
}

// An operation's hold as the modules that hold for one take and give it
// back: pushed, or through the table when the stack is full; popped when it
// is the newest, or removed wherever it is.
bool hold_for_call(RecordHolds &holds, const void *a) { return holds.calls.push(a) || holds.add(a); }
void release_for_call(RecordHolds &holds, const void *a) {
    if (!holds.calls.pop(a)) holds.remove(a);
}

TEST(RecordHolds, OperationsHoldOnTheStackAndPastItInTheTable) {
    RecordHolds holds;
    const void *order = address(0);
    ASSERT_TRUE(holds.add(order)); // a working order's long hold
    // More nested operations than the stack has room for, some on the order.
    std::vector<const void *> held;
    for (uintptr_t n = 0; n < CallHolds::kCapacity + 4; ++n) {
        held.push_back(address(n % 3 == 0 ? 0 : n));
        ASSERT_TRUE(hold_for_call(holds, held.back()));
    }
    EXPECT_EQ(holds.calls.depth, CallHolds::kCapacity);
    EXPECT_EQ(holds.count(order), 1u + static_cast<uint64_t>(std::count(held.begin(), held.end(), order)));
    // The working order leaves while the operations still run: the order
    // stays held by them.
    holds.remove(order);
    EXPECT_EQ(holds.count(order), static_cast<uint64_t>(std::count(held.begin(), held.end(), order)));
    // Given back newest first, as nested operations end.
    while (!held.empty()) {
        const void *a = held.back();
        held.pop_back();
        release_for_call(holds, a);
        for (uintptr_t n = 0; n < CallHolds::kCapacity + 4; ++n) {
            ASSERT_EQ(holds.count(address(n)), static_cast<uint64_t>(std::count(held.begin(), held.end(), address(n))))
                << n;
        }
    }
    EXPECT_EQ(holds.calls.depth, 0u);
    EXPECT_FALSE(holds.contains(order));
    holds.remove(order); // nothing held: nothing happens
    EXPECT_FALSE(holds.contains(nullptr));
}

TEST(RecordHolds, AgreesWithAMapWhenOperationsInterleave) {
    // Operations of several threads, each giving its holds back newest
    // first while the others come and go (so out of order overall), and
    // long holds taken and given back meanwhile, over few addresses so that
    // one address is often held several ways at once.
    std::mt19937_64 random(11);
    RecordHolds holds;
    std::map<const void *, uint64_t> expected;
    std::vector<std::vector<const void *>> threads(4);
    std::vector<const void *> long_holds;
    for (int step = 0; step < 100000; ++step) {
        const void *a = address(random() % 12);
        std::vector<const void *> &thread = threads[random() % threads.size()];
        switch (random() % 5) {
        case 0:
        case 1:
            if (thread.size() < 8) {
                ASSERT_TRUE(hold_for_call(holds, a));
                thread.push_back(a);
                ++expected[a];
            }
            break;
        case 2:
        case 3:
            if (!thread.empty()) {
                release_for_call(holds, thread.back());
                --expected[thread.back()];
                thread.pop_back();
            }
            break;
        default:
            if (random() % 2 == 0) {
                ASSERT_TRUE(holds.add(a));
                long_holds.push_back(a);
                ++expected[a];
            } else if (!long_holds.empty()) {
                const size_t i = random() % long_holds.size();
                holds.remove(long_holds[i]);
                --expected[long_holds[i]];
                long_holds.erase(long_holds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        ASSERT_LE(holds.calls.depth, CallHolds::kCapacity);
        for (uintptr_t n = 0; n < 12; ++n) {
            ASSERT_EQ(holds.count(address(n)), expected[address(n)]) << step;
            ASSERT_EQ(holds.contains(address(n)), expected[address(n)] != 0) << step;
        }
    }
}

} // namespace
