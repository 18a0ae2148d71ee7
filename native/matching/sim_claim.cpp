// The claims of matching contexts: which thread runs an operation on a
// context, waiting for it to finish, and the waits that could never end.
//
// A context's `busy_owner` is the claim itself: the token of the holding
// thread, set from 0 by an atomic compare-and-swap and stored back to 0 by
// the last unclaim, so an uncontended claim takes no lock. `busy` (the
// holder's nesting depth) is only touched by the holder.
//
// Waiting threads sleep on one condition variable shared by every context:
// waits are rare, and no per-context lock has to outlive its context. A
// waiter counts itself in `waiters` before its last try, and an unclaim
// wakes the sleepers only when someone counts, after it has given the claim
// back (both sequentially consistent), so no wake-up is lost. No lock of
// this file is held while a host hook runs, so a waiter taking back the
// interpreter lock cannot deadlock against a holder that needs it.
//
// Every waiter files which context it waits for (under `wait_lock`) before
// it sleeps. A thread that files a wait checks first that the chain "the
// context's holder waits for a context whose holder waits for ..." does not
// come back to itself: a waiting thread cannot give its claims back, so such
// a cycle never ends, and the thread that would close it is refused instead.
// Since each wait is checked against every wait filed before it, the last
// thread to join a cycle always sees it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "matching/sim_claim.h"
#include "platform/shared_memory.h" // platform_at_fork
#include "platform/threads.h"

namespace {

// The owner token of a context whose operation a fork cut off: no thread of
// the child has it, so no claim ever succeeds again.
constexpr uint64_t kCutOff = ~uint64_t{0};
// How often a waiter asks its host whether to stop waiting.
constexpr std::chrono::milliseconds kInterruptPoll{20};

struct WaitFiling {
    uint64_t thread;
    const sim_match_ctx *context;
};

// What sleeping waiters wait under; it also guards the filings and the
// tracked contexts.
std::mutex wait_lock;
// Signalled when a context's last claim goes. A pointer: a forked child
// starts a new one, since the parent's may count sleepers the child lacks.
std::condition_variable *claim_freed = new std::condition_variable;
std::atomic<uint32_t> waiters{0}; // threads waiting for any context
// The waits in progress, innermost last for a thread that waits again from
// inside its host's wait hook.
std::vector<WaitFiling> &filings() {
    static auto *all = new std::vector<WaitFiling>;
    return *all;
}
// Every context between c_sim_init and c_sim_release.
std::unordered_set<sim_match_ctx *> &tracked() {
    static auto *all = new std::unordered_set<sim_match_ctx *>;
    return *all;
}
thread_local const sim_match_ctx *deadlock_context = nullptr;

// A number of the calling thread's own, never 0 or kCutOff: its thread id,
// which is read without a lookup of thread-local storage (every operation
// reads it). Ids of threads that ended come round again, but a thread that
// ends holds no claim and files no wait.
uint64_t this_thread_token() { return platform_thread_id(); }

std::atomic_ref<uint64_t> owner_of(const sim_match_ctx *ctx) {
    return std::atomic_ref<uint64_t>(const_cast<sim_match_ctx *>(ctx)->busy_owner);
}

bool try_take(sim_match_ctx *ctx, uint64_t thread) {
    uint64_t idle = 0;
    if (!owner_of(ctx).compare_exchange_strong(idle, thread)) return false;
    ctx->busy = 1;
    return true;
}

// The innermost wait `thread` has filed, or filings().rend().
std::vector<WaitFiling>::reverse_iterator innermost_filing(uint64_t thread) {
    std::vector<WaitFiling> &all = filings();
    return std::find_if(all.rbegin(), all.rend(), [thread](const WaitFiling &f) { return f.thread == thread; });
}

// The context `thread` waits for (its innermost wait), or null.
const sim_match_ctx *waited_for_by(uint64_t thread) {
    const auto found = innermost_filing(thread);
    return found != filings().rend() ? found->context : nullptr;
}

// Whether waiting for `wanted` would close a cycle back to `me`; then the
// context of `me` that the chain reaches. Under wait_lock: a filed waiter
// cannot give back its claims meanwhile, so an owner read here as a waiter
// still holds what it held.
const sim_match_ctx *cycle_back_to(const sim_match_ctx *wanted, uint64_t me) {
    const sim_match_ctx *ctx = wanted;
    for (size_t step = 0; step <= filings().size(); ++step) {
        const uint64_t owner = owner_of(ctx).load();
        if (owner == 0 || owner == kCutOff) return nullptr;
        const sim_match_ctx *next = waited_for_by(owner);
        if (next == nullptr) return nullptr;
        if (owner_of(next).load() == me) return next;
        ctx = next;
    }
    return nullptr;
}

void drop_filing(uint64_t me) {
    const auto found = innermost_filing(me);
    if (found != filings().rend()) filings().erase(std::next(found).base());
}

// Sleeps until the context is taken, or the host ends the wait. Called with
// wait_lock held and the wait filed.
int wait_to_take(sim_match_ctx *ctx, uint64_t me, std::unique_lock<std::mutex> &lock, const sim_host *host,
                 void *host_state) {
    const bool interruptible = host != nullptr && host->wait_interrupted != nullptr;
    while (!try_take(ctx, me)) {
        if (!interruptible) {
            claim_freed->wait(lock);
            continue;
        }
        if (claim_freed->wait_for(lock, kInterruptPoll) == std::cv_status::no_timeout) continue;
        lock.unlock();
        const int stop = host->wait_interrupted(host_state);
        lock.lock();
        if (stop != 0) return SIM_ERR_INTERRUPTED;
    }
    return SIM_OK;
}

// The operation of a cut-off context never ends in the child: the record
// it held through its host is given back now, or it would stay refused for
// good. The other thread stopped where the core lets its host run code (a
// listener, a publisher, a wait), so the context's records are as that
// code would see them. The host's hooks take any record's header.
void let_go_of_operation(sim_match_ctx *ctx) {
    const md_variant *record = std::exchange(ctx->operation_record, nullptr);
    if (record != nullptr && ctx->host != nullptr && ctx->host->release_record != nullptr) {
        ctx->host->release_record(reinterpret_cast<const md_trade_instruction *>(record));
    }
}

// A forked child has only the forking thread: a context claimed by any other
// thread was cut off in the middle of its operation, and nobody waits.
void prepare_fork() { wait_lock.lock(); }
void parent_after_fork() { wait_lock.unlock(); }
void child_after_fork() {
    const uint64_t me = this_thread_token();
    for (sim_match_ctx *ctx : tracked()) {
        const uint64_t owner = owner_of(ctx).load();
        if (owner == 0 || owner == me || owner == kCutOff) continue;
        owner_of(ctx).store(kCutOff);
        let_go_of_operation(ctx);
    }
    filings().clear();
    waiters.store(0);
    if (auto *fresh = new (std::nothrow) std::condition_variable) claim_freed = fresh;
    wait_lock.unlock();
}

void watch_forks() {
    static std::once_flag once;
    std::call_once(once, [] { platform_at_fork(prepare_fork, parent_after_fork, child_after_fork); });
}

} // namespace

