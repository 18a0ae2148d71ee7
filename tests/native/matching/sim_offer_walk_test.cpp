// The matching core reaches only the working orders a record can offer
// something to. Whatever shortcut it takes, it must offer exactly what a walk
// of the whole working list offers, in the same order: the same fills, the
// same random draws, the same trade ids. Checked on seeded random sessions
// against a plain list walk kept here, fed the same launches, cancels,
// outside state changes and records of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "sim_test_support.h"

namespace {

using namespace simtest;

// ---- The plain walk ----

struct Offer {
    bool made = false;
    double volume = NAN;
    double price = NAN;
};

Offer offer(double volume, double price) { return {true, volume, price}; }

int sign_of(md_side side) { return md_side_sign_of(side); }

Offer transaction_offer(const md_transaction &t, const md_trade_instruction &o) {
    const int s = sign_of(o.side);
    const double limit = o.limit_price;
    bool made = false;
    if (std::isnan(limit)) made = s * sign_of(t.side) > 0;
    else if (s > 0) made = limit > t.price;
    else if (s < 0) made = limit < t.price;
    return made ? offer(t.volume, t.price) : Offer{};
}

Offer order_record_offer(const md_order &r, const md_trade_instruction &o) {
    if (!(r.volume > 0.0)) return {};
    const int s = sign_of(o.side);
    const int t = sign_of(r.side);
    const double limit = o.limit_price;
    bool made = false;
    if (std::isnan(limit)) made = (s > 0 && t < 0) || (s < 0 && t > 0);
    else if (s > 0) made = limit >= r.price;
    else if (s < 0) made = limit <= r.price;
    return made ? offer(r.volume, r.price) : Offer{};
}

Offer tick_lite_offer(const md_tick_lite &q, const md_trade_instruction &o) {
    const int s = sign_of(o.side);
    const double limit = o.limit_price;
    const bool market = std::isnan(limit);
    if (s > 0 && q.ask_volume > 0.0 && (market || limit >= q.ask_price)) return offer(q.ask_volume, q.ask_price);
    if (s < 0 && q.bid_volume > 0.0 && (market || limit <= q.bid_price)) return offer(q.bid_volume, q.bid_price);
    return {};
}

Offer book_offer(const md_tick &q, const md_trade_instruction &o) {
    const int s = sign_of(o.side);
    const md_orderbook *book = s > 0 ? q.ask_book : q.bid_book;
    if (book == nullptr) return {};
    const double limit = o.limit_price;
    const bool market = std::isnan(limit);
    const uint64_t levels = std::min(book->size, book->capacity);
    if (!market) {
        if (levels == 0 || s == 0) return {};
        const double best = book->entries[0].price;
        if (s > 0 ? !(limit >= best) : !(best >= limit)) return {};
    }
    const double remaining = o.volume - o.filled_volume;
    double q_sum = 0.0, n_sum = 0.0;
    for (uint64_t i = 0; i < levels; ++i) {
        const md_orderbook_entry &level = book->entries[i];
        if (!market && (s > 0 ? !(level.price <= limit) : !(level.price >= limit))) break;
        if (!(q_sum < remaining)) break;
        if (!(level.volume > 0.0)) continue;
        const double k = std::min(level.volume, remaining - q_sum);
        q_sum += k;
        n_sum += k * level.price;
    }
    return q_sum > 0.0 ? offer(q_sum, n_sum / q_sum) : Offer{};
}

Offer bar_offer(const md_bar &b, const md_trade_instruction &o) {
    const int s = sign_of(o.side);
    const double limit = o.limit_price;
    if (s == 0) return {};
    if (std::isnan(limit)) return b.volume > 0.0 ? offer(NAN, b.notional / b.volume) : Offer{};
    if (s > 0) {
        if (limit > b.high_price) return offer(NAN, b.high_price);
        if (limit > b.low_price) return offer(NAN, limit);
        return {};
    }
    if (limit < b.low_price) return offer(NAN, b.low_price);
    if (limit < b.high_price) return offer(NAN, limit);
    return {};
}

Offer offer_of(const md_variant *h, const md_trade_instruction &o, bool incremental) {
    switch (h->meta.dtype) {
    case DTYPE_TRANSACTION: return transaction_offer(h->transaction, o);
    case DTYPE_ORDER: return incremental ? order_record_offer(h->order, o) : Offer{};
    case DTYPE_TICK_LITE: return tick_lite_offer(h->tick_lite, o);
    case DTYPE_TICK: return book_offer(h->tick, o);
    case DTYPE_BAR: return bar_offer(h->bar, o);
    default: return {};
    }
}

// Moves the clock and the price, then offers the record to every working
// order from the head of the list, each through the core's own fill step.
void walk_market_data(sim_match_ctx *ctx, const md_variant *h) {
    ctx->timestamp = h->meta.timestamp;
    ctx->last_price = c_md_get_price(h);
    if (h->meta.dtype == DTYPE_TRANSACTION) ++ctx->transaction_count;
    sim_order_node *node = ctx->orders;
    while (node != nullptr) {
        sim_order_node *const next = node->next;
        const md_trade_instruction *o = node->header;
        if (o != nullptr && md_state_is_working(o->order_state) && !(o->meta.timestamp > h->meta.timestamp)) {
            const Offer f = offer_of(h, *o, ctx->incremental_order_volume != 0);
            if (f.made) c_sim_fill(ctx, node, f.volume, f.price);
        }
        node = next;
    }
}

// ---- Two contexts fed alike ----

// One context with its listeners and the orders launched on it, which live
// for the whole session (nodes borrow their headers); order n is
// orders[n - 1].
class Side {
public:
    explicit Side(const Settings &s) : ctx(make_context(s)), recorder(ctx.get()) {
        meddler_ = c_sim_add_listener(ctx.get(), &Side::meddle, this);
    }
    ~Side() { c_sim_remove_listener(ctx.get(), meddler_); }
    Side(const Side &) = delete;
    Side &operator=(const Side &) = delete;

