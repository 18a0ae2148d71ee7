// The working list: a singly linked list of order nodes, newest first,
// searched linearly by order id.
#include <cstdlib>

#include "matching/sim_internal.h"

namespace velmora::sim {

void push_node(sim_match_ctx *ctx, sim_order_node *node) {
    node->next = ctx->orders;
    ctx->orders = node;
    ++ctx->n_working;
}

bool unlink_node(sim_match_ctx *ctx, sim_order_node *node) {
    for (sim_order_node **link = &ctx->orders; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            node->next = nullptr;
            --ctx->n_working;
            return true;
        }
    }
    return false;
}

void destroy_node(const sim_match_ctx *ctx, sim_order_node *node) {
    release_order(ctx, node->order);
    std::free(node);
}

void drop_all_nodes(sim_match_ctx *ctx) {
    sim_order_node *node = ctx->orders;
    ctx->orders = nullptr;
    ctx->n_working = 0;
    while (node != nullptr) {
        sim_order_node *const next = node->next;
        destroy_node(ctx, node);
        node = next;
    }
}

} // namespace velmora::sim

extern "C" sim_order_node *c_sim_find_order(sim_match_ctx *ctx, const long_md_id *id) {
    if (ctx == nullptr || id == nullptr) return nullptr;
    for (sim_order_node *node = ctx->orders; node != nullptr; node = node->next) {
        // The node's id goes first: its kind decides how the two compare.
        if (c_compare_long_id(&node->order_id, id) == 0) return node;
    }
    return nullptr;
}
