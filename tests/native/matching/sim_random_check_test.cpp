// Random sessions through the whole core: whatever the settings and the
// data, the reports of an order add up exactly to its filled volume and
// notional, no order is ever filled beyond its volume or past its limit, and
// the working list agrees with the orders' states.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <random>

#include "sim_test_support.h"

namespace {

using namespace simtest;

// Per-order sums of what the fill reports carried, compared at the end of a session with the
// order's own filled_volume, filled_notional and fee.
struct Totals {
    double volume = 0.0;
    double notional = 0.0;
    double fee = 0.0;
    int fills = 0;
};

// State shared between the listener and the session: by_order is keyed by id_number of the order
// id, and violations keeps the text of each broken rule, so a session runs to its end and then
// reports the first one.
struct Ledger {
    std::map<uint64_t, Totals> by_order;
    std::vector<std::string> violations;
};

// Listener that ignores every event except SIM_EVENT_FILL; for each fill it adds the report to its
// order's totals and then checks that fill against the order header it belongs to.
void record_fill(sim_match_ctx *, int event, sim_order_node *node, void *data, void *user) {
    if (event != SIM_EVENT_FILL) return;
    auto *ledger = static_cast<Ledger *>(user);
    const auto *report = static_cast<const md_trade_report *>(data);
    const md_trade_instruction *order = node->header;
    Totals &t = ledger->by_order[id_number(node->order_id)];
    t.volume += report->volume;
    // Notional is summed as an absolute value, so check_totals only passes if the order keeps
    // filled_notional as a non-negative sum.
    t.notional += std::fabs(report->notional);
    t.fee += report->fee;
    ++t.fills;
    const int sign = md_side_sign_of(order->side);
    auto fail = [&](const char *what) { ledger->violations.push_back(what); };
    if (!(report->volume > 0.0)) fail("a report without positive volume");
    if (!std::isfinite(report->price)) fail("a report at a price that is not finite");
    if (order->filled_volume > order->volume) fail("filled beyond the ordered volume");
    // A NaN limit marks a market order, so only priced orders get the limit check; for example, a
    // buy limited at 10.00 reported at 10.01 records "a buy above its limit".
    if (!std::isnan(order->limit_price)) {
        if (sign > 0 && report->price > order->limit_price) fail("a buy above its limit");
        if (sign < 0 && report->price < order->limit_price) fail("a sell below its limit");
    }
    // Compares the whole long_md_id byte for byte, so the id type and any padding must match as
    // well as the number.
    if (std::memcmp(&report->order_id, &order->order_id, sizeof(long_md_id)) != 0) fail("a report for another id");
}

// One seeded session: the constructor draws the settings and registers the listener, run drives
// random operations, and the checks read both the context and the launched orders.
class RandomSession {
public:
    explicit RandomSession(uint32_t seed) : rng_(seed) {
        Settings s;
        // Each pick is uniform over its list, so a repeated entry doubles its chance; for example,
        // lag_ts is 0.0 two times in three.
        s.fee_rate = pick({0.0, 0.0003});
        s.instant_fill = coin();
        s.lag_ts = pick({0.0, 0.0, 1.5});
        s.lag_n_transaction = static_cast<uint64_t>(pick({0.0, 0.0, 2.0}));
        s.hit_prob = pick({1.0, 0.6});
        s.slippery_rate = pick({0.0, 0.001});
        s.incremental_order_volume = coin();
        // seed starts at 1, so seed + 1 is never zero and the context's generator never starts
        // from the clock; each session can be replayed from its seed.
        s.seed = seed + 1;
        ctx_ = make_context(s);
        c_sim_add_listener(ctx_.get(), record_fill, &ledger_);
    }

    // Each step advances the clock by a draw in [0, 1), so timestamps never go down, then picks
    // launch 25%, cancel 5%, end of day 1% or market data 69%; a failed ASSERT only leaves run,
    // not the test.
    void run(int steps) {
        for (int i = 0; i < steps; ++i) {
            clock_ += uniform(0.0, 1.0);
            const double r = uniform(0.0, 1.0);
            if (r < 0.25) launch();
            else if (r < 0.30) cancel_one();
            else if (r < 0.31) ASSERT_EQ(c_sim_eod(ctx_.get()), SIM_OK);
            else feed();
            check_list();
        }
        check_totals();
        // gtest streams the message only when the check fails, so front() is read only when
        // violations is non-empty.
        EXPECT_TRUE(ledger_.violations.empty()) << ledger_.violations.front();
    }

    int fills() const {
        int n = 0;
        for (const auto &[id, t] : ledger_.by_order) n += t.fills;
        return n;
    }

private:
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool coin() { return integer(0, 1) == 1; }
    double pick(std::initializer_list<double> values) {
        // integer is inclusive at both ends, so the index is always in range; an empty list is
        // never passed.
        return *(values.begin() + integer(0, static_cast<int>(values.size()) - 1));
    }
    // Prices are rounded to cents in [9.5, 10.5]; for example, a draw of 9.8734 becomes 987.34,
    // then 987, then 9.87.
    double price() { return std::round(uniform(9.5, 10.5) * 100.0) / 100.0; }
    md_side side() { return coin() ? SIDE_BUY : SIDE_SELL; }

