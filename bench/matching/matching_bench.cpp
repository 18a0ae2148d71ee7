// Throughput of the matching core: records per second through
// c_sim_on_market_data for transactions, light ticks and ticks with
// 10-level books, with 1, 10 and 100 working orders, and the cost of a fill.
//
// A third order set, resting: 1, 10, 100 and 1,000 limit orders spread over
// price levels on both sides of the market, none of which any record reaches.
// A record should cost about the same whatever their number; the ratio of
// the cost with 1,000 to that with 10 is printed per kind of record.
//
// Two order sets per case: orders priced away from the market (every rule
// runs its test and offers nothing), and orders that cross but never hit
// (hit probability 0: the whole rule runs, the book is walked, the fill step
// draws and turns the offer down). The baseline walks the same records and
// the same working list doing only the reads any matcher needs (kind, time,
// price, each order's state), so the ratio shows what the rules add.
//
// Run the Release build: matching_bench [seconds per measurement] [records]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "matching/sim_match.h"

namespace {

using Clock = std::chrono::steady_clock;
double g_seconds = 0.3;
volatile double g_sink = 0.0;
uint64_t g_events = 0; // what the listener hears

// Records cycled through; the default set (about 2 MB of headers, and as
// much again of books) is larger than the per-core caches, as a streamed
// back-test is. A second argument sets another count.
size_t g_records = 4096;
constexpr uint64_t kBookLevels = 10;

// ---- Owned headers ----

struct ApFree {
    void operator()(void *p) const { c_ap_free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, ApFree>;

template <typename T> Owned<T> request(md_data_type dtype, double ts) {
    auto *p = static_cast<T *>(c_ap_request(sizeof(T), nullptr));
    if (p == nullptr) std::abort();
    p->meta.dtype = dtype;
    p->meta.ticker = "BENCH";
    p->meta.timestamp = ts;
    return Owned<T>(p);
}

struct ContextFree {
    void operator()(sim_match_ctx *ctx) const {
        c_sim_release(ctx);
        c_ap_free(ctx);
    }
};
using Context = std::unique_ptr<sim_match_ctx, ContextFree>;

Context make_context(double hit_prob) {
    sim_match_ctx *ctx = c_sim_init(0.0003, 0, 0.0, 0, hit_prob, 0.0001, 0, 42);
    if (ctx == nullptr) std::abort();
    // A listener that does next to nothing, as the cheapest real owner would.
    c_sim_add_listener(
        ctx, [](sim_match_ctx *, int, sim_order_node *, void *, void *) { ++g_events; }, nullptr);
    return Context(ctx);
}

// ---- Market data ----

struct DataSet {
    std::vector<Owned<md_variant>> headers;
    std::vector<std::vector<md_orderbook_entry>> books; // head + levels per book
    std::vector<const md_variant *> view;
};

md_orderbook *make_book(DataSet &set, md_direction direction, double best, double step) {
    set.books.emplace_back(kBookLevels + 1);
    auto *book = reinterpret_cast<md_orderbook *>(set.books.back().data());
    book->capacity = kBookLevels;
    book->size = kBookLevels;
    book->direction = direction;
    book->sorted = 1;
    for (uint64_t i = 0; i < kBookLevels; ++i) book->entries[i] = {best + step * i, 100.0 + i, 1};
    return book;
}

DataSet make_data(md_data_type dtype) {
    DataSet set;
    set.books.reserve(2 * g_records);
    for (size_t i = 0; i < g_records; ++i) {
        const double ts = 1.0 + static_cast<double>(i);
        const double mid = 10.0 + 0.01 * static_cast<double>(i % 7);
        auto h = request<md_variant>(dtype, ts);
        switch (dtype) {
        case DTYPE_TRANSACTION:
            h->transaction.price = mid;
            h->transaction.volume = 100.0;
            h->transaction.side = (i & 1) ? SIDE_BUY : SIDE_SELL;
            break;
        case DTYPE_BAR:
            h->bar.high_price = mid + 0.02;
            h->bar.low_price = mid - 0.02;
            h->bar.close_price = mid;
            h->bar.volume = 1000.0;
            h->bar.notional = 1000.0 * mid;
            break;
        case DTYPE_TICK_LITE:
        case DTYPE_TICK:
            h->tick_lite.bid_price = mid - 0.01;
            h->tick_lite.ask_price = mid + 0.01;
            h->tick_lite.bid_volume = h->tick_lite.ask_volume = 500.0;
            h->tick_lite.last_price = mid;
            if (dtype == DTYPE_TICK) {
                h->tick.bid_book = make_book(set, DIRECTION_LONG, mid - 0.01, -0.01);
                h->tick.ask_book = make_book(set, DIRECTION_SHORT, mid + 0.01, 0.01);
            }
            break;
        default:
            break;
        }
        set.view.push_back(h.get());
        set.headers.push_back(std::move(h));
    }
    return set;
}

// ---- Working orders ----

// Launches order number `i` (id i + 1): buys on even numbers, sells on odd.
Owned<md_trade_instruction> launch_one(sim_match_ctx *ctx, int i, double volume, double buy_limit,
                                       double sell_limit) {
    auto o = request<md_trade_instruction>(DTYPE_TRADE_INSTRUCTION, 0.0);
    const bool buy = (i & 1) == 0;
    o->side = buy ? SIDE_BUY : SIDE_SELL;
    o->volume = volume;
    o->multiplier = 1.0;
    o->limit_price = buy ? buy_limit : sell_limit;
    const uint64_t id = static_cast<uint64_t>(i) + 1;
    o->order_id.id_type = LONG_ID_UINT64;
    std::memcpy(o->order_id.id_data, &id, sizeof id);
    if (c_sim_launch(ctx, o.get(), nullptr) != SIM_OK) std::abort();
    return o;
}

std::vector<Owned<md_trade_instruction>> launch_orders(sim_match_ctx *ctx, int n, bool crossing) {
    std::vector<Owned<md_trade_instruction>> orders;
    for (int i = 0; i < n; ++i) {
        // Away: far from every price in the data. Crossing: through the whole
        // book (market orders every fourth, so both kinds are exercised).
        const bool market = crossing && i % 4 == 3;
        orders.push_back(market     ? launch_one(ctx, i, 1e12, NAN, NAN)
                         : crossing ? launch_one(ctx, i, 1e12, 20.0, 1.0)
                                    : launch_one(ctx, i, 1e12, 5.0, 15.0));
    }
    return orders;
}

// Resting: buys from 9.97 down and sells from 10.09 up, one price step
// apart per pair, so every side keeps a spread of levels and no record of
// make_data (prices 9.98 to 10.08 at most) reaches any of them.
std::vector<Owned<md_trade_instruction>> launch_resting(sim_match_ctx *ctx, int n) {
    std::vector<Owned<md_trade_instruction>> orders;
    for (int i = 0; i < n; ++i) {
        const double step = 0.01 * static_cast<double>(i / 2);
        orders.push_back(launch_one(ctx, i, 100.0, 9.97 - step, 10.09 + step));
    }
    return orders;
}

// ---- Timing ----

// Best of five runs of about g_seconds each; returns seconds per call of
// `body(i)` for i cycling over the record set.
template <typename Body> double time_per_record(Body &&body) {
    size_t batch = g_records;
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        size_t calls = 0;
        const auto start = Clock::now();
        double elapsed = 0.0;
        do {
            for (size_t i = 0; i < batch; ++i) body(i % g_records);
            calls += batch;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < g_seconds);
        best = std::min(best, elapsed / static_cast<double>(calls));
    }
    return best;
}

// What any matcher has to read per record: its kind, time and price, and the
// state of every working order.
double baseline(const DataSet &data, const sim_match_ctx *ctx) {
    return time_per_record([&](size_t i) {
        const md_variant *h = data.view[i];
        double acc = h->meta.timestamp + c_md_get_price(h) + h->meta.dtype;
        for (const sim_order_node *n = ctx->orders; n != nullptr; n = n->next) acc += n->header->order_state;
        g_sink = acc;
    });
}

void run_case(const char *kind_name, md_data_type dtype, int n_orders, bool crossing) {
    const DataSet data = make_data(dtype);
    Context ctx = make_context(crossing ? 0.0 : 1.0);
    const auto orders = launch_orders(ctx.get(), n_orders, crossing);
    const double ours = time_per_record([&](size_t i) { c_sim_on_market_data(ctx.get(), data.view[i]); });
    const double base = baseline(data, ctx.get());
    if (ctx->n_working != static_cast<uint64_t>(n_orders)) std::abort(); // nothing may fill here
    std::printf("%-16s %-9s %4d orders  %8.2f M records/s  %7.1f ns/record  %6.2f ns/order  baseline %6.1f ns  x%.1f\n",
                kind_name, crossing ? "crossing" : "away", n_orders, 1e-6 / ours, ours * 1e9,
                ours * 1e9 / n_orders, base * 1e9, ours / base);
}

// Cost per record with n resting orders that no record reaches.
double resting_cost(const DataSet &data, int n_orders) {
    Context ctx = make_context(1.0);
    const auto orders = launch_resting(ctx.get(), n_orders);
    const double ours = time_per_record([&](size_t i) { c_sim_on_market_data(ctx.get(), data.view[i]); });
    if (ctx->n_working != static_cast<uint64_t>(n_orders)) std::abort(); // nothing may fill here
    return ours;
}

void run_resting(const char *kind_name, md_data_type dtype) {
    const DataSet data = make_data(dtype);
    double at_10 = 0.0, at_1000 = 0.0;
    std::printf("%-16s resting  ", kind_name);
    for (int n : {1, 10, 100, 1000}) {
        const double ours = resting_cost(data, n);
        if (n == 10) at_10 = ours;
        if (n == 1000) at_1000 = ours;
        std::printf("  N=%-4d %7.1f ns", n, ours * 1e9);
    }
    std::printf("   1000:10 = %.2f\n", at_1000 / at_10);
}

// A fill: one order with a huge volume takes one unit from every
// transaction, so every record books one trade (report, calendar view, trade
// id, listener) and the order stays working. The cost of the fill is the
// difference to the same records offering nothing. Run alone and among
// resting orders that no record reaches.
void run_fill_cost(int n_resting) {
    DataSet data = make_data(DTYPE_TRANSACTION);
    for (auto &h : data.headers) h->transaction.volume = 1.0;
    Context ctx = make_context(1.0);
    const auto resting = launch_resting(ctx.get(), n_resting);
    auto order = request<md_trade_instruction>(DTYPE_TRADE_INSTRUCTION, 0.0);
    order->side = SIDE_BUY;
    order->volume = 1e15;
    order->multiplier = 1.0;
    order->limit_price = 20.0;
    order->order_id.id_type = LONG_ID_UINT64; // id 0: the resting ones count from 1
    if (c_sim_launch(ctx.get(), order.get(), nullptr) != SIM_OK) std::abort();
    const double filling = time_per_record([&](size_t i) { c_sim_on_market_data(ctx.get(), data.view[i]); });
    // The same order again below the market: now nothing crosses.
    if (c_sim_cancel(ctx.get(), &order->order_id) != SIM_OK) std::abort();
    order->limit_price = 5.0;
    if (c_sim_launch(ctx.get(), order.get(), nullptr) != SIM_OK) std::abort();
    const double idle = time_per_record([&](size_t i) { c_sim_on_market_data(ctx.get(), data.view[i]); });
    std::printf("fill cost, %4d resting: %.1f ns per record with a fill, %.1f ns without: %.1f ns per fill "
                "(%.2f M fills/s)\n",
                n_resting, filling * 1e9, idle * 1e9, (filling - idle) * 1e9, 1e-6 / filling);
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1) g_seconds = std::atof(argv[1]);
    if (argc > 2) g_records = static_cast<size_t>(std::atol(argv[2]));
    if (g_records == 0) g_records = 1;
    std::printf("matching core, %zu records cycled, best of 5 x %.2f s\n", g_records, g_seconds);
    const struct {
        const char *name;
        md_data_type dtype;
    } kinds[] = {{"transaction", DTYPE_TRANSACTION}, {"tick lite", DTYPE_TICK_LITE}, {"tick 10 levels", DTYPE_TICK}};
    for (const auto &k : kinds) {
        for (bool crossing : {false, true}) {
            for (int n : {1, 10, 100}) run_case(k.name, k.dtype, n, crossing);
        }
    }
    const struct {
        const char *name;
        md_data_type dtype;
    } resting_kinds[] = {{"transaction", DTYPE_TRANSACTION},
                         {"tick lite", DTYPE_TICK_LITE},
                         {"tick 10 levels", DTYPE_TICK},
                         {"bar", DTYPE_BAR}};
    for (const auto &k : resting_kinds) run_resting(k.name, k.dtype);
    for (int n : {0, 1000}) run_fill_cost(n);
    return 0;
}
