// Claiming a matching context for one operation of one thread.
//
// Every operation that changes a context (launch, cancel, end of day, market
// data, a fill, reset, release, the bus registration) holds the context's
// claim from start to end; the listeners and publishers it calls run inside
// that claim, on the same thread. The rules:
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
//   host hook runs. The host's wait_interrupted hook may end the wait
//   (SIM_ERR_INTERRUPTED), as a signal ends a wait for a lock;
// - a wait that would close a cycle (the holder waits, directly or through
//   other holders, for a context this thread holds) would never end: it is
//   refused with SIM_ERR_DEADLOCK, and c_sim_deadlock_context tells which
//   of this thread's contexts the other side waits for;
// - in a process forked while another thread ran an operation, the context
//   of that operation stays claimed by a thread the process does not have:
//   every claim of it fails with SIM_ERR_CUT_OFF (what the operation held
//   is the host's to let go of in the child).
//
//     ContextClaim claim(ctx);
//     if (claim.refused()) return claim.error();
//     ... the operation ...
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
// when this thread holds it already; SIM_ERR_DEADLOCK, SIM_ERR_INTERRUPTED
// or SIM_ERR_CUT_OFF (above); SIM_ERR_NULL for a null context. Nothing is
// claimed unless the result is SIM_OK or SIM_CLAIM_NESTED.
int c_sim_claim(sim_match_ctx *ctx, int reentry);
// Gives back one claim of the calling thread; the last one wakes waiters.
// Does nothing for a context the thread does not hold.
void c_sim_unclaim(sim_match_ctx *ctx);
// Whether any thread / the calling thread holds the context's claim (a cut
// off context counts as held by another thread).
int c_sim_is_busy(const sim_match_ctx *ctx);
int c_sim_is_busy_here(const sim_match_ctx *ctx);
// Whether a fork cut the context's operation off (SIM_ERR_CUT_OFF).
int c_sim_is_cut_off(const sim_match_ctx *ctx);

// After a claim of this thread failed with SIM_ERR_DEADLOCK: the context,
// held by this thread, that the chain of waiting holders comes back to.
const sim_match_ctx *c_sim_deadlock_context(void);

// Contexts are known to the claims from c_sim_track_context (c_sim_init) to
// c_sim_untrack_context (c_sim_release), so that a forked child can find
// the ones cut off.
void c_sim_track_context(sim_match_ctx *ctx);
void c_sim_untrack_context(sim_match_ctx *ctx);

#ifdef __cplusplus
} // extern "C"

namespace velmora::sim {

// One claim for the length of a scope; refused() tells the caller to stop,
// error() with which result.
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
    int error() const { return held() ? SIM_OK : result_; }
    // The thread was inside an operation on the context already.
    bool nested() const { return result_ == SIM_CLAIM_NESTED; }

private:
    sim_match_ctx *ctx_;
    int result_;
};

} // namespace velmora::sim
#endif
