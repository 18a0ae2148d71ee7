// Critical sections: the process-private kind used by heap allocators and the
// kind that lives in memory shared between processes.
#include <gtest/gtest.h>

#include <thread>

#include "child_process.h"
#include "platform/critical_section.h"
#include "shared_lock_probe.h"

using namespace child_process;

namespace {

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "private");
        CRITICAL_SECTION lock;
        if (shared) {
            InitializeSharedCriticalSection(&lock);
        } else {
            InitializeCriticalSection(&lock);
        }
        EnterCriticalSection(&lock);
        EnterCriticalSection(&lock);
        LeaveCriticalSection(&lock);
        bool other_got_it = false;
        std::thread other([&] { other_got_it = pthread_mutex_trylock(&lock.mutex) == 0; });
        other.join();
        EXPECT_FALSE(other_got_it); // still held once
        LeaveCriticalSection(&lock);
        std::thread again([&] {
            other_got_it = pthread_mutex_trylock(&lock.mutex) == 0;
            if (other_got_it) pthread_mutex_unlock(&lock.mutex);
        });
        again.join();
        EXPECT_TRUE(other_got_it);
        DeleteCriticalSection(&lock);
    }
}

struct Counted {
    CRITICAL_SECTION lock;
    long count;
};

// Processes contending for one shared lock must each be woken when it is
// left; a lock whose wake-ups stay inside one process leaves them asleep.
TEST(SharedCriticalSection, ExcludesAndWakesAcrossProcesses) {
    constexpr int kProcesses = 4;
    constexpr long kRounds = 20000;
    SharedMemory<Counted> shared;
    ASSERT_TRUE(shared.ok());
    InitializeSharedCriticalSection(&shared->lock);

    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; ++p) {
        pids.push_back(start([&shared] {
            for (long round = 0; round < kRounds; ++round) {
                EnterCriticalSection(&shared->lock);
                EnterCriticalSection(&shared->lock);
                const long seen = shared->count;
                std::this_thread::yield(); // widen the window a broken lock would leave open
                shared->count = seen + 1;
                LeaveCriticalSection(&shared->lock);
                LeaveCriticalSection(&shared->lock);
            }
            return 0;
        }));
    }
    for (const std::optional<int> &code : wait_all(pids)) EXPECT_EQ(code, 0);
    EXPECT_EQ(shared->count, kProcesses * kRounds);
}

TEST(SharedCriticalSection, OwnerThatDiedHoldingItIsRecovered) {
    SharedMemory<CRITICAL_SECTION> lock;
    ASSERT_TRUE(lock.ok());
    InitializeSharedCriticalSection(lock.get());
    EXPECT_TRUE(recovers_after_owner_died(lock.get()));
    // This process takes it too, after the others.
    EnterCriticalSection(lock.get());
    LeaveCriticalSection(lock.get());
    DeleteCriticalSection(lock.get());
}

} // namespace
