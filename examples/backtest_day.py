"""A back-test of one trading day on the China A-share market, start to end.

Top to bottom:
1. The CN exchange profile is made active, so the calendar, the sessions and
   every printed time are the market's (UTC+08:00).
2. A seeded synthetic day is built for two tickers: a 10-level TickData every
   3 seconds and the TransactionData between them, all on the 0.01 price grid
   and only inside the sessions: the open call auction, the morning and
   afternoon continuous sessions, and the close call auction.
3. Every record goes to the market-data service (MDS) and onto the event bus
   (PULVANE), where one SimMatchEx per ticker matches our orders against it.
4. A small grid strategy trades through the bus: buy orders below the market;
   each filled buy is replaced by a sell one step above it and each filled sell
   by a buy one step below; everything still working is canceled before the
   close auction, then the simulators close the day.
5. A summary per ticker: orders, fills, volume, average prices, fees, position
   and P&L.

Run it from the top of the checkout, once `bash scripts/install.sh` has
installed the package into the project environment:

    bash scripts/run.sh examples/backtest_day.py [--seed N]

or with that environment's own interpreter:
`.venv/bin/python examples/backtest_day.py`.
"""
from __future__ import annotations

import argparse
import random
import time
from collections.abc import Callable
from datetime import date, datetime, timedelta, timezone
from typing import Any

from pulvane.orlet import Topic
from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo.brivet import OrderType, TransactionData, TransactionSide
from velmora.base.quenlo.dealkit import OrderState, TradeInstruction, TradeReport
from velmora.base.quenlo.quenlo import MarketData
from velmora.base.quenlo.quotebook import TickData
from velmora.engine.feedhub import MDS
from velmora.engine.topicbus import PULVANE, TOPIC
from velmora.exchange_profile.venuecal import PROFILE_CN, AuctionPhase
from velmora.exchange_profile.venueswitch import PROFILE

PREVIOUS_CLOSE = {"600000.SH": 10.00, "000001.SZ": 12.50}  # the tickers traded, with yesterday's close
TRADING_DAY = date(2024, 6, 14)  # moved to the nearest trading day at or before it
TICK = 0.01                      # the price grid
LOT = 100                        # shares per board lot
DEPTH = 10                       # levels per book side
SNAPSHOT_SECONDS = 3.0           # one TickData per ticker this often

GRID_STEP_TICKS = 3              # distance between grid orders, in ticks
GRID_LEVELS = 3                  # buy orders placed below the market at the start
ORDER_VOLUME = 500.0             # shares per grid order
CANCEL_BEFORE_CLOSE = 60.0       # seconds before the close auction when everything is canceled

FEE_RATE = 0.00025               # of the traded notional


# ---- the market's clock ----

def market_zone() -> timezone:
    """The active profile's fixed UTC offset as a time zone."""
    return timezone(timedelta(seconds=PROFILE.tz_offset_seconds))


def unix_time(day: date, seconds_of_day: float) -> float:
    """Unix seconds of a wall-clock moment of the market's day."""
    midnight = datetime(day.year, day.month, day.day, tzinfo=market_zone())
    return midnight.timestamp() + seconds_of_day


def clock(ts: float) -> str:
    """The market's wall-clock time of a unix timestamp, as the profile converts it."""
    return PROFILE.timestamp_to_datetime(ts).strftime("%H:%M:%S")


def inside_sessions(ts: float) -> bool:
    """Continuous trading, a call auction, or the instant an auction uncrosses."""
    if PROFILE.is_market_session(ts) or PROFILE.is_auction_session(ts):
        return True
    return PROFILE.resolve_auction_phase(PROFILE.timestamp_to_datetime(ts).time()) == AuctionPhase.UNCROSSING


# ---- a synthetic day ----

def on_grid(ticks: int) -> float:
    """A price from a whole number of ticks; prices are kept as tick counts so they stay on the grid."""
    return round(ticks * TICK, 2)


