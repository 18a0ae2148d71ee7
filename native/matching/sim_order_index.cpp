// The order index: buy limits and sell limits ordered by limit, the other
// orders in launch order, and a candidate buffer large enough for all of
// them, so that finding a record's candidates never allocates.
#include "matching/sim_order_index.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

namespace velmora::sim {

namespace {

using Entries = sim_order_index::Entries;
using Slice = std::pair<Entries::const_iterator, Entries::const_iterator>;

constexpr uint64_t kFirstSeq = 0;
constexpr uint64_t kLastSeq = std::numeric_limits<uint64_t>::max();

Entries &bucket_of(sim_order_index &index, int side) {
    if (side > 0) return index.buys;
    if (side < 0) return index.sells;
    return index.others;
}

size_t filed_count(const sim_order_index &index) {
    return index.buys.size() + index.sells.size() + index.others.size();
}

void update_bounds(sim_order_index &index) {
    index.buy_top = index.buys.empty() ? -INFINITY : std::prev(index.buys.end())->limit;
    index.sell_bottom = index.sells.empty() ? INFINITY : index.sells.begin()->limit;
}

// A record that reaches at least one in this many of the working orders walks
// the list: visiting every node in order costs less than sorting that many.
constexpr size_t kWalkListShare = 2;

// The first entry whose limit is above `price` (with `or_equal`: at or above
// it); every order of one limit lies between these two probes.
Entries::const_iterator first_from(const Entries &entries, double price, bool or_equal) {
    return or_equal ? entries.lower_bound(IndexEntry{price, kFirstSeq, nullptr})
                    : entries.upper_bound(IndexEntry{price, kLastSeq, nullptr});
}

// Buys at or above `from` (above, when strict).
Slice buys_reached(const Entries &buys, double from, bool strict) {
    if (std::isnan(from) || buys.empty()) return {buys.end(), buys.end()};
    const double top = std::prev(buys.end())->limit;
    if (strict ? !(top > from) : !(top >= from)) return {buys.end(), buys.end()};
    const double bottom = buys.begin()->limit;
    if (strict ? bottom > from : bottom >= from) return {buys.begin(), buys.end()}; // all, no search
    return {first_from(buys, from, !strict), buys.end()};
}

// Sells at or below `to` (below, when strict).
Slice sells_reached(const Entries &sells, double to, bool strict) {
    if (std::isnan(to) || sells.empty()) return {sells.begin(), sells.begin()};
    const double bottom = sells.begin()->limit;
    if (strict ? !(bottom < to) : !(bottom <= to)) return {sells.begin(), sells.begin()};
    const double top = std::prev(sells.end())->limit;
    if (strict ? top < to : top <= to) return {sells.begin(), sells.end()}; // all, no search
    return {sells.begin(), first_from(sells, to, strict)};
}

// The entries of a slice, counted up to `cap` (past it the count is not needed).
size_t length_upto(const Slice &s, size_t cap) {
    size_t n = 0;
    for (auto it = s.first; it != s.second && n < cap; ++it) ++n;
    return n;
}

void append(std::vector<Candidate> &out, const Slice &s) {
    for (auto it = s.first; it != s.second; ++it) out.push_back({it->seq, it->node});
}

} // namespace

bool index_add(sim_match_ctx *ctx, sim_order_node *node) {
    if (ctx->index == nullptr) {
        ctx->index = new (std::nothrow) sim_order_index();
        if (ctx->index == nullptr) return false;
    }
    sim_order_index &index = *ctx->index;
    const md_trade_instruction *const header = node->header;
    const int sign = md_side_sign_of(header->side);
    const int side = std::isnan(header->limit_price) ? 0 : sign;
    // The others go by launch number alone: they share one key limit.
    const double limit = side != 0 ? header->limit_price : 0.0;
    Entries &bucket = bucket_of(index, side);
    const IndexEntry entry{limit, index.next_seq, node};
    if (!index.ids.reserve_one()) return false;
    try {
        // The candidate buffer grows first, so that a failure leaves nothing filed.
        const size_t needed = filed_count(index) + 1;
        if (index.scratch.capacity() < needed) index.scratch.reserve(std::max(needed, 2 * index.scratch.capacity()));
        // Newest of its limit: its launch number is the largest yet.
        bucket.insert(bucket.end(), entry);
    } catch (const std::bad_alloc &) {
        return false;
    }
    ++index.next_seq;
    update_bounds(index);
    node->launch_seq = entry.seq;
    node->index_limit = limit;
    node->index_side = side;
    index.ids.add(node);
    return true;
}

bool index_remove(sim_match_ctx *ctx, sim_order_node *node) {
    if (ctx->index == nullptr) return false;
    Entries &bucket = bucket_of(*ctx->index, node->index_side);
    // Found by the key it was filed under; a node of another context (or
    // none) may have the same key but not the same address.
    const auto at = bucket.find(IndexEntry{node->index_limit, node->launch_seq, node});
    if (at == bucket.end() || at->node != node) return false;
    bucket.erase(at);
    ctx->index->ids.remove(node);
    update_bounds(*ctx->index);
    return true;
}

void index_clear(sim_match_ctx *ctx) {
    if (ctx->index == nullptr) return;
    ctx->index->buys.clear();
    ctx->index->sells.clear();
    ctx->index->others.clear();
    ctx->index->scratch.clear();
    ctx->index->ids.clear();
    update_bounds(*ctx->index);
}

sim_order_node *index_find_id(const sim_match_ctx *ctx, const long_md_id &id) {
    return ctx->index != nullptr ? ctx->index->ids.find(id) : nullptr;
}

void index_release(sim_match_ctx *ctx) {
    delete ctx->index;
    ctx->index = nullptr;
}

Candidates index_candidates(sim_match_ctx *ctx, const OfferReach &reach) {
    sim_order_index *const index = ctx->index;
    if (index == nullptr) return {nullptr, 0, false};
    const Slice buys = buys_reached(index->buys, reach.buy_from, reach.buy_strict);
    const Slice sells = sells_reached(index->sells, reach.sell_to, reach.sell_strict);
    const Slice others{index->others.begin(), index->others.end()};
    // Counted only as far as the choice between the two ways needs.
    const size_t enough = (filed_count(*index) + kWalkListShare - 1) / kWalkListShare;
    size_t count = length_upto(buys, enough);
    if (count < enough) count += length_upto(sells, enough - count);
    if (count < enough) count += std::min(index->others.size(), enough - count);
    if (count == 0) return {nullptr, 0, false};
    if (count >= enough) return {nullptr, 0, true};

    // Within the capacity index_add reserved: no allocation here.
    std::vector<Candidate> &out = index->scratch;
    out.clear();
    append(out, buys);
    append(out, sells);
    append(out, others);
    if (count > 1) {
        std::sort(out.begin(), out.end(), [](const Candidate &a, const Candidate &b) { return a.seq > b.seq; });
    }
    return {out.data(), out.size(), false};
}

} // namespace velmora::sim
