// The host hooks: references to order objects, holds on their headers and
// publishing on the bus.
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

bool hold_record(const sim_match_ctx *ctx, const md_trade_instruction *header) {
    if (ctx->host == nullptr || ctx->host->hold_record == nullptr) return true;
    return ctx->host->hold_record(header) == 0;
}

void release_record(const sim_match_ctx *ctx, const md_trade_instruction *header) {
    if (ctx->host != nullptr && ctx->host->release_record != nullptr) ctx->host->release_record(header);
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
