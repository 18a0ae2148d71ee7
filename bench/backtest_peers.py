"""A back-test's cost per record and per fill, against a peer back-tester.

One seeded synthetic CN session (light ticks and transactions of one stock,
its mid price a random walk on a 0.01 tick) is run with a grid of N resting
one-lot limit orders, N = 1, 10, 100, 1,000:

- "rest": the orders sit far below the market and are never offered, so a
  record costs only the walk over them;
- "fill": the orders straddle the market and each one that fills is
  replaced at the same price, so the walk crosses levels all session long.
  They sit half a tick off the quote grid, so no order ever rests at the
  touch: both back-testers then fill an order exactly when the market
  trades or quotes through it (a buy when a trade prints below it or the
  ask falls below it), whatever each assumes about its queue position at
  the touch, and the fills counted on both sides are the same ones up to
  the moment a replacement first meets the market (ours at the next
  record, the peer's at once against the book it last saw).

Each case runs on two paths of ours: "direct", `SimMatchEx` called with each
record (its order updates go to an engine that nobody drains per record),
"subclass", the same with a subclass that overrides `on_order` and
`on_report` (how users receive fills; the overrides then take the place of
the engine's messages), and "bus", each record `put` on a C engine the simulator is registered on
and `drain`ed at once (replacements are launched through the bus too). The
cost per fill is (fill run - rest run) / fills at the same N. "floor" is the
same strategy over pure-Python stand-ins (an order class with the same
keywords, a simulator that replays the fills of a real run): what the
strategy's own Python costs, under which no Python strategy can go. Every
figure is taken with the garbage collector paused and again with it on, as
users run. With
`hftbacktest` installed (the optional `bench` dependency group) the same
records go through its numba loop at zero latency and the ratios to it are
printed too.

    PYTHONPATH=/tmp/NAME-site python3 bench/backtest_peers.py [--records 10000] [--repeat 3]
"""
import argparse
import itertools
import random

from pulvane.buscore import Pulvane
from timing import best_time
from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo import brivet, dealkit, quotebook
from velmora.engine.topicbus import TOPIC

TICKER = "600000.SH"
T0 = 1_704_159_000.0  # 2024-01-02 09:30:00 in Shanghai
STEP = 0.01           # seconds between records
TICK = 0.01
LOT = 100.0
MID0 = 10_000         # the opening mid price in ticks (100.00)
FAR = 5_000           # resting orders start this many ticks below the opening mid
BUY, SELL = 10, 16
LIMIT = 10
FILLED = 7
GRID_SIZES = (1, 10, 100, 1_000)


# ---- the data set ----

def session(n, seed):
    """n records as plain tuples: ("tick", bid, ask, bid volume, ask volume)
    or ("trade", price, volume, side), prices in ticks; about a third trades."""
    rng = random.Random(seed)
    mid = MID0
    rows = []
    for _ in range(n):
        mid += rng.choice((-1, 0, 0, 1))
        if rng.random() < 0.35:
            side = rng.choice((BUY, SELL))  # the aggressor: buyers lift the ask, sellers hit the bid
            rows.append(("trade", mid + 1 if side == BUY else mid, LOT * rng.randint(1, 20), side))
        else:
            rows.append(("tick", mid, mid + 1, LOT * rng.randint(1, 50), LOT * rng.randint(1, 50)))
    return rows


def our_records(rows):
    records = []
    for i, row in enumerate(rows):
        ts = T0 + (i + 1) * STEP
        if row[0] == "trade":
            _, price, volume, side = row
            records.append(brivet.TransactionData(ticker=TICKER, timestamp=ts, price=price * TICK, volume=volume,
                                                  side=side))
        else:
            _, bid, ask, bid_volume, ask_volume = row
            records.append(quotebook.TickDataLite(ticker=TICKER, timestamp=ts, last_price=bid * TICK,
                                                  bid_price=bid * TICK, bid_volume=bid_volume,
                                                  ask_price=ask * TICK, ask_volume=ask_volume))
    return records