class SyntheticTicker:
    """One ticker's day: a random walk of the best bid in whole ticks, books
    around it and trades at the touch between the snapshots."""

    def __init__(self, ticker: str, previous_close: float, rng: random.Random) -> None:
        self.ticker = ticker
        self.previous_close = previous_close
        self.rng = rng
        self.bid = round(previous_close / TICK)  # best bid in ticks
        self.spread = 1                          # in ticks
        self.open_price = float("nan")
        self.last_price = previous_close         # the latest trade's price
        self.volume = 0.0                        # the day's running totals
        self.notional = 0.0
        self.count = 0

    def step(self) -> None:
        """Moves the market for the next snapshot."""
        roll = self.rng.random()
        if roll < 0.15:
            self.bid -= 1
        elif roll < 0.30:
            self.bid += 1
        self.spread = 1 if self.rng.random() < 0.8 else 2

    def trade(self, ts: float, ticks: int, side: TransactionSide, lots: int) -> TransactionData:
        price, volume = on_grid(ticks), float(lots * LOT)
        self.volume += volume
        self.notional += price * volume
        self.count += 1
        if self.count == 1:
            self.open_price = price
        self.last_price = price
        return TransactionData(ticker=self.ticker, timestamp=ts, price=price, volume=volume, side=side)

    def trades_between(self, start: float, end: float) -> list[TransactionData]:
        """Up to three trades at the touch strictly between two snapshots."""
        n = self.rng.randint(0, 3)
        trades = []
        for i in range(n):
            buyer_initiated = self.rng.random() < 0.5
            ticks = self.bid + self.spread if buyer_initiated else self.bid
            side = TransactionSide.BUY if buyer_initiated else TransactionSide.SELL
            trades.append(self.trade(start + (end - start) * (i + 1) / (n + 1), ticks, side, self.rng.randint(1, 20)))
        return trades

    def snapshot(self, ts: float, auction: bool = False) -> TickData:
        """A 10-level tick. In a call auction both sides show the indicative
        price at the top, and the last price is the latest trade's (the
        previous close before the open)."""
        ask = self.bid if auction else self.bid + self.spread
        depth: dict[str, Any] = {}
        for level in range(1, DEPTH + 1):
            depth[f"bid_price_{level}"] = on_grid(self.bid - (level - 1))
            depth[f"bid_volume_{level}"] = float(self.rng.randint(1, 50) * LOT)
            depth[f"bid_orders_{level}"] = self.rng.randint(1, 30)
            depth[f"ask_price_{level}"] = on_grid(ask + (level - 1))
            depth[f"ask_volume_{level}"] = float(self.rng.randint(1, 50) * LOT)
            depth[f"ask_orders_{level}"] = self.rng.randint(1, 30)
        return TickData(ticker=self.ticker, timestamp=ts, last_price=self.last_price, open_price=self.open_price,
                        prev_close=self.previous_close, total_traded_volume=self.volume,
                        total_traded_notional=self.notional, total_trade_count=self.count, **depth)

    def call_auction(self, start: float, end: float, uncross: float) -> list[MarketData]:
        """Indicative snapshots while orders are collected, then the one uncrossing trade."""
        records: list[MarketData] = []
        ts = start
        while ts < end:
            self.step()
            records.append(self.snapshot(ts, auction=True))
            ts += SNAPSHOT_SECONDS
        records.append(self.trade(uncross, self.bid, TransactionSide.BUY, self.rng.randint(200, 600)))
        return records

    def continuous(self, start: float, end: float) -> list[MarketData]:
        """A snapshot every few seconds from `start` until before `end`, trades in between."""
        records: list[MarketData] = []
        ts = start
        while ts < end:
            self.step()
            records.append(self.snapshot(ts))
            records.extend(self.trades_between(ts, min(ts + SNAPSHOT_SECONDS, end)))
            ts += SNAPSHOT_SECONDS
        return records