    md_trade_instruction *header(uint64_t id) {
        return id >= 1 && id <= orders.size() ? orders[id - 1].get() : nullptr;
    }

    Context ctx;
    Recorder recorder;
    std::deque<Order> orders;

private:
    // A listener that changes another order while a record is being matched:
    // a fill of order n puts order n + 1, when it works, out of matching
    // (n % 5 == 0) or back in from the canceling state (n % 5 == 1), so the
    // walk must read every order's state when it reaches it.
    static void meddle(sim_match_ctx *, int event, sim_order_node *node, void *, void *user) {
        if (event != SIM_EVENT_FILL) return;
        Side *self = static_cast<Side *>(user);
        const uint64_t n = id_number(node->order_id);
        md_trade_instruction *next = self->header(n + 1);
        if (next == nullptr) return;
        if (n % 5 == 0 && md_state_is_working(next->order_state)) next->order_state = STATE_PENDING;
        if (n % 5 == 1 && next->order_state == STATE_PENDING) next->order_state = STATE_CANCELING;
    }
    void *meddler_ = nullptr;
};

std::string describe(const md_trade_instruction &o) {
    return "order " + std::to_string(id_number(o.order_id)) + " state " + std::to_string(o.order_state) +
           " filled " + std::to_string(o.filled_volume);
}

// Everything observable of the two contexts is the same; listener events
// from `first_event` on (the earlier ones were compared before).
void expect_same(Side &indexed, Side &walked, size_t step, size_t first_event) {
    SCOPED_TRACE("step " + std::to_string(step));
    const sim_match_ctx &a = *indexed.ctx;
    const sim_match_ctx &b = *walked.ctx;
    ASSERT_EQ(a.rng_state, b.rng_state);
    ASSERT_EQ(a.n_working, b.n_working);
    ASSERT_EQ(a.n_finished, b.n_finished);
    ASSERT_EQ(a.transaction_count, b.transaction_count);
    ASSERT_EQ(std::memcmp(&a.timestamp, &b.timestamp, sizeof a.timestamp), 0);
    ASSERT_EQ(std::memcmp(&a.last_price, &b.last_price, sizeof a.last_price), 0);

    const std::vector<Event> &ea = indexed.recorder.events;
    const std::vector<Event> &eb = walked.recorder.events;
    ASSERT_EQ(ea.size(), eb.size());
    for (size_t i = first_event; i < ea.size(); ++i) {
        ASSERT_EQ(ea[i].event, eb[i].event) << "event " << i;
        ASSERT_EQ(ea[i].order_id, eb[i].order_id) << "event " << i;
        ASSERT_EQ(ea[i].state, eb[i].state) << "event " << i;
        ASSERT_EQ(ea[i].linked, eb[i].linked) << "event " << i;
        ASSERT_EQ(std::memcmp(&ea[i].report, &eb[i].report, sizeof ea[i].report), 0) << "event " << i;
    }

    const sim_order_node *na = a.orders;
    const sim_order_node *nb = b.orders;
    for (; na != nullptr && nb != nullptr; na = na->next, nb = nb->next) {
        ASSERT_EQ(id_number(na->order_id), id_number(nb->order_id));
    }
    ASSERT_EQ(na, nullptr);
    ASSERT_EQ(nb, nullptr);

    ASSERT_EQ(indexed.orders.size(), walked.orders.size());
    for (size_t i = 0; i < indexed.orders.size(); ++i) {
        const md_trade_instruction &oa = *indexed.orders[i].get();
        const md_trade_instruction &ob = *walked.orders[i].get();
        ASSERT_EQ(std::memcmp(&oa, &ob, sizeof oa), 0) << describe(oa) << " / " << describe(ob);
    }
}

// ---- Random sessions ----

struct SessionShape {
    const char *name;
    size_t resting; // working orders the session keeps about
    double near;    // share of limit orders placed near the market
    int deepest;    // how many cents through the market a near order may be
    double size;    // order volumes are this many times 100, 200, 300 or 0.5
    size_t steps;
};

class Session {
public:
    Session(uint64_t seed, const SessionShape &shape) : rng_(seed), shape_(shape) {
        settings_.hit_prob = pick({1.0, 1.0, 0.6});
        settings_.lag_ts = pick({0.0, 0.0, 3.0});
        settings_.lag_n_transaction = pick<uint64_t>({0, 0, 2});
        settings_.instant_fill = chance(0.5);
        settings_.incremental_order_volume = chance(0.5);
        settings_.slippery_rate = pick({0.0, 0.001});
        settings_.fee_rate = 0.0003;
        settings_.seed = seed * 2654435761u + 1;
    }

