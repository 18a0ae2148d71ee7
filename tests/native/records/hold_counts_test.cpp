// The hold table against a plain map: random holds and releases over a few
// hundred addresses (many sharing a home slot as the table grows and
// shrinks) give the same counts, and removals never lose a neighbour.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "records/hold_counts.h"

namespace {

using velmora::records::HoldCounts;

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

} // namespace
