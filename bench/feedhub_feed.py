"""Records per second through MDS.on_market_data with 0, 1 and 10 monitors,
against a plain-Python service doing the same work (per-ticker entry with
time, count, price and data-type flags, the clock, feeding the enabled
monitors), measured in the same run. Prints the rates and the ratio
ours / baseline (above 1.0: ours is faster).

    PYTHONPATH=/tmp/NAME-site python3 bench/feedhub_feed.py [--quick]
"""
import logging
import math
import sys

from timing import best_time
from velmora.base.quenlo import brivet, quotebook
from velmora.engine import feedhub

N_TICKERS = 200


class CountingMonitor(feedhub.MarketDataMonitor):
    """A minimal monitor: counts records and remembers the last price."""

    def __init__(self, name):
        super().__init__(name)
        self.count = 0
        self.last = math.nan

    def __call__(self, market_data, **kwargs):
        self.count += 1
        self.last = market_data.timestamp

    def clear(self):
        self.count = 0

    @property
    def value(self):
        return {self.name: self.count}


class PySubscription:
    __slots__ = ("ticker", "timestamp", "market_price", "n_records", "flags")

    def __init__(self, ticker):
        self.ticker, self.timestamp, self.market_price, self.n_records, self.flags = ticker, math.nan, math.nan, 0, set()


PRICE_OF = {20: lambda r: r.price, 30: lambda r: r.price, 31: lambda r: r.last_price, 32: lambda r: r.last_price,
            40: lambda r: r.close_price}


class PyMarketDataService:
    """The same bookkeeping and feeding in plain Python."""

    def __init__(self, logger):
        self.subscriptions, self.entries, self.monitor, self.timestamp, self.logger = {}, [], {}, math.nan, logger

    def add_monitor(self, monitor):
        self.monitor[monitor.monitor_id] = monitor

    def on_market_data(self, market_data):
        dtype, ticker = market_data.dtype, market_data.ticker
        if dtype == 1:
            raise TypeError("Internal data must be passed in using on_internal_data method")
        index = self.subscriptions.get(ticker)
        if index is None:
            index = self.subscriptions[ticker] = len(self.entries)
            self.entries.append(PySubscription(ticker))
            self.logger.info(f"MDS confirmed [{ticker}] <{type(market_data).__name__}> subscribed!")
        entry = self.entries[index]
        entry.timestamp = market_data.timestamp
        entry.n_records += 1
        price = PRICE_OF.get(dtype)
        entry.market_price = price(market_data) if price else 0.0
        if price is None:
            raise ValueError(f"Unknown md_data_type {dtype}")
        entry.flags.add(dtype)
        self.timestamp = market_data.timestamp
        for monitor in self.monitor.values():
            if monitor.enabled:
                monitor(market_data)


def make_records(n):
    records = []
    for i in range(n):
        ticker = f"T{i % N_TICKERS:04d}"
        if i % 2:
            records.append(quotebook.TickData(ticker=ticker, timestamp=1_700_000_000.0 + i, last_price=10.0 + i % 7,
                                              bid_price_1=9.9, bid_volume_1=10.0, ask_price_1=10.1, ask_volume_1=5.0))
        else:
            records.append(brivet.TransactionData(ticker=ticker, timestamp=1_700_000_000.0 + i, price=10.0,
                                                  volume=1.0, side=1))
    return records


def rate(feed, records, repeats):
    def feed_all():
        for record in records:
            feed(record)
    return len(records) / best_time(feed_all, repeats)


def main():
    quick = "--quick" in sys.argv
    n, repeats = (20_000, 3) if quick else (100_000, 5)
    logger = logging.getLogger("velmora.engine")
    logger.setLevel(logging.WARNING)  # confirmation lines are made but not written
    records = make_records(n)
    service = feedhub.MDS
    print(f"{n} records ({N_TICKERS} tickers, ticks and transactions), best of {repeats}")
    print(f"{'monitors':>8} {'feedhub rec/s':>15} {'python rec/s':>15} {'ratio':>7}")
    for n_monitors in (0, 1, 10):
        service.clear()
        baseline = PyMarketDataService(logger)
        for i in range(n_monitors):
            service.add_monitor(CountingMonitor(f"m{i}"))
            baseline.add_monitor(CountingMonitor(f"m{i}"))
        ours = rate(service.on_market_data, records, repeats)
        theirs = rate(baseline.on_market_data, records, repeats)
        print(f"{n_monitors:>8} {ours:>15,.0f} {theirs:>15,.0f} {ours / theirs:>7.2f}")
    service.clear()


if __name__ == "__main__":
    main()
