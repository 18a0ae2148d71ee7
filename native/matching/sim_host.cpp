// The host hooks: references to order objects and publishing on the bus.
// Both run only when the context's host provides them, inside the claim of
// the operation that calls them.
#include "matching/sim_internal.h"

namespace velmora::sim {

void retain_order(const sim_match_ctx *ctx, void *order) {
    if (order != nullptr && ctx->host != nullptr && ctx->host->retain != nullptr) ctx->host->retain(order);
}

void release_order(const sim_match_ctx *ctx, void *order) {
    if (order != nullptr && ctx->host != nullptr && ctx->host->release != nullptr) ctx->host->release(order);
}

void publish_order(sim_match_ctx *ctx, void *order) {
    if (ctx->registration == nullptr || order == nullptr) return;
    if (ctx->host == nullptr || ctx->host->publish_order == nullptr) return;
    ctx->host->publish_order(ctx, order); // a failed publish loses only the message
}

void publish_report(sim_match_ctx *ctx) {
    if (ctx->registration == nullptr) return;
    if (ctx->host == nullptr || ctx->host->publish_report == nullptr) return;
    ctx->host->publish_report(ctx, &ctx->report);
}

} // namespace velmora::sim
