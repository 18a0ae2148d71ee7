// One context driven by two threads: an operation started on another thread
// waits for the running one (letting go of the host's lock meanwhile) and
// then runs; one started on the same thread is refused. A stuck thread ends
// the test program instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "sim_test_support.h"

namespace {

using namespace simtest;
using namespace std::chrono_literals;

// A flag one thread raises and another waits for, for a bounded time.
class Signal {
public:
    void raise() {
        std::lock_guard<std::mutex> hold(lock_);
        raised_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::seconds limit = 10s) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, limit, [this] { return raised_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// Ends the test program when the scope it guards has not ended in time:
// threads stuck on a context can neither be joined nor abandoned.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> hold(lock_);
              if (!done_.wait_for(hold, 30s, [this] { return finished_; })) {
                  std::fputs("threads on the context did not finish: deadlock\n", stderr);
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// Stands in for the interpreter lock: each thread runs core operations
// holding it, and the host's wait hooks let go of it and take it back, as
// the interpreter binding does.
struct BigLockHost {
    static std::mutex big_lock;
    static Signal *waiting;      // raised when a thread begins to wait for the context
    static Signal *reacquiring;  // raised when a waiter, done waiting, takes the big lock back
    static int waits;
    sim_host hooks{};

    BigLockHost() {
        waits = 0;
        hooks.begin_wait = []() -> void * {
            ++waits;
            big_lock.unlock();
            if (waiting != nullptr) waiting->raise();
            return &big_lock;
        };
        hooks.end_wait = [](void *state) {
            if (reacquiring != nullptr) reacquiring->raise();
            static_cast<std::mutex *>(state)->lock();
        };
    }
};
std::mutex BigLockHost::big_lock;
Signal *BigLockHost::waiting = nullptr;
Signal *BigLockHost::reacquiring = nullptr;
int BigLockHost::waits = 0;

struct Placements {
    Signal first_placed;     // the first launch is inside its listener
    Signal other_waits;      // the other thread began to wait
    Signal other_reacquires; // the other thread has the context and wants the big lock
    bool other_waited_in_time = false;
    std::vector<uint64_t> placed; // order ids in the order their listeners ran
};

// On the first order's placement, let the other thread in (drop the big
// lock, as an interpreter switching threads would) and hold the context
// until that thread waits for it.
void hold_first_placement(sim_match_ctx *, int event, sim_order_node *node, void *, void *user) {
    if (event != SIM_EVENT_PLACED) return;
    auto *p = static_cast<Placements *>(user);
    p->placed.push_back(id_number(node->order_id));
    if (id_number(node->order_id) != 1) return;
    p->first_placed.raise();
    BigLockHost::big_lock.unlock();
    p->other_waited_in_time = p->other_waits.wait();
    BigLockHost::big_lock.lock();
}

TEST(SimClaim, AnotherThreadWaitsOutTheRunningOperationThenRuns) {
    BigLockHost host;
    Placements placements;
    BigLockHost::waiting = &placements.other_waits;
    BigLockHost::reacquiring = &placements.other_reacquires;
    Context ctx = make_context();
    ctx->host = &host.hooks;
    ASSERT_NE(c_sim_add_listener(ctx.get(), hold_first_placement, &placements), nullptr);
    Order first = make_order(1, SIDE_BUY, 1.0, 10.0);
    Order second = make_order(2, SIDE_BUY, 1.0, 10.0);
    Order third = make_order(3, SIDE_BUY, 1.0, 10.0);

    int first_result = -99, third_result = -99, second_result = -99;
    {
        Watchdog watchdog;
        std::thread other([&] {
            if (!placements.first_placed.wait()) return;
            std::lock_guard<std::mutex> hold(BigLockHost::big_lock);
            second_result = c_sim_launch(ctx.get(), second.get(), nullptr);
        });
        {
            std::lock_guard<std::mutex> hold(BigLockHost::big_lock);
            first_result = c_sim_launch(ctx.get(), first.get(), nullptr);
            // Again, still holding the big lock, once the other thread has
            // claimed the context and waits for the big lock: this launch
            // must wait for that thread's, not deadlock against it.
            placements.other_reacquires.wait();
            third_result = c_sim_launch(ctx.get(), third.get(), nullptr);
        }
        other.join();
    }
    BigLockHost::waiting = BigLockHost::reacquiring = nullptr;

    EXPECT_TRUE(placements.other_waited_in_time);
    EXPECT_EQ(first_result, SIM_OK);
    EXPECT_EQ(second_result, SIM_OK); // waited, not refused
    EXPECT_EQ(third_result, SIM_OK);
    // Each launch ran whole, in the order the context came free.
    EXPECT_EQ(placements.placed, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(BigLockHost::waits, 2);
    EXPECT_EQ(ctx->n_working, 3u);
    EXPECT_EQ(ctx->busy, 0u);
    EXPECT_EQ(ctx->busy_owner, 0u);
}

TEST(SimClaim, TheHoldingThreadIsRefusedOrNestsWhileOthersOnlySeeItBusy) {
    Context ctx = make_context();
    EXPECT_EQ(c_sim_claim(nullptr, SIM_REENTRY_REFUSE), SIM_ERR_NULL);
    ASSERT_EQ(c_sim_claim(ctx.get(), SIM_REENTRY_REFUSE), SIM_OK);
    EXPECT_EQ(c_sim_claim(ctx.get(), SIM_REENTRY_REFUSE), SIM_ERR_BUSY);
    EXPECT_EQ(c_sim_claim(ctx.get(), SIM_REENTRY_NEST), SIM_CLAIM_NESTED);
    EXPECT_TRUE(c_sim_is_busy_here(ctx.get()));

    bool busy_there = false, busy_here_there = true;
    std::thread([&] {
        busy_there = c_sim_is_busy(ctx.get());
        busy_here_there = c_sim_is_busy_here(ctx.get());
        c_sim_unclaim(ctx.get()); // not this thread's claim: nothing happens
    }).join();
    EXPECT_TRUE(busy_there);
    EXPECT_FALSE(busy_here_there);
    EXPECT_EQ(ctx->busy, 2u);

    c_sim_unclaim(ctx.get());
    EXPECT_TRUE(c_sim_is_busy(ctx.get())); // the outer claim still holds
    c_sim_unclaim(ctx.get());
    EXPECT_FALSE(c_sim_is_busy(ctx.get()));
    c_sim_unclaim(ctx.get()); // an idle context stays idle
    EXPECT_EQ(ctx->busy, 0u);
}

// A host that reads an operation's arguments first claims the context, then
// runs the operation's claimed form inside its claim: the claiming forms are
// refused meanwhile on its thread, and another thread waits for the whole
// claim.
TEST(SimClaim, AClaimedOperationRunsInsideTheCallersClaim) {
    Context ctx = make_context();
    Order first = make_order(1, SIDE_BUY, 1.0, 10.0);
    Order second = make_order(2, SIDE_BUY, 1.0, 10.0);
    ASSERT_EQ(c_sim_claim(ctx.get(), SIM_REENTRY_REFUSE), SIM_OK);
    EXPECT_EQ(c_sim_launch(ctx.get(), second.get(), nullptr), SIM_ERR_BUSY);
    EXPECT_EQ(c_sim_launch_claimed(ctx.get(), first.get(), nullptr), SIM_OK);
    EXPECT_EQ(ctx->busy, 1u);
    int other_result = -100;
    std::thread other([&] { other_result = c_sim_launch(ctx.get(), second.get(), nullptr); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(other_result, -100);
    EXPECT_EQ(c_sim_cancel_claimed(ctx.get(), &first->order_id), SIM_OK);
    c_sim_unclaim(ctx.get());
    other.join();
    EXPECT_EQ(other_result, SIM_OK);
    EXPECT_EQ(ctx->n_working, 1u);
    EXPECT_FALSE(c_sim_is_busy(ctx.get()));
}

// Two threads, each inside an operation on its own context, each wanting
// the other's: the second to ask would wait for ever, so it is refused and
// told which of its own contexts the other thread waits for; the first then
// gets its context once the refused thread's operation ends.
TEST(SimClaim, AWaitThatWouldCloseACycleIsRefused) {
    static Signal *first_waits = nullptr;
    Signal a_claimed, b_claimed, filed;
    first_waits = &filed;
    // begin_wait runs once the wait is filed: the second thread asks after it.
    sim_host hooks{};
    hooks.begin_wait = []() -> void * {
        first_waits->raise();
        return nullptr;
    };
    hooks.end_wait = [](void *) {};
    Context a = make_context();
    Context b = make_context();
    b->host = &hooks;
    int first_result = -100, second_result = -100;
    const sim_match_ctx *closing = nullptr;
    {
        Watchdog watchdog;
        std::thread first([&] {
            ASSERT_EQ(c_sim_claim(a.get(), SIM_REENTRY_REFUSE), SIM_OK);
            a_claimed.raise();
            b_claimed.wait();
            first_result = c_sim_claim(b.get(), SIM_REENTRY_REFUSE); // waits for the second thread
            if (first_result == SIM_OK) c_sim_unclaim(b.get());
            c_sim_unclaim(a.get());
        });
        std::thread second([&] {
            ASSERT_EQ(c_sim_claim(b.get(), SIM_REENTRY_REFUSE), SIM_OK);
            b_claimed.raise();
            filed.wait();
            second_result = c_sim_claim(a.get(), SIM_REENTRY_REFUSE);
            closing = c_sim_deadlock_context();
            c_sim_unclaim(b.get());
        });
        a_claimed.wait();
        first.join();
        second.join();
    }
    EXPECT_EQ(second_result, SIM_ERR_DEADLOCK);
    EXPECT_EQ(closing, b.get());
    EXPECT_EQ(first_result, SIM_OK);
    EXPECT_FALSE(c_sim_is_busy(a.get()));
    EXPECT_FALSE(c_sim_is_busy(b.get()));
}

// A host whose wait_interrupted hook ends the wait: the claim fails with
// SIM_ERR_INTERRUPTED, end_wait is not called, and the context stays the
// holder's.
TEST(SimClaim, AHostCanEndAWait) {
    static std::atomic<int> asked{0};
    static std::atomic<int> ended{0};
    asked = 0;
    ended = 0;
    sim_host hooks{};
    hooks.begin_wait = []() -> void * { return nullptr; };
    hooks.end_wait = [](void *) { ++ended; };
    hooks.wait_interrupted = [](void *) { return ++asked >= 3 ? 1 : 0; };
    Context ctx = make_context();
    ctx->host = &hooks;
    ASSERT_EQ(c_sim_claim(ctx.get(), SIM_REENTRY_REFUSE), SIM_OK);
    int result = -100;
    {
        Watchdog watchdog;
        std::thread([&] { result = c_sim_claim(ctx.get(), SIM_REENTRY_REFUSE); }).join();
    }
    EXPECT_EQ(result, SIM_ERR_INTERRUPTED);
    EXPECT_EQ(asked.load(), 3);
    EXPECT_EQ(ended.load(), 0);
    EXPECT_TRUE(c_sim_is_busy_here(ctx.get()));
    c_sim_unclaim(ctx.get());
    EXPECT_FALSE(c_sim_is_busy(ctx.get()));
}

// Forked while another thread is inside an operation on one context and
// the forking thread inside one on another: in the child the first is cut
// off (every claim refused at once, never a wait), the second is the
// forking thread's to finish; the parent goes on as before.
TEST(SimClaim, AForkCutsOffOnlyTheOperationsOfThreadsTheChildLacks) {
    Context theirs = make_context();
    Context mine = make_context();
    Signal claimed, done;
    std::thread holder([&] {
        ASSERT_EQ(c_sim_claim(theirs.get(), SIM_REENTRY_REFUSE), SIM_OK);
        claimed.raise();
        done.wait();
        c_sim_unclaim(theirs.get());
    });
    claimed.wait();
    ASSERT_EQ(c_sim_claim(mine.get(), SIM_REENTRY_REFUSE), SIM_OK);
    const pid_t child = fork();
    if (child == 0) {
        alarm(10); // a child that waits is killed, and the parent sees it
        bool ok = c_sim_is_cut_off(theirs.get()) && c_sim_claim(theirs.get(), SIM_REENTRY_REFUSE) == SIM_ERR_CUT_OFF &&
                  c_sim_claim(theirs.get(), SIM_REENTRY_NEST) == SIM_ERR_CUT_OFF && c_sim_is_busy(theirs.get()) &&
                  !c_sim_is_cut_off(mine.get()) && c_sim_is_busy_here(mine.get());
        c_sim_unclaim(mine.get());
        Order order = make_order(1, SIDE_BUY, 1.0, 10.0);
        ok = ok && !c_sim_is_busy(mine.get()) && c_sim_launch(mine.get(), order.get(), nullptr) == SIM_OK &&
             c_sim_launch(theirs.get(), order.get(), nullptr) == SIM_ERR_CUT_OFF;
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    c_sim_unclaim(mine.get());
    done.raise();
    holder.join();
    EXPECT_FALSE(c_sim_is_cut_off(theirs.get()));
    EXPECT_EQ(c_sim_claim(theirs.get(), SIM_REENTRY_REFUSE), SIM_OK);
    c_sim_unclaim(theirs.get());
}

} // namespace