extern "C" {

int c_sim_claim(sim_match_ctx *ctx, int reentry) {
    if (ctx == nullptr) return SIM_ERR_NULL;
    const uint64_t me = this_thread_token();
    const uint64_t owner = owner_of(ctx).load();
    if (owner == me) {
        if (reentry != SIM_REENTRY_NEST) return SIM_ERR_BUSY;
        ++ctx->busy;
        return SIM_CLAIM_NESTED;
    }
    if (owner == kCutOff) return SIM_ERR_CUT_OFF;
    if (try_take(ctx, me)) return SIM_OK;

    // Another thread runs an operation: file the wait unless it closes a
    // cycle, let go of the host's lock, wait for the context to come free
    // and claim it, then take the host's lock back. Claiming before that
    // means the holder's next operation waits for this one instead of
    // taking the context again.
    bool filed = false;
    {
        std::lock_guard<std::mutex> filing(wait_lock);
        if (const sim_match_ctx *mine = cycle_back_to(ctx, me)) {
            deadlock_context = mine;
            return SIM_ERR_DEADLOCK;
        }
        try {
            filings().push_back({me, ctx});
            filed = true;
        } catch (const std::bad_alloc &) {
            // Waits unfiled: only a cycle this wait closes goes unseen.
        }
        waiters.fetch_add(1);
    }
    const sim_host *const host = ctx->host;
    const bool host_waits = host != nullptr && host->begin_wait != nullptr && host->end_wait != nullptr;
    void *const host_state = host_waits ? host->begin_wait() : nullptr;
    int result;
    {
        std::unique_lock<std::mutex> lock(wait_lock);
        result = wait_to_take(ctx, me, lock, host_waits ? host : nullptr, host_state);
        if (filed) drop_filing(me);
        waiters.fetch_sub(1);
    }
    if (host_waits && result == SIM_OK) host->end_wait(host_state);
    return result;
}

void c_sim_unclaim(sim_match_ctx *ctx) {
    if (ctx == nullptr || owner_of(ctx).load() != this_thread_token()) return;
    if (--ctx->busy != 0) return;
    owner_of(ctx).store(0);
    if (waiters.load() != 0) {
        std::lock_guard<std::mutex> lock(wait_lock);
        claim_freed->notify_all();
    }
}

int c_sim_is_busy(const sim_match_ctx *ctx) { return ctx != nullptr && owner_of(ctx).load() != 0; }

int c_sim_is_busy_here(const sim_match_ctx *ctx) {
    return ctx != nullptr && owner_of(ctx).load() == this_thread_token();
}

int c_sim_is_cut_off(const sim_match_ctx *ctx) { return ctx != nullptr && owner_of(ctx).load() == kCutOff; }

const sim_match_ctx *c_sim_deadlock_context(void) { return deadlock_context; }

void c_sim_track_context(sim_match_ctx *ctx) {
    if (ctx == nullptr) return;
    watch_forks();
    std::lock_guard<std::mutex> lock(wait_lock);
    try {
        tracked().insert(ctx);
    } catch (const std::bad_alloc &) {
        // Untracked, a context cut off by a fork waits in the child instead
        // of refusing; nothing else depends on the tracking.
    }
}

void c_sim_untrack_context(sim_match_ctx *ctx) {
    std::lock_guard<std::mutex> lock(wait_lock);
    tracked().erase(ctx);
}

} // extern "C"