    void run() {
        Side indexed(settings_);
        Side walked(settings_);
        for (size_t step = 0; step < shape_.steps; ++step) {
            const size_t first_event = indexed.recorder.events.size();
            this->step(indexed, walked);
            expect_same(indexed, walked, step, first_event);
            if (::testing::Test::HasFatalFailure()) return;
        }
        // A session that never filled would check little.
        EXPECT_GT(indexed.recorder.fills().size(), 0u);
    }

private:
    template <typename T> T pick(std::initializer_list<T> values) {
        std::uniform_int_distribution<size_t> d(0, values.size() - 1);
        return *(values.begin() + d(rng_));
    }
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Prices on a grid of cents, so that equal prices meet exactly.
    double price_at(int ticks_from_mid) const { return (mid_ + ticks_from_mid) * 0.01; }

    void step(Side &indexed, Side &walked) {
        mid_ += uniform(-2, 2);
        const size_t working = indexed.ctx->n_working;
        const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
        if (roll < (working < shape_.resting ? 0.45 : 0.08)) return launch(indexed, walked);
        if (roll < 0.55) return cancel(indexed, walked);
        if (roll < 0.57) return change_state(indexed, walked);
        if (roll < 0.572) {
            ASSERT_EQ(c_sim_eod(indexed.ctx.get()), c_sim_eod(walked.ctx.get()));
            return;
        }
        market_data(indexed, walked);
    }

    void launch(Side &indexed, Side &walked) {
        const uint64_t id = indexed.orders.size() + 1;
        const md_side side = chance(0.03) ? pick<md_side>({SIDE_CANCEL, SIDE_OPEN})
                                          : pick<md_side>({SIDE_BUY, SIDE_SELL, SIDE_BID, SIDE_ASK});
        double limit = NAN; // a market order now and then
        if (!chance(0.06)) {
            // Resting away from the market on its own side, or near it and
            // mostly through it (a negative distance crosses).
            const int away = chance(shape_.near) ? uniform(-shape_.deepest, 2) : uniform(2, 40);
            limit = price_at(sign_of(side) > 0 ? -away : away);
            if (chance(0.01)) limit = sign_of(side) > 0 ? INFINITY : -INFINITY;
        }
        const double volume = pick({100.0, 200.0, 300.0, 0.5}) * shape_.size;
        // Some orders are stamped after the records that follow them.
        const double stamp = clock_ + (chance(0.05) ? 3.0 : 0.0);
        indexed.orders.push_back(make_order(id, side, volume, limit, stamp));
        walked.orders.push_back(make_order(id, side, volume, limit, stamp));
        // Now and then the id of an earlier order, which may still work.
        md_trade_instruction *a = indexed.orders.back().get();
        md_trade_instruction *b = walked.orders.back().get();
        if (id > 1 && chance(0.02)) a->order_id = b->order_id = numeric_id(uniform(1, static_cast<int>(id) - 1));
        ASSERT_EQ(c_sim_launch(indexed.ctx.get(), a, nullptr), c_sim_launch(walked.ctx.get(), b, nullptr));
    }

