// Listeners: the owner's callbacks for placed, filled and canceled orders.
#include <cstdlib>

#include "matching/sim_internal.h"

using namespace velmora::sim;

namespace velmora::sim {

void notify_listeners(sim_match_ctx *ctx, int event, sim_order_node *node, void *data) {
    sim_listener *const outer = ctx->notifying;
    sim_listener *listener = ctx->listeners;
    while (listener != nullptr) {
        sim_listener *const next = listener->next; // the listener may remove itself
        ctx->notifying = listener;
        if (listener->fn != nullptr) listener->fn(ctx, event, node, data, listener->user);
        listener = next;
    }
    ctx->notifying = outer;
}

} // namespace velmora::sim

extern "C" {

sim_listener *c_sim_add_listener(sim_match_ctx *ctx, sim_listener_fn fn, void *user) {
    if (ctx == nullptr) return nullptr;
    // Appending is safe from inside an operation; another thread's is waited out.
    ContextClaim claim(ctx, SIM_REENTRY_NEST);
    auto *listener = static_cast<sim_listener *>(std::calloc(1, sizeof(sim_listener)));
    if (listener == nullptr) return nullptr;
    listener->fn = fn;
    listener->user = user;
    listener->id = listener;

    sim_listener **tail = &ctx->listeners;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = listener;
    return listener;
}

int c_sim_remove_listener(sim_match_ctx *ctx, void *id) {
    if (ctx == nullptr || id == nullptr) return SIM_ERR_NULL;
    ContextClaim claim(ctx, SIM_REENTRY_NEST);
    for (sim_listener **link = &ctx->listeners; *link != nullptr; link = &(*link)->next) {
        sim_listener *const listener = *link;
        if (listener->id != id) continue;
        // Inside an operation the notify loop may already hold the next
        // listener; only the one being called may go (it is not touched again).
        if (claim.nested() && listener != ctx->notifying) return SIM_ERR_BUSY;
        if (listener == ctx->notifying) ctx->notifying = nullptr;
        *link = listener->next;
        std::free(listener);
        return SIM_OK;
    }
    return SIM_ERR_NULL;
}

void c_sim_notify(sim_match_ctx *ctx, int event, sim_order_node *node, void *data) {
    if (ctx == nullptr) return;
    ContextClaim claim(ctx, SIM_REENTRY_NEST);
    notify_listeners(ctx, event, node, data);
}

} // extern "C"