def build_day(day: date, seed: int) -> list[MarketData]:
    """Every record of the day for every ticker, in time order. The session
    bounds come from the active profile rather than being written out here."""
    open_auction, close_auction = PROFILE.open_call_auction, PROFILE.close_call_auction
    assert open_auction is not None and close_auction is not None, "the active profile has no call auctions"
    (lunch,) = PROFILE.session_breaks

    def at(seconds_of_day: float) -> float:
        return unix_time(day, seconds_of_day)

    rng = random.Random(seed)
    records: list[MarketData] = []
    for ticker, previous_close in PREVIOUS_CLOSE.items():
        market = SyntheticTicker(ticker, previous_close, rng)
        records += market.call_auction(at(open_auction.auction_start.ts), at(open_auction.auction_end.ts),
                                       at(open_auction.uncross.ts))
        records += market.continuous(at(PROFILE.session_start.ts), at(lunch.break_start.ts))
        records += market.continuous(at(lunch.break_end.ts), at(close_auction.auction_start.ts))
        records += market.call_auction(at(close_auction.auction_start.ts), at(close_auction.auction_end.ts),
                                       at(close_auction.uncross.ts))
    records.sort(key=lambda record: record.timestamp)  # a stable sort keeps each ticker's own order
    outside = [record for record in records if not inside_sessions(record.timestamp)]
    assert not outside, f"{len(outside)} records fall outside the sessions"
    return records


# ---- the strategy ----

class GridTrader:
    """Trades one ticker on a grid of limit orders, only through the bus:
    orders go out on the ticker's launch and cancel topics, and order updates
    and fills come back on the on_order and on_report topics."""

    def __init__(self, ticker: str, cancel_at: float) -> None:
        self.ticker = ticker
        self.cancel_at = cancel_at
        self.step = GRID_STEP_TICKS * TICK
        self.launch_topic = TOPIC.launch_order(ticker=ticker)
        self.cancel_topic = TOPIC.cancel_order(ticker=ticker)
        self.working: dict[object, TradeInstruction] = {}  # by order id
        self.fills: list[TradeReport] = []
        self.orders_sent = 0
        self.started = self.closing = False
        # This ticker's market data, and the order updates and fills of every ticker (filtered below).
        self.handlers: list[tuple[Topic, Callable[..., None]]] = [
            (TOPIC.realtime(ticker=ticker), self.on_market_data),
            (TOPIC.on_order, self.on_order),
            (TOPIC.on_report, self.on_report),
        ]
        for topic, handler in self.handlers:
            PULVANE.register_handler(topic=topic, handler=handler)

    def close(self) -> None:
        for topic, handler in self.handlers:
            PULVANE.unregister_handler(topic=topic, handler=handler)

    def send(self, side: TransactionSide, limit_price: float) -> None:
        self.orders_sent += 1
        order = TradeInstruction(ticker=self.ticker, timestamp=MDS.timestamp, side=side, volume=ORDER_VOLUME,
                                 order_type=OrderType.ORDER_LIMIT, limit_price=round(limit_price, 2),
                                 order_id=f"{self.ticker}-{self.orders_sent:04d}")  # readable ids
        self.working[order.order_id] = order
        PULVANE.put(topic=self.launch_topic, order=order)

    def on_market_data(self, market_data: MarketData, **_: Any) -> None:
        ts = market_data.timestamp
        if not self.started and PROFILE.is_market_session(ts):
            # The first record of continuous trading: lay the grid below the market price.
            self.started = True
            price = MDS.get_market_price(self.ticker)
            for level in range(1, GRID_LEVELS + 1):
                self.send(TransactionSide.BUY, price - level * self.step)
        elif self.started and not self.closing and ts >= self.cancel_at:
            self.closing = True
            for order in list(self.working.values()):
                PULVANE.put(topic=self.cancel_topic, order=order)

    def on_order(self, order: TradeInstruction, **_: Any) -> None:
        if order.ticker != self.ticker or not order.is_done:
            return
        del self.working[order.order_id]
        if order.order_state == OrderState.STATE_FILLED and not self.closing:
            if order.side == TransactionSide.BUY:
                self.send(TransactionSide.SELL, order.limit_price + self.step)
            else:
                self.send(TransactionSide.BUY, order.limit_price - self.step)

    def on_report(self, report: TradeReport, **_: Any) -> None:
        if report.ticker == self.ticker:
            self.fills.append(report)


# ---- the run ----

