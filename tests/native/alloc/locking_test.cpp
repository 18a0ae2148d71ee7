// Protocols with with_lock used from several threads at once, buffers
// released on other threads than the ones that requested them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "alloc_test_support.h"
#include "shared_lock_probe.h"

using namespace alloc_test;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 4000;

// Every thread requests buffers of mixed sizes, stamps them with its own
// byte, checks the stamp before release (two owners of one block would
// overwrite each other), and releases half of its buffers itself and hands
// the other half to whichever thread comes next.
void churn(allocator_protocol *root) {
    std::mutex handoff_lock;
    std::vector<std::pair<void *, size_t>> handoff;
    std::vector<std::thread> threads;
    std::atomic<int> corrupted{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            std::uniform_int_distribution<size_t> size_of(1, 3000);
            const unsigned char stamp = static_cast<unsigned char>(t + 1);
            std::vector<std::pair<void *, size_t>> mine;
            auto release = [&](std::pair<void *, size_t> item, unsigned char expected) {
                const auto *bytes = static_cast<const unsigned char *>(item.first);
                for (size_t i = 0; i < item.second; ++i) {
                    if (bytes[i] != expected) {
                        ++corrupted;
                        break;
                    }
                }
                c_ap_free(item.first);
            };
            for (int round = 0; round < kRounds; ++round) {
                const size_t size = size_of(random);
                void *buffer = c_ap_request(size, root);
                if (buffer == nullptr) {
                    ++corrupted;
                    continue;
                }
                std::memset(buffer, stamp, size);
                mine.emplace_back(buffer, size);
                if (mine.size() == 16) {
                    for (size_t i = 0; i < 8; ++i) release(mine[i], stamp);
                    std::vector<std::pair<void *, size_t>> taken;
                    {
                        std::lock_guard<std::mutex> guard(handoff_lock);
                        taken.swap(handoff);
                        for (size_t i = 8; i < 16; ++i) {
                            // Re-stamp with a neutral byte the receiver can check.
                            std::memset(mine[i].first, 0xEE, mine[i].second);
                            handoff.push_back(mine[i]);
                        }
                    }
                    for (auto &item : taken) release(item, 0xEE);
                    mine.clear();
                }
            }
            for (auto &item : mine) release(item, stamp);
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (auto &item : handoff) c_ap_free(item.first);
    EXPECT_EQ(corrupted.load(), 0);
}

// Every free block sits once on the list of its own class, unused.
void expect_consistent_lists(ap_block_header *const *lists) {
    std::set<const ap_block_header *> seen;
    for (size_t size_class = 0; size_class < AP_SIZE_CLASS_COUNT; ++size_class) {
        for (const ap_block_header *block = lists[size_class]; block != nullptr; block = block->next_free) {
            ASSERT_TRUE(seen.insert(block).second) << "block listed twice";
            ASSERT_EQ(c_ap_size_class(block->capacity), size_class);
            ASSERT_EQ(block->size, 0u);
        }
    }
}

TEST(Locking, LockedHeapProtocolStaysConsistentAcrossThreads) {
    HeapPtr heap = make_heap(1 << 16, 4096); // small pages: growth happens under contention too
    allocator_protocol *root = c_ap_root_heap(heap.get(), 1);
    churn(root);
    expect_consistent_lists(heap->free_lists);
    EXPECT_GT(heap->page_count, 1u);
}

TEST(Locking, LockedSharedProtocolStaysConsistentAcrossThreads) {
    SharedAllocator shm(1 << 16, 1 << 20, 4096);
    allocator_protocol *root = c_ap_root_shm(shm.handle(), 1);
    churn(root);
    expect_consistent_lists(shm.ctx()->free_lists);
    EXPECT_GT(shm.ctx()->page_count, 1u);
}

// A context placed in memory shared between processes: its lock must not be
// lost with a process that died holding it.
TEST(Locking, SharedContextLockIsRecoveredAfterItsOwnerDied) {
    child_process::SharedMemory<shm_allocator_ctx> ctx;
    ASSERT_TRUE(ctx.ok());
    ASSERT_EQ(c_shm_allocator_ctx_init(ctx.get(), "vmtest_ctx_lock", 1 << 16, 1 << 20, 4096), 0);
    EXPECT_TRUE(child_process::recovers_after_owner_died(&ctx->lock));
    c_shm_allocator_ctx_release(ctx.get());
}

} // namespace
