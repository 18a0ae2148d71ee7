// The order index: buy limits and sell limits sorted by limit, the other
// orders in launch order, and a candidate buffer large enough for all of
// them, so that finding a record's candidates never allocates.
#include "matching/sim_order_index.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace velmora::sim {

namespace {

using Entries = sim_order_index::Entries;
using Slice = std::pair<Entries::const_iterator, Entries::const_iterator>;

// Sorted by limit, then by launch number.
bool entry_before(const IndexEntry &a, const IndexEntry &b) {
    return a.limit < b.limit || (a.limit == b.limit && a.seq < b.seq);
}

Entries &bucket_of(sim_order_index &index, int side) {
    if (side > 0) return index.buys;
    if (side < 0) return index.sells;
    return index.others;
}

size_t filed_count(const sim_order_index &index) {
    return index.buys.size() + index.sells.size() + index.others.size();
}

void update_bounds(sim_order_index &index) {
    index.buy_top = index.buys.empty() ? -INFINITY : index.buys.back().limit;
    index.sell_bottom = index.sells.empty() ? INFINITY : index.sells.front().limit;
}

// A record that reaches at least one in this many of the working orders walks
// the list: visiting every node in order costs less than sorting that many.
constexpr size_t kWalkListShare = 2;

// The first entry whose limit is not below `price` (with `or_equal`: not at
// or below it). The caller has made sure that the first entry does not pass
// and the last one does. Without branches on the data: a record's price
// falls anywhere among the limits, and mispredicted steps would cost more
// than the search.
Entries::const_iterator first_beyond(const Entries &entries, double price, bool or_equal) {
    // Entry `base` is not beyond, and the answer lies in (base, base + n].
    size_t base = 0;
    size_t n = entries.size();
    while (n > 1) {
        const size_t half = n / 2;
        const double limit = entries[base + half].limit;
        base = (or_equal ? limit <= price : limit < price) ? base + half : base;
        n -= half;
    }
    return entries.begin() + static_cast<std::ptrdiff_t>(base + 1);
}

// Buys at or above `from` (above, when strict).
Slice buys_reached(const Entries &buys, double from, bool strict) {
    if (std::isnan(from) || buys.empty()) return {buys.end(), buys.end()};
    const double top = buys.back().limit;
    if (strict ? !(top > from) : !(top >= from)) return {buys.end(), buys.end()};
    const double bottom = buys.front().limit;
    if (strict ? bottom > from : bottom >= from) return {buys.begin(), buys.end()}; // all, no search
    return {first_beyond(buys, from, strict), buys.end()};
}

// Sells at or below `to` (below, when strict).
Slice sells_reached(const Entries &sells, double to, bool strict) {
    if (std::isnan(to) || sells.empty()) return {sells.begin(), sells.begin()};
    const double bottom = sells.front().limit;
    if (strict ? !(bottom < to) : !(bottom <= to)) return {sells.begin(), sells.begin()};
    const double top = sells.back().limit;
    if (strict ? top < to : top <= to) return {sells.begin(), sells.end()}; // all, no search
    return {sells.begin(), first_beyond(sells, to, !strict)};
}

size_t length(const Slice &s) { return static_cast<size_t>(s.second - s.first); }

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
    try {
        // The candidate buffer grows first, so that a failure leaves nothing filed.
        const size_t needed = filed_count(index) + 1;
        if (index.scratch.capacity() < needed) index.scratch.reserve(std::max(needed, 2 * index.scratch.capacity()));
        // Newest of its limit: after every entry of the same limit.
        const auto at = std::upper_bound(bucket.begin(), bucket.end(), entry, entry_before);
        bucket.insert(at, entry);
    } catch (const std::bad_alloc &) {
        return false;
    }
    ++index.next_seq;
    update_bounds(index);
    node->launch_seq = entry.seq;
    node->index_limit = limit;
    node->index_side = side;
    return true;
}

bool index_remove(sim_match_ctx *ctx, sim_order_node *node) {
    if (ctx->index == nullptr) return false;
    Entries &bucket = bucket_of(*ctx->index, node->index_side);
    // Found by the key it was filed under; a node of another context (or
    // none) may have the same key but not the same address.
    const IndexEntry key{node->index_limit, node->launch_seq, node};
    const auto at = std::lower_bound(bucket.begin(), bucket.end(), key, entry_before);
    if (at == bucket.end() || at->node != node) return false;
    bucket.erase(at);
    update_bounds(*ctx->index);
    return true;
}

void index_clear(sim_match_ctx *ctx) {
    if (ctx->index == nullptr) return;
    ctx->index->buys.clear();
    ctx->index->sells.clear();
    ctx->index->others.clear();
    ctx->index->scratch.clear();
    update_bounds(*ctx->index);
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
    const size_t count = length(buys) + length(sells) + length(others);
    if (count == 0) return {nullptr, 0, false};
    if (count * kWalkListShare >= filed_count(*index)) return {nullptr, 0, true};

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
