// The claims of matching contexts: which thread runs an operation on a
// context, and waiting for it to finish.
//
// A context's `busy_owner` is the claim itself: the token of the holding
// thread, set from 0 by an atomic compare-and-swap and stored back to 0 by
// the last unclaim, so an uncontended claim takes no lock. `busy` (the
// holder's nesting depth) is only touched by the holder. Waiting threads
// sleep on one condition variable shared by every context: waits are rare,
// and no per-context lock has to outlive its context. A waiter counts itself
// in `waiters` before its last try, and an unclaim wakes the sleepers only
// when someone counts, after it has given the claim back (both sequentially
// consistent), so no wake-up is lost. No lock of this file is held while a
// host hook runs, so a waiter taking back the interpreter lock cannot
// deadlock against a holder that needs it.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "matching/sim_claim.h"

namespace {

std::mutex wait_lock;                // what sleeping waiters wait under
std::condition_variable claim_freed; // signalled when a context's last claim goes
std::atomic<uint32_t> waiters{0};    // threads waiting for any context

// A number of the calling thread's own, never 0 and never reused.
uint64_t this_thread_token() {
    static std::atomic<uint64_t> next_token{1};
    thread_local const uint64_t token = next_token.fetch_add(1, std::memory_order_relaxed);
    return token;
}

std::atomic_ref<uint64_t> owner_of(const sim_match_ctx *ctx) {
    return std::atomic_ref<uint64_t>(const_cast<sim_match_ctx *>(ctx)->busy_owner);
}

bool try_take(sim_match_ctx *ctx, uint64_t thread) {
    uint64_t idle = 0;
    if (!owner_of(ctx).compare_exchange_strong(idle, thread)) return false;
    ctx->busy = 1;
    return true;
}

} // namespace

extern "C" {

int c_sim_claim(sim_match_ctx *ctx, int reentry) {
    if (ctx == nullptr) return SIM_ERR_NULL;
    const uint64_t me = this_thread_token();
    if (owner_of(ctx).load() == me) {
        if (reentry != SIM_REENTRY_NEST) return SIM_ERR_BUSY;
        ++ctx->busy;
        return SIM_CLAIM_NESTED;
    }
    if (try_take(ctx, me)) return SIM_OK;

    // Another thread runs an operation: let go of the host's lock, wait for
    // the context to come free and claim it, then take the host's lock back.
    // Claiming before that means the holder's next operation waits for this
    // one instead of taking the context again.
    const sim_host *const host = ctx->host;
    const bool host_waits = host != nullptr && host->begin_wait != nullptr && host->end_wait != nullptr;
    void *const host_state = host_waits ? host->begin_wait() : nullptr;
    {
        std::unique_lock<std::mutex> lock(wait_lock);
        waiters.fetch_add(1);
        while (!try_take(ctx, me)) claim_freed.wait(lock);
        waiters.fetch_sub(1);
    }
    if (host_waits) host->end_wait(host_state);
    return SIM_OK;
}

void c_sim_unclaim(sim_match_ctx *ctx) {
    if (ctx == nullptr || owner_of(ctx).load() != this_thread_token()) return;
    if (--ctx->busy != 0) return;
    owner_of(ctx).store(0);
    if (waiters.load() != 0) {
        std::lock_guard<std::mutex> lock(wait_lock);
        claim_freed.notify_all();
    }
}

int c_sim_is_busy(const sim_match_ctx *ctx) { return ctx != nullptr && owner_of(ctx).load() != 0; }

int c_sim_is_busy_here(const sim_match_ctx *ctx) {
    return ctx != nullptr && owner_of(ctx).load() == this_thread_token();
}

} // extern "C"
