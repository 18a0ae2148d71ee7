// Context lifecycle: set-up, reseeding, reset and release, and the
// context's own protocol for message payloads.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "matching/sim_internal.h"
#include "matching/sim_rng.h"

namespace velmora::sim {

namespace {
// The own protocol buffer carries no data: only its header matters.
constexpr size_t kProtocolBufferBytes = 8;
} // namespace

void adopt_allocator(sim_match_ctx *ctx, const void *record) {
    if (ctx->allocator != nullptr) return;
    // The record's header is only valid while the record lives, so the
    // context does not keep it: it requests a buffer of its own on the same
    // back end and uses that buffer's header from then on. Payloads are
    // released on the bus consumer's thread, hence with_lock.
    allocator_protocol *const record_protocol = c_ap_protocol_from_ptr(const_cast<void *>(record));
    void *const own = c_ap_request(kProtocolBufferBytes, record_protocol);
    if (own == nullptr) return; // no protocol yet: the next record tries again
    allocator_protocol *const protocol = c_ap_protocol_from_ptr(own);
    protocol->with_lock = 1;
    ctx->allocator = protocol;
}

void release_allocator(sim_match_ctx *ctx) {
    if (ctx->allocator == nullptr) return;
    c_ap_free(reinterpret_cast<char *>(ctx->allocator) + AP_HEADER_SIZE);
    ctx->allocator = nullptr;
}

} // namespace velmora::sim

using namespace velmora::sim;

extern "C" {

sim_match_ctx *c_sim_init(double fee_rate, int instant_fill, double lag_ts, uint64_t lag_n_transaction,
                          double hit_prob, double slippery_rate, int incremental_order_volume, uint64_t seed) {
    auto *ctx = static_cast<sim_match_ctx *>(c_ap_request(sizeof(sim_match_ctx), nullptr));
    if (ctx == nullptr) return nullptr;
    ctx->last_price = NAN;
    ctx->fee_rate = fee_rate;
    ctx->instant_fill = instant_fill != 0;
    ctx->lag_ts = lag_ts;
    ctx->lag_n_transaction = lag_n_transaction;
    ctx->hit_prob = hit_prob;
    ctx->slippery_rate = slippery_rate;
    ctx->incremental_order_volume = incremental_order_volume != 0;
    c_sim_reseed(ctx, seed);
    c_sim_track_context(ctx);
    return ctx;
}

void c_sim_reseed(sim_match_ctx *ctx, uint64_t seed) {
    if (ctx == nullptr) return;
    ctx->seed = seed;
    ctx->rng_state = c_sim_rng_seed_state(seed);
}

int c_sim_clear(sim_match_ctx *ctx) {
    if (ctx == nullptr) return SIM_ERR_NULL;
    ContextClaim claim(ctx);
    if (claim.refused()) return claim.error();
    drop_all_nodes(ctx);

    // Everything but the settings, the seed and what the context is wired
    // to starts over. Field by field: the claim (busy, busy_owner), which
    // other threads read, stays as it is until this operation ends.
    ctx->timestamp = 0.0;
    ctx->last_price = NAN;
    ctx->transaction_count = 0;
    ctx->rng_state = c_sim_rng_seed_state(ctx->seed);
    ctx->n_working = 0;
    ctx->n_finished = 0;
    std::memset(&ctx->report, 0, sizeof ctx->report);
    return SIM_OK;
}

int c_sim_release(sim_match_ctx *ctx) {
    if (ctx == nullptr) return SIM_ERR_NULL;
    ContextClaim claim(ctx);
    if (claim.refused()) return claim.error();
    c_sim_untrack_context(ctx);
    drop_all_nodes(ctx);
    index_release(ctx);
    ctx->n_finished = 0;

    sim_listener *listener = ctx->listeners;
    ctx->listeners = nullptr;
    while (listener != nullptr) {
        sim_listener *const next = listener->next;
        std::free(listener);
        listener = next;
    }

    if (ctx->registration != nullptr && ctx->host != nullptr && ctx->host->unregister != nullptr) {
        ctx->host->unregister(ctx);
    }
    release_allocator(ctx);
    return SIM_OK;
}

} // extern "C"