def feed(records: list[MarketData]) -> float:
    """Gives every record to the market-data service and the bus, in order;
    draining after each record lets the simulators and the strategy answer it
    before the next one. Returns the wall-clock seconds taken."""
    started = time.perf_counter()
    for record in records:
        MDS.on_market_data(record)
        PULVANE.put(topic=TOPIC.push(record), market_data=record)
        PULVANE.drain()
    return time.perf_counter() - started


def summarize(sim: SimMatchEx, trader: GridTrader) -> list[str]:
    ticker = trader.ticker
    orders = [*sim.history.values(), *sim.working.values()]
    filled = sum(1 for order in orders if order.order_state == OrderState.STATE_FILLED)
    canceled = sum(1 for order in orders if order.order_state == OrderState.STATE_CANCELED)
    buys = [r for r in trader.fills if r.side == TransactionSide.BUY]
    sells = [r for r in trader.fills if r.side == TransactionSide.SELL]
    bought, sold = sum(r.volume for r in buys), sum(r.volume for r in sells)
    paid, received = sum(r.notional for r in buys), sum(r.notional for r in sells)
    fees = sum(r.fee for r in trader.fills)
    close = MDS.get_market_price(ticker)
    position = bought - sold
    pnl = received - paid + position * close - fees

    def average(notional: float, volume: float) -> str:
        return f"{notional / volume:.4f}" if volume else "-"

    first, last = (clock(trader.fills[0].timestamp), clock(trader.fills[-1].timestamp)) if trader.fills else ("-", "-")
    return [
        f"{ticker}  previous close {PREVIOUS_CLOSE[ticker]:.2f}  close {close:.2f}",
        f"  orders {len(orders)} (filled {filled}, canceled {canceled}, working {len(sim.working)})  "
        f"fills {len(trader.fills)} from {first} to {last}",
        f"  bought {bought:,.0f} at {average(paid, bought)}  sold {sold:,.0f} at {average(received, sold)}  "
        f"fees {fees:.2f}",
        f"  position {position:,.0f}  P&L {pnl:,.2f} (marked at the close)",
    ]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--seed", type=int, default=20240614, help="seed of the synthetic day and the simulators")
    seed = parser.parse_args().seed

    PROFILE_CN.activate()  # PROFILE, MDS and every record's times now follow the CN market
    day = PROFILE.nearest_trading_date(TRADING_DAY)
    close_auction = PROFILE.close_call_auction
    assert close_auction is not None
    cancel_at = unix_time(day, close_auction.auction_start.ts - CANCEL_BEFORE_CLOSE)

    # Fills at the offered prices (no slippage), so they stay on the grid.
    sims = {ticker: SimMatchEx(ticker, pulvane=PULVANE, topic_set=TOPIC, seed=seed, fee_rate=FEE_RATE,
                               slippery_rate=0.0)
            for ticker in PREVIOUS_CLOSE}
    for sim in sims.values():
        sim.register()  # the simulator now answers its ticker's launch, cancel and realtime topics
    traders = {ticker: GridTrader(ticker, cancel_at) for ticker in PREVIOUS_CLOSE}

    records = build_day(day, seed)
    n_ticks = sum(1 for record in records if isinstance(record, TickData))
    seconds = feed(records)
    for sim in sims.values():
        sim.eod()  # end of day: whatever still works is closed and moved to history
    PULVANE.drain()

    print(f"Back-test of {day} on the {PROFILE.profile_id} profile, times in the market's zone ({market_zone()})")
    print(f"records {len(records):,} ({n_ticks:,} TickData, {len(records) - n_ticks:,} TransactionData) "
          f"from {clock(records[0].timestamp)} to {clock(records[-1].timestamp)}, last at MDS {MDS.market_time}")
    print(f"fed through MDS and the bus in {seconds:.2f} s: {len(records) / seconds:,.0f} records/s")
    print(f"all orders canceled from {clock(cancel_at)}, before the close auction at "
          f"{clock(unix_time(day, close_auction.auction_start.ts))}")
    for ticker, sim in sims.items():
        print()
        print("\n".join(summarize(sim, traders[ticker])))

    for ticker, sim in sims.items():
        sim.unregister()
        traders[ticker].close()


if __name__ == "__main__":
    main()