    // A working order's id (newest first, a random depth), or an unknown one.
    long_md_id some_working_id(const sim_match_ctx *ctx) {
        if (ctx->n_working == 0 || chance(0.05)) return numeric_id(1u << 30);
        size_t depth = std::uniform_int_distribution<size_t>(0, ctx->n_working - 1)(rng_);
        const sim_order_node *node = ctx->orders;
        while (depth-- > 0) node = node->next;
        return node->order_id;
    }

    void cancel(Side &indexed, Side &walked) {
        const long_md_id id = some_working_id(indexed.ctx.get());
        ASSERT_EQ(c_sim_cancel(indexed.ctx.get(), &id), c_sim_cancel(walked.ctx.get(), &id));
    }

    // A state set from outside, as an owner may: out of matching and back.
    void change_state(Side &indexed, Side &walked) {
        const long_md_id id = some_working_id(indexed.ctx.get());
        const md_order_state state = pick<md_order_state>({STATE_PENDING, STATE_SENT, STATE_PLACED, STATE_CANCELING,
                                                           STATE_FILLED});
        sim_order_node *a = c_sim_find_order(indexed.ctx.get(), &id);
        sim_order_node *b = c_sim_find_order(walked.ctx.get(), &id);
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (a == nullptr) return;
        a->header->order_state = state;
        b->header->order_state = state;
    }

    void market_data(Side &indexed, Side &walked) {
        clock_ += 1.0;
        const int kind = uniform(0, 4);
        // Odd values now and then: no price, no volume, negative volume.
        const double odd = chance(0.03) ? pick<double>({NAN, 0.0, -100.0}) : 1.0;
        const double volume = pick({50.0, 150.0, 400.0}) * (std::isnan(odd) ? 1.0 : odd);
        const double price = price_at(uniform(-3, 3)) * (std::isnan(odd) ? odd : 1.0);
        const md_side side = pick<md_side>({SIDE_BUY, SIDE_SELL, SIDE_CANCEL});
        switch (kind) {
        case 0: {
            auto r = transaction(clock_, price, volume, side);
            feed(indexed, walked, r.md());
            break;
        }
        case 1: {
            auto r = order_record(clock_, price, volume, side);
            feed(indexed, walked, r.md());
            break;
        }
        case 2: {
            const double spread = uniform(1, 3);
            auto r = tick_lite(clock_, price_at(-static_cast<int>(spread)), volume, price_at(static_cast<int>(spread)),
                               chance(0.1) ? 0.0 : volume, price);
            feed(indexed, walked, r.md());
            break;
        }
        case 3: {
            std::vector<Level> bids, asks;
            const int depth_bids = chance(0.1) ? 0 : uniform(1, 5);
            const int depth_asks = chance(0.1) ? 0 : uniform(1, 5);
            for (int i = 0; i < depth_bids; ++i) bids.push_back({price_at(-1 - 2 * i), 100.0 * (i + 1)});
            for (int i = 0; i < depth_asks; ++i) asks.push_back({price_at(1 + 2 * i), 100.0 * (i + 1)});
            const bool no_bids = chance(0.05);
            Tick t = tick(clock_, price, no_bids ? nullptr : &bids, &asks);
            feed(indexed, walked, reinterpret_cast<const md_variant *>(t.header.get()));
            break;
        }
        default: {
            const int low = uniform(-6, 0);
            const int high = low + uniform(0, 6);
            auto r = bar(clock_, price_at(high), price_at(low), price, volume, volume * price);
            if (chance(0.03)) r->high_price = NAN;
            feed(indexed, walked, r.md());
            break;
        }
        }
    }

    static void feed(Side &indexed, Side &walked, const md_variant *h) {
        ASSERT_EQ(c_sim_on_market_data(indexed.ctx.get(), h), SIM_OK);
        walk_market_data(walked.ctx.get(), h);
    }

    std::mt19937_64 rng_;
    SessionShape shape_;
    Settings settings_;
    int mid_ = 1000; // in cents
    double clock_ = 1.0;
};

TEST(SimOfferWalk, RandomSessionsMatchAWalkOfTheWholeList) {
    // Few orders, a few dozen, hundreds with a handful in reach of each
    // record, and dozens of large orders most of which each record reaches.
    const SessionShape shapes[] = {{"few", 6, 0.15, 6, 1.0, 1500},
                                   {"dozens", 40, 0.15, 6, 1.0, 2000},
                                   {"hundreds", 400, 0.15, 6, 1.0, 2500},
                                   {"dense", 60, 0.8, 30, 50.0, 2000}};
    for (const SessionShape &shape : shapes) {
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(shape.name) + " seed " + std::to_string(seed));
            Session(seed, shape).run();
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace
