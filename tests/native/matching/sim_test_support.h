// Fixtures for the matching-core tests: record headers made through the
// allocator protocol (the core takes the protocol of the first header it
// sees, so plain memory would not do), owned contexts, a listener that
// records what it is told, and builders for each kind of market data.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "matching/sim_match.h"

namespace simtest {

// One header of type T requested through `protocol` (null: plain calloc
// behind a protocol header). Zeroed, with its kind, time and ticker set.
template <typename T> class Record {
public:
    Record(md_data_type dtype, double timestamp, allocator_protocol *protocol = nullptr, const char *ticker = "TEST")
        : p_(static_cast<T *>(c_ap_request(sizeof(T), protocol))) {
        if (p_ == nullptr) throw std::bad_alloc();
        p_->meta.dtype = dtype;
        p_->meta.ticker = ticker;
        p_->meta.timestamp = timestamp;
    }
    ~Record() { c_ap_free(p_); }
    Record(Record &&other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    Record &operator=(Record &&) = delete;

    T *get() const { return p_; }
    T *operator->() const { return p_; }
    const md_variant *md() const { return reinterpret_cast<const md_variant *>(p_); }

private:
    T *p_;
};

using Order = Record<md_trade_instruction>;

inline long_md_id numeric_id(uint64_t n) {
    long_md_id id;
    std::memset(&id, 0, sizeof id);
    id.id_type = LONG_ID_UINT64;
    std::memcpy(id.id_data, &n, sizeof n);
    return id;
}

inline uint64_t id_number(const long_md_id &id) {
    uint64_t n;
    std::memcpy(&n, id.id_data, sizeof n);
    return n;
}

// A pending instruction; limit NaN = market order.
inline Order make_order(uint64_t id, md_side side, double volume, double limit, double timestamp = 0.0,
                        allocator_protocol *protocol = nullptr) {
    Order order(DTYPE_TRADE_INSTRUCTION, timestamp, protocol);
    order->order_id = numeric_id(id);
    order->side = side;
    order->volume = volume;
    order->limit_price = limit;
    order->order_type = std::isnan(limit) ? ORDER_MARKET : ORDER_LIMIT;
    order->multiplier = 1.0;
    order->order_state = STATE_PENDING;
    return order;
}

struct Settings {
    double fee_rate = 0.0;
    bool instant_fill = false;
    double lag_ts = 0.0;
    uint64_t lag_n_transaction = 0;
    double hit_prob = 1.0;
    double slippery_rate = 0.0;
    bool incremental_order_volume = false;
    uint64_t seed = 1;
};

struct ContextDeleter {
    void operator()(sim_match_ctx *ctx) const {
        c_sim_release(ctx);
        c_ap_free(ctx);
    }
};
using Context = std::unique_ptr<sim_match_ctx, ContextDeleter>;

inline Context make_context(const Settings &s = {}) {
    sim_match_ctx *ctx = c_sim_init(s.fee_rate, s.instant_fill, s.lag_ts, s.lag_n_transaction, s.hit_prob,
                                    s.slippery_rate, s.incremental_order_volume, s.seed);
    if (ctx == nullptr) throw std::bad_alloc();
    return Context(ctx);
}

inline bool is_linked(const sim_match_ctx *ctx, const sim_order_node *node) {
    for (const sim_order_node *n = ctx->orders; n != nullptr; n = n->next) {
        if (n == node) return true;
    }
    return false;
}

// Everything a listener is told, with what it could see at that moment.
struct Event {
    int event;
    uint64_t order_id;
    md_order_state state; // the order's state when told
    bool linked;          // whether the node was in the working list
    md_trade_report report; // copy of the fill's report (fills only)
};

// Listens from construction to destruction; make it after the context.
class Recorder {
public:
    explicit Recorder(sim_match_ctx *ctx) : ctx_(ctx) {
        listener_ = c_sim_add_listener(ctx, &Recorder::on_event, this);
        if (listener_ == nullptr) throw std::bad_alloc();
    }
    ~Recorder() { c_sim_remove_listener(ctx_, listener_->id); }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    std::vector<Event> events;

    std::vector<Event> of(int event) const {
        std::vector<Event> out;
        for (const Event &e : events) {
            if (e.event == event) out.push_back(e);
        }
        return out;
    }
    std::vector<Event> fills() const { return of(SIM_EVENT_FILL); }

private:
    static void on_event(sim_match_ctx *ctx, int event, sim_order_node *node, void *data, void *user) {
        Event e;
        std::memset(&e, 0, sizeof e);
        e.event = event;
        e.order_id = id_number(node->order_id);
        e.state = node->header->order_state;
        e.linked = is_linked(ctx, node);
        if (event == SIM_EVENT_FILL) e.report = *static_cast<const md_trade_report *>(data);
        static_cast<Recorder *>(user)->events.push_back(e);
    }
    sim_match_ctx *ctx_;
    sim_listener *listener_;
};

// ---- Market data ----

inline Record<md_transaction> transaction(double ts, double price, double volume, md_side side) {
    Record<md_transaction> r(DTYPE_TRANSACTION, ts);
    r->price = price;
    r->volume = volume;
    r->side = side;
    return r;
}

inline Record<md_order> order_record(double ts, double price, double volume, md_side side) {
    Record<md_order> r(DTYPE_ORDER, ts);
    r->price = price;
    r->volume = volume;
    r->side = side;
    return r;
}

inline Record<md_tick_lite> tick_lite(double ts, double bid, double bid_volume, double ask, double ask_volume,
                                      double last = NAN) {
    Record<md_tick_lite> r(DTYPE_TICK_LITE, ts);
    r->bid_price = bid;
    r->bid_volume = bid_volume;
    r->ask_price = ask;
    r->ask_volume = ask_volume;
    r->last_price = last;
    return r;
}

inline Record<md_bar> bar(double ts, double high, double low, double close, double volume, double notional) {
    Record<md_bar> r(DTYPE_BAR, ts);
    r->high_price = high;
    r->low_price = low;
    r->close_price = close;
    r->volume = volume;
    r->notional = notional;
    return r;
}

struct Level {
    double price;
    double volume;
};

// A depth book buffer with exactly the given levels (one order each).
class Book {
public:
    Book(md_direction direction, const std::vector<Level> &levels, uint64_t capacity = 10)
        : slots_(capacity + 1) {
        book()->capacity = capacity;
        book()->size = levels.size();
        book()->direction = direction;
        book()->sorted = 1;
        for (size_t i = 0; i < levels.size() && i < capacity; ++i) {
            book()->entries[i] = {levels[i].price, levels[i].volume, 1};
        }
    }
    md_orderbook *book() { return reinterpret_cast<md_orderbook *>(slots_.data()); }

private:
    std::vector<md_orderbook_entry> slots_; // head + levels, 24 bytes each
};

// A tick with books; the books belong to the returned object.
struct Tick {
    Record<md_tick> header;
    std::unique_ptr<Book> bids, asks;
};

inline Tick tick(double ts, double last, const std::vector<Level> *bids, const std::vector<Level> *asks) {
    Tick t{Record<md_tick>(DTYPE_TICK, ts), nullptr, nullptr};
    t.header->last_price = last;
    if (bids != nullptr) {
        t.bids = std::make_unique<Book>(DIRECTION_LONG, *bids);
        t.header->bid_book = t.bids->book();
    }
    if (asks != nullptr) {
        t.asks = std::make_unique<Book>(DIRECTION_SHORT, *asks);
        t.header->ask_book = t.asks->book();
    }
    return t;
}

} // namespace simtest
