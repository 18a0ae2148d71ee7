// Claiming a matching context for one operation of one thread.
//
// Every operation that changes a context (launch, cancel, end of day, market
// data, a fill, reset, release, the bus registration) holds the context's
// claim from start to end; the listeners and publishers it calls run inside
// that claim, on the same thread. Two rules follow:
// - the same thread claiming again (an operation started by a listener or a
//   publisher of a running one) is refused with SIM_ERR_BUSY, unless the
//   caller asks to nest: the running operation still holds pointers into
//   the working list;
// - a host that must read an operation's arguments from its own objects
//   first (code that runs there may wait for the context or change it)
//   claims the context before it reads them and then runs the operation's
//   `_claimed` form (sim_match.h) inside its claim; anything started on the
//   thread meanwhile is refused as above;
// - another thread's claim is waited out. The wait runs between the host's
//   begin_wait and end_wait hooks, so a waiter releases the interpreter lock
//   that the holder may need to finish; no lock of the core is held while a
//   host hook runs.
//
//     if (c_sim_claim(ctx, SIM_REENTRY_REFUSE) == SIM_ERR_BUSY) return SIM_ERR_BUSY;
//     ... the operation ...
//     c_sim_unclaim(ctx);
//
// A context must not be freed while another thread waits for it.
#pragma once

#include "matching/sim_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SIM_REENTRY_REFUSE = 0, // the thread's own claim makes the call fail (SIM_ERR_BUSY)
    SIM_REENTRY_NEST = 1,   // the thread's own claim is nested (SIM_CLAIM_NESTED)
};

// c_sim_claim's result when the calling thread held the claim already.
#define SIM_CLAIM_NESTED 1

// Claims the context for the calling thread, after waiting out any other
// thread's claim: SIM_OK; SIM_CLAIM_NESTED or SIM_ERR_BUSY (by `reentry`)
// when this thread holds it already; SIM_ERR_NULL for a null context.
int c_sim_claim(sim_match_ctx *ctx, int reentry);
// Gives back one claim of the calling thread; the last one wakes waiters.
// Does nothing for a context the thread does not hold.
void c_sim_unclaim(sim_match_ctx *ctx);
// Whether any thread / the calling thread holds the context's claim.
int c_sim_is_busy(const sim_match_ctx *ctx);
int c_sim_is_busy_here(const sim_match_ctx *ctx);

#ifdef __cplusplus
} // extern "C"

namespace velmora::sim {

// One claim for the length of a scope; refused() tells the caller to stop.
class ContextClaim {
public:
    explicit ContextClaim(sim_match_ctx *ctx, int reentry = SIM_REENTRY_REFUSE)
        : ctx_(ctx), result_(c_sim_claim(ctx, reentry)) {}
    ~ContextClaim() {
        if (held()) c_sim_unclaim(ctx_);
    }
    ContextClaim(const ContextClaim &) = delete;
    ContextClaim &operator=(const ContextClaim &) = delete;

    bool held() const { return result_ == SIM_OK || result_ == SIM_CLAIM_NESTED; }
    bool refused() const { return !held(); }
    // The thread was inside an operation on the context already.
    bool nested() const { return result_ == SIM_CLAIM_NESTED; }

private:
    sim_match_ctx *ctx_;
    int result_;
};

} // namespace velmora::sim
#endif