def grid(case, n):
    """(side, price in ticks) of each resting order."""
    if case == "rest":
        return [(BUY, MID0 - FAR - i) for i in range(n)]
    # Alternately a bid half a tick and k ticks below the opening bid and an
    # offer half a tick and k ticks above the opening ask: never at the touch.
    return [(BUY, MID0 - i // 2 - 0.5) if i % 2 == 0 else (SELL, MID0 + 1 + i // 2 + 0.5) for i in range(n)]


# ---- the strategy, over our classes or over pure-Python stand-ins ----

class Listening(SimMatchEx):
    """How users receive fills: a subclass overriding the two update methods
    (which then take the place of the engine's order and report messages)."""

    def on_order(self, order, **kwargs):
        pass

    def on_report(self, report, **kwargs):
        pass


class Run:
    """One simulator with its grid launched, ready to take the records. The
    strategy's own code (launch, replace_filled) is the same over our classes
    and over the pure-Python stand-ins of the floor (`Floor`)."""

    def __init__(self, records, orders, on_bus, sim_class=SimMatchEx):
        self.records, self.on_bus = records, on_bus
        self.make_order = dealkit.TradeInstruction
        self.engine = Pulvane(capacity=1 << 16)
        self.sim = sim_class(TICKER, self.engine, seed=7, slippery_rate=0.0)
        if on_bus:
            self.sim.register()
            self.launch_topic = TOPIC.launch_order(ticker=TICKER)
            self.topics = [TOPIC.push(record) for record in records]
        self.start(orders)

    def start(self, orders):
        self.ids = itertools.count()
        self.price_of = {}
        self.fills = 0
        for side, price in orders:
            self.launch(side, price)
        self.engine.drain()
        self.history = self.sim.history
        self.seen = len(self.history)

    def launch(self, side, price):
        order_id = next(self.ids)
        order = self.make_order(ticker=TICKER, timestamp=T0, side=side, volume=LOT, order_type=LIMIT,
                                limit_price=price * TICK, order_id=order_id)
        self.price_of[order_id] = (side, price)
        if self.on_bus:
            self.engine.put(topic=self.launch_topic, order=order)
            self.engine.drain()
        else:
            self.sim.launch_order(order=order)

    def replace_filled(self):
        """Every order that finished since the last look is launched again at its price."""
        fresh = len(self.history) - self.seen
        finished = list(itertools.islice(reversed(self.history.values()), fresh))
        self.seen = len(self.history)
        for order in reversed(finished):
            if order.order_state_int == FILLED:
                self.fills += len(order.trades)
                self.launch(*self.price_of.pop(order.order_id))

    def direct(self):
        sim, engine, history = self.sim, self.engine, self.history
        for start in range(0, len(self.records), 256):
            for record in self.records[start:start + 256]:
                sim(market_data=record)
                if len(history) != self.seen:
                    self.replace_filled()
            engine.drain()  # the order updates and reports the simulator put on its engine

    def bus(self):
        put, drain, history = self.engine.put, self.engine.drain, self.history
        for topic, record in zip(self.topics, self.records):
            put(topic=topic, market_data=record)
            drain()
            if len(history) != self.seen:
                self.replace_filled()


# ---- the floor: the same strategy over pure-Python stand-ins ----

class FloorOrder:
    """The order as the strategy sees it: its constructor's keywords, its
    state and its reports."""
    __slots__ = ("ticker", "timestamp", "side", "volume", "order_type", "limit_price", "order_id",
                 "order_state_int", "trades")

    def __init__(self, *, ticker, timestamp, side, volume, order_type, limit_price, order_id):
        self.ticker, self.timestamp, self.side, self.volume = ticker, timestamp, side, volume
        self.order_type, self.limit_price, self.order_id = order_type, limit_price, order_id
        self.order_state_int = 0
        self.trades = {}


class FloorSim:
    """Matches nothing: replays the fills a real run made, each order that
    filled at a record moving to `history` with as many reports, so the
    strategy above it sees the same fills at the same records. It does as
    little as that allows (the reports are made once, outside the timing),
    so the floor is the strategy's own cost."""

    def __init__(self, schedule):
        self.schedule, self.at = schedule, 0
        self.working, self.history = {}, {}
        most = max((n for fills in schedule.values() for _, n in fills), default=0)
        self.reports = [dict.fromkeys(range(n)) for n in range(most + 1)]

    def launch_order(self, order):
        order.order_state_int = 2
        self.working[order.order_id] = order

    def __call__(self, market_data):
        fills = self.schedule.get(self.at)
        self.at += 1
        if fills:
            for order_id, n_reports in fills:
                order = self.working.pop(order_id)
                order.trades = self.reports[n_reports]
                order.order_state_int = FILLED
                self.history[order_id] = order


class FloorEngine:
    def drain(self):
        return 0


class Floor(Run):
    def __init__(self, records, orders, schedule):
        self.records, self.on_bus = records, False
        self.make_order = FloorOrder
        self.engine = FloorEngine()
        self.sim = FloorSim(schedule)
        self.start(orders)


def fill_schedule(records, orders):
    """{record index: [(order id, reports), ...]} of a real direct run."""
    run = Run(records, orders, on_bus=False)
    schedule = {}
    for i, record in enumerate(records):
        run.sim(market_data=record)
        fresh = len(run.history) - run.seen
        if fresh:
            finished = list(itertools.islice(reversed(run.history.values()), fresh))
            schedule[i] = [(order.order_id, len(order.trades)) for order in reversed(finished)
                           if order.order_state_int == FILLED]
            run.replace_filled()
        if i % 256 == 255:
            run.engine.drain()
    return schedule


def time_runs(make_run, path, repeat, collector):
    """(seconds for the session, fills), fastest of `repeat` fresh runs."""
    best, fills = None, 0
    for _ in range(repeat):
        run = make_run()
        seconds = best_time(getattr(run, path), 1, collector=collector)
        if run.on_bus:
            run.sim.unregister()
        best, fills = (seconds, run.fills) if best is None or seconds < best else (best, fills)
    return best, fills


# ---- the peer, when installed ----

def peer_events(rows, hbt, np):
    """Each trade one event; each light tick the depth events of the levels
    that changed (a level left behind is set to zero)."""
    flags = hbt.EXCH_EVENT | hbt.LOCAL_EVENT
    bid_flags, ask_flags = hbt.DEPTH_EVENT | flags | hbt.BUY_EVENT, hbt.DEPTH_EVENT | flags | hbt.SELL_EVENT
    out = []
    last_bid = last_ask = None
    for i, row in enumerate(rows):
        ts = int(round((i + 1) * STEP * 1e9))
        if row[0] == "trade":
            _, price, volume, side = row
            out.append((hbt.TRADE_EVENT | flags | (hbt.BUY_EVENT if side == BUY else hbt.SELL_EVENT), ts, ts,
                        price * TICK, volume, 0, 0, 0.0))
            continue
        _, bid, ask, bid_volume, ask_volume = row
        if last_bid is not None and last_bid != bid:
            out.append((bid_flags, ts, ts, last_bid * TICK, 0.0, 0, 0, 0.0))
        if last_ask is not None and last_ask != ask:
            out.append((ask_flags, ts, ts, last_ask * TICK, 0.0, 0, 0, 0.0))
        out.append((bid_flags, ts, ts, bid * TICK, bid_volume, 0, 0, 0.0))
        out.append((ask_flags, ts, ts, ask * TICK, ask_volume, 0, 0, 0.0))
        last_bid, last_ask = bid, ask
    return np.array(out, dtype=hbt.event_dtype)


def peer():
    try:
        import numpy as np
        from numba import njit
        import hftbacktest as hbt
    except ImportError:
        return None

    @njit
    def session_loop(bt, sides, prices, n_records, step):
        """The first record (so the book has both sides), the grid, then one
        elapse per record; each filled order is submitted again at its price.
        Returns the fills."""
        bt.elapse(step)
        next_id = 0
        for i in range(len(sides)):
            if sides[i] > 0:
                bt.submit_buy_order(0, next_id, prices[i], LOT, hbt.GTC, hbt.LIMIT, False)
            else:
                bt.submit_sell_order(0, next_id, prices[i], LOT, hbt.GTC, hbt.LIMIT, False)
            next_id += 1
        trades = bt.state_values(0).num_trades
        # The filled orders are collected first and submitted again after the
        # walk: submitting while walking the order map loses orders (those
        # the walk then misses are cleared unreplaced, and the grid shrinks).
        filled_buy = np.empty(len(sides), np.bool_)
        filled_price = np.empty(len(sides), np.float64)
        for _ in range(n_records - 1):
            if bt.elapse(step) != 0:
                break
            now = bt.state_values(0).num_trades
            if now == trades:
                continue
            trades = now
            n_filled = 0
            values = bt.orders(0).values()
            while values.has_next():
                order = values.get()
                if order.status == hbt.FILLED:
                    filled_buy[n_filled] = order.side == hbt.BUY
                    filled_price[n_filled] = order.price
                    n_filled += 1
            bt.clear_inactive_orders(0)
            for k in range(n_filled):
                if filled_buy[k]:
                    bt.submit_buy_order(0, next_id, filled_price[k], LOT, hbt.GTC, hbt.LIMIT, False)
                else:
                    bt.submit_sell_order(0, next_id, filled_price[k], LOT, hbt.GTC, hbt.LIMIT, False)
                next_id += 1
        return bt.state_values(0).num_trades

    def backtester(data):
        asset = (hbt.BacktestAsset().data([data]).linear_asset(1.0).constant_order_latency(0, 0)
                 .risk_adverse_queue_model().no_partial_fill_exchange().trading_value_fee_model(0.0, 0.0)
                 .tick_size(TICK / 2).lot_size(LOT).last_trades_capacity(0))  # the grid's half ticks
        return hbt.HashMapMarketDepthBacktest([asset])

    def time_peer(rows, case, n, repeat, collector):
        data = peer_events(rows, hbt, np)
        orders = grid(case, n)
        sides = np.array([1 if side == BUY else -1 for side, _ in orders], dtype=np.int64)
        prices = np.array([price * TICK for _, price in orders], dtype=np.float64)
        step = int(round(STEP * 1e9))
        best, fills = None, 0
        for _ in range(repeat):
            bt = backtester(data)
            result = []
            seconds = best_time(lambda: result.append(session_loop(bt, sides, prices, len(rows), step)), 1,
                                collector=collector)
            bt.close()
            best, fills = (seconds, result[0]) if best is None or seconds < best else (best, fills)
        return best, fills

    session_loop(backtester(peer_events(session(50, 1), hbt, np)), np.array([1], dtype=np.int64),
                 np.array([MID0 * TICK]), 50, int(round(STEP * 1e9)))  # compiled here, outside the timing
    return time_peer, getattr(hbt, "__version__", "?")


# ---- the report ----

def measure(rows, records, found, repeat, collector):
    """{(N, path): (ns per record with no fills, ns per fill)}, printed as a table."""
    n = len(records)
    ns_per = {}
    print(f"collector {'on' if collector else 'paused'}")
    print(f"{'N':>6} {'case':>5} {'path':>8} {'ns/record':>10} {'fills':>7} {'ns/fill':>9}")
    for size in GRID_SIZES:
        schedules = {case: fill_schedule(records, grid(case, size)) for case in ("rest", "fill")}
        paths = [("direct", lambda case: time_runs(lambda: Run(records, grid(case, size), False), "direct", repeat,
                                                   collector)),
                 ("subclass", lambda case: time_runs(lambda: Run(records, grid(case, size), False, Listening), "direct",
                                                     repeat, collector)),
                 ("bus", lambda case: time_runs(lambda: Run(records, grid(case, size), True), "bus", repeat,
                                                collector)),
                 ("floor", lambda case: time_runs(lambda: Floor(records, grid(case, size), schedules[case]),
                                                  "direct", repeat, collector))]
        if found:
            paths.append(("peer", lambda case: found[0](rows, case, size, repeat, collector)))
        for path, timer in paths:
            rest, _ = timer("rest")
            full, fills = timer("fill")
            per_fill = (full - rest) / fills * 1e9 if fills else float("nan")
            ns_per[size, path] = (rest / n * 1e9, per_fill)
            print(f"{size:>6} {'rest':>5} {path:>8} {rest / n * 1e9:10.0f}")
            print(f"{size:>6} {'fill':>5} {path:>8} {full / n * 1e9:10.0f} {fills:7d} {per_fill:9.0f}")
    return ns_per


def print_ratios(ns_per, found):
    print("  per fill, direct : floor (the strategy's own Python)")
    for size in GRID_SIZES:
        print(f"    N = {size:>5}  {ns_per[size, 'direct'][1] / ns_per[size, 'floor'][1]:6.2f}"
              + ("  (goal <= 1.5)" if size == 10 else ""))
    print(f"  per fill, N = 1,000 : N = 10 (direct)              {ns_per[1000, 'direct'][1] / ns_per[10, 'direct'][1]:6.2f}"
          "  (goal <= 1.2)")
    print(f"  bus : direct per record, N = 10, no fills           {ns_per[10, 'bus'][0] / ns_per[10, 'direct'][0]:6.2f}"
          "  (goal <= 2)")
    print(f"  subclass with overrides : SimMatchEx per record, N = 10 "
          f"{ns_per[10, 'subclass'][0] / ns_per[10, 'direct'][0]:6.2f}  (goal <= 1.15)")
    for path in ("direct", "bus"):
        print(f"  N = 1,000 : N = 10 per record, no offers ({path:>6})   "
              f"{ns_per[1000, path][0] / ns_per[10, path][0]:6.2f}")
    if found:
        for size in GRID_SIZES:
            print(f"  N = {size:>5}: direct : peer per record {ns_per[size, 'direct'][0] / ns_per[size, 'peer'][0]:6.2f}"
                  f", per fill {ns_per[size, 'direct'][1] / ns_per[size, 'peer'][1]:6.2f}"
                  f"; bus : peer per fill {ns_per[size, 'bus'][1] / ns_per[size, 'peer'][1]:6.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--seed", type=int, default=11)
    options = parser.parse_args()
    rows = session(options.records, options.seed)
    records = our_records(rows)
    found = peer()
    print(f"{len(records):,} records ({sum(row[0] == 'trade' for row in rows):,} transactions), seed {options.seed}, "
          f"best of {options.repeat}; peer: " + (f"hftbacktest {found[1]}" if found else "hftbacktest not installed"))
    results = {collector: measure(rows, records, found, options.repeat, collector) for collector in (False, True)}
    for collector, ns_per in results.items():
        print(f"ratios, collector {'on' if collector else 'paused'}")
        print_ratios(ns_per, found)
    on, paused = results[True], results[False]
    print("ratios, collector on : paused")
    for path in ("direct", "subclass"):
        print(f"  per fill, {path:>8}, N = 10                       {on[10, path][1] / paused[10, path][1]:6.2f}"
              "  (goal <= 1.3)")


if __name__ == "__main__":
    main()
