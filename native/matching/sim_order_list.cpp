// The working list: a doubly linked list of order nodes, newest first, filed
// in the order index by side and limit and by order id (a node is in the one
// exactly when it is in the other).
#include <cstdlib>

#include "matching/sim_internal.h"
#include "matching/sim_order_index.h"

namespace velmora::sim {

bool push_node(sim_match_ctx *ctx, sim_order_node *node) {
    // Nodes enter the list only here, and every node that leaves it ends in
    // destroy_node (right after unlink_node, or from drop_all_nodes), which
    // lets go of the header: it is held exactly while its node lives.
    if (!hold_record(ctx, node->header)) return false;
    if (!index_add(ctx, node)) {
        release_record(ctx, node->header);
        return false;
    }
    node->prev = nullptr;
    node->next = ctx->orders;
    if (ctx->orders != nullptr) ctx->orders->prev = node;
    ctx->orders = node;
    ++ctx->n_working;
    return true;
}

bool unlink_node(sim_match_ctx *ctx, sim_order_node *node) {
    // The index knows whether the node is this context's, without a walk.
    if (!index_remove(ctx, node)) return false;
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        ctx->orders = node->next;
    }
    if (node->next != nullptr) node->next->prev = node->prev;
    node->next = nullptr;
    node->prev = nullptr;
    --ctx->n_working;
    return true;
}

void destroy_node(const sim_match_ctx *ctx, sim_order_node *node) {
    // Before the object reference goes: dropping it may free the header.
    release_record(ctx, node->header);
    release_order(ctx, node->order);
    std::free(node);
}

void drop_all_nodes(sim_match_ctx *ctx) {
    sim_order_node *node = ctx->orders;
    ctx->orders = nullptr;
    ctx->n_working = 0;
    index_clear(ctx);
    while (node != nullptr) {
        sim_order_node *const next = node->next;
        destroy_node(ctx, node);
        node = next;
    }
}

} // namespace velmora::sim

extern "C" sim_order_node *c_sim_find_order(sim_match_ctx *ctx, const long_md_id *id) {
    if (ctx == nullptr || id == nullptr) return nullptr;
    // Every linked node is filed by its id, so the index finds what a walk
    // from the head would find first: the newest node whose id equals.
    return velmora::sim::index_find_id(ctx, *id);
}
