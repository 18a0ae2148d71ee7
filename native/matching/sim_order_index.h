// The working orders of a context filed by direction and limit price, so that
// a market-data record reaches only the orders it can offer something to
// instead of every working order.
//
// Every rule offers a buy limit order something only when its limit is at or
// above some price of the record (strictly above for a printed trade), and a
// sell limit order only when its limit is at or below one. Buy limits and
// sell limits are therefore kept in two ordered trees by limit: a record
// reaches a top slice of the one and a bottom slice of the other, found by a
// search, and usually both are empty. Trees rather than sorted arrays: every
// fill that completes an order and every launch changes them, and in an
// array each change would move half the entries. Orders without a limit or
// without a direction are offered by rules of their own; they are few and
// are candidates for every record.
//
// An order that a record offers nothing meets no lag gate, draws no random
// number and changes nothing, so leaving it out changes nothing. The
// candidates are visited newest first, as the working list holds them, and
// each still goes through the rule's own test and the state and time gates:
// the same orders are offered in the same order as a walk of the whole list
// would offer them, so the fills, their random draws and their trade ids are
// the same. A record that reaches half of the working orders or more walks
// the list itself, which is cheaper than sorting them.
//
// The direction and limit an order is filed under are read from its header
// at launch; a working order's header keeps them while it works.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "matching/sim_id_index.h"
#include "matching/sim_types.h"

namespace velmora::sim {

// Which limit orders a record may offer something to: buys whose limit is at
// least `buy_from` (above it, when `buy_strict`) and sells whose limit is at
// most `sell_to` (below it, when `sell_strict`). A NaN bound reaches no
// limit order of that side. Orders without a limit or a direction are always
// candidates.
struct OfferReach {
    double buy_from;
    bool buy_strict;
    double sell_to;
    bool sell_strict;
};

// One candidate: its launch number and its node.
struct Candidate {
    uint64_t seq;
    sim_order_node *node;
};

// One filed order. Limits are never NaN here: orders without a limit are
// filed with the others, all under one limit.
struct IndexEntry {
    double limit;
    uint64_t seq;
    sim_order_node *node;
};

// Sorted by limit, then by launch number (unique: no two orders share one).
struct EntryBefore {
    bool operator()(const IndexEntry &a, const IndexEntry &b) const {
        return a.limit < b.limit || (a.limit == b.limit && a.seq < b.seq);
    }
};

} // namespace velmora::sim

struct sim_order_index {
    using Entries = std::set<velmora::sim::IndexEntry, velmora::sim::EntryBefore>;
    Entries buys;   // buy limits by limit, then launch number
    Entries sells;  // sell limits by limit, then launch number
    Entries others; // orders without a limit or a direction, by launch number
    // The highest buy limit and the lowest sell limit (infinities when there
    // are none), for the common answer "nothing reached" at a glance.
    double buy_top = -INFINITY;
    double sell_bottom = INFINITY;
    std::vector<velmora::sim::Candidate> scratch; // capacity: every filed order
    uint64_t next_seq = 0;
    velmora::sim::IdIndex ids; // the same orders by order id (sim_id_index.h)
};

namespace velmora::sim {

// False when a record with this reach surely offers nothing to any filed
// order; true when it may.
inline bool may_reach_any(const sim_order_index &index, const OfferReach &reach) {
    if (!index.others.empty()) return true;
    if (reach.buy_strict ? index.buy_top > reach.buy_from : index.buy_top >= reach.buy_from) return true;
    return reach.sell_strict ? index.sell_bottom < reach.sell_to : index.sell_bottom <= reach.sell_to;
}

// The candidates of one record, newest first; or, with walk_list set, the
// advice to walk the working list instead. Valid until the next call on the
// same context.
struct Candidates {
    const Candidate *list;
    size_t count;
    bool walk_list;
};

// Files a node by its header's direction and limit and by its order id, and
// gives it its launch number; false when memory ran out (nothing changed
// then).
bool index_add(sim_match_ctx *ctx, sim_order_node *node);
// Takes the node out; false when it is not filed in this context.
bool index_remove(sim_match_ctx *ctx, sim_order_node *node);
// The newest filed node whose id equals `id` (c_compare_long_id, the node's
// id first), or null.
sim_order_node *index_find_id(const sim_match_ctx *ctx, const long_md_id &id);
// Forgets every node (the memory stays for the next orders).
void index_clear(sim_match_ctx *ctx);
// Frees the index.
void index_release(sim_match_ctx *ctx);
// The working orders that a record with this reach may offer something to.
// Allocates nothing.
Candidates index_candidates(sim_match_ctx *ctx, const OfferReach &reach);

} // namespace velmora::sim