    void launch() {
        // One launch in four is a market order (NaN limit), and one in 21 has no direction
        // (SIDE_OPEN).
        const double limit = integer(0, 3) == 0 ? NAN : price();
        const md_side s = integer(0, 20) == 0 ? SIDE_OPEN : side();
        // Ids start at 1, volumes are 1 to 60, and the order is stamped with the current clock; a
        // deque keeps the earlier Order objects in place as more are pushed.
        orders_.push_back(make_order(++next_id_, s, integer(1, 60), limit, clock_));
        ASSERT_EQ(c_sim_launch(ctx_.get(), orders_.back().get(), nullptr), SIM_OK);
    }

    void cancel_one() {
        if (orders_.empty()) return;
        // Any launched order may be picked, including finished ones, which is why
        // SIM_ERR_NOT_WORKING is accepted.
        const Order &o = orders_[integer(0, static_cast<int>(orders_.size()) - 1)];
        const int result = c_sim_cancel(ctx_.get(), &o->order_id);
        ASSERT_TRUE(result == SIM_OK || result == SIM_ERR_NOT_WORKING);
    }

    // Zero to five levels stepping away from start, with volumes of 0 to 40, so both empty books
    // and zero-volume levels occur.
    std::vector<Level> levels(double start, double step) {
        std::vector<Level> out;
        const int n = integer(0, 5);
        for (int i = 0; i < n; ++i) out.push_back({start + step * i, static_cast<double>(integer(0, 40))});
        return out;
    }

    void feed() {
        const double p = price();
        const double v = integer(0, 40);
        switch (integer(0, 5)) {
        case 0: {
            auto t = transaction(clock_, p, v, side());
            ASSERT_EQ(c_sim_on_market_data(ctx_.get(), t.md()), SIM_OK);
            break;
        }
        case 1: {
            auto o = order_record(clock_, p, v, coin() ? SIDE_BID : SIDE_ASK);
            ASSERT_EQ(c_sim_on_market_data(ctx_.get(), o.md()), SIM_OK);
            break;
        }
        case 2: {
            auto q = tick_lite(clock_, p - 0.01, v, p + 0.01, integer(0, 40), p);
            ASSERT_EQ(c_sim_on_market_data(ctx_.get(), q.md()), SIM_OK);
            break;
        }
        case 3: {
            const std::vector<Level> bids = levels(p - 0.01, -0.01), asks = levels(p + 0.01, 0.01);
            // The bid book is left out half the time; the ask book is always present, though it
            // may hold no levels.
            Tick t = tick(clock_, p, coin() ? &bids : nullptr, &asks);
            ASSERT_EQ(c_sim_on_market_data(ctx_.get(), t.header.md()), SIM_OK);
            break;
        }
        case 4: {
            // high >= p >= low, and the notional is v * p.
            const double high = p + uniform(0.0, 0.2), low = p - uniform(0.0, 0.2);
            auto b = bar(clock_, high, low, p, v, v * p);
            ASSERT_EQ(c_sim_on_market_data(ctx_.get(), b.md()), SIM_OK);
            break;
        }
        default: {
            Record<md_internal> internal(DTYPE_INTERNAL, clock_);
            ASSERT_EQ(c_sim_on_market_data(ctx_.get(), internal.md()), SIM_OK);
            break;
        }
        }
    }

    // The list holds exactly the orders in working states, each once.
    void check_list() {
        uint64_t linked = 0;
        for (const sim_order_node *n = ctx_->orders; n != nullptr; n = n->next) {
            ++linked;
            ASSERT_TRUE(md_state_is_working(n->header->order_state));
        }
        // The linked count must equal n_working, and the count of launched orders in working
        // states must match it too.
        ASSERT_EQ(linked, ctx_->n_working);
        uint64_t working = 0;
        for (const Order &o : orders_) working += md_state_is_working(o->order_state) ? 1 : 0;
        ASSERT_EQ(working, ctx_->n_working);
    }

    void check_totals() {
        for (const Order &o : orders_) {
            // operator[] gives zero totals for orders never filled, which must then equal an
            // unfilled order's zero fields; the sums are compared exactly, not within a tolerance.
            const Totals t = ledger_.by_order[id_number(o->order_id)];
            SCOPED_TRACE(id_number(o->order_id));
            EXPECT_EQ(t.volume, o->filled_volume);
            EXPECT_EQ(t.notional, o->filled_notional);
            EXPECT_EQ(t.fee, o->fee);
            EXPECT_LE(o->filled_volume, o->volume);
            EXPECT_EQ(o->order_state == STATE_FILLED, o->filled_volume == o->volume);
        }
    }

    std::mt19937 rng_;
    Ledger ledger_;
    std::deque<Order> orders_; // headers outlive the nodes that borrow them
    Context ctx_;              // so the context goes first
    uint64_t next_id_ = 0;
    double clock_ = 1000.0;
};

// Forty seeds of 1500 steps each; the loop stops at the first failing seed, and the total-fill
// floor rejects runs that pass only because nothing trades.
TEST(SimRandomCheck, ReportsAlwaysAddUpToTheOrder) {
    int total_fills = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        RandomSession session(seed);
        session.run(1500);
        total_fills += session.fills();
        // ASSERTs inside run only return from the helper, so the failure flags must be checked
        // here.
        if (HasFatalFailure() || HasFailure()) return;
    }
    EXPECT_GT(total_fills, 1000); // the sessions do trade
}

} // namespace
