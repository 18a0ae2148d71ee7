"""Hot paths of velmora.base.quenlo.quotebook against the nearest plain Python
or NumPy equivalent, measured in the same run; prints time per operation and
the ratio ours / baseline (below 1.0: ours is faster).

    PYTHONPATH=/tmp/NAME-site python3 bench/quotebook_ticks.py [--quick]
"""
import math
import sys

import numpy as np

from timing import best_time
from velmora.base.quenlo.quotebook import OrderBook, TickData

LEVELS = 10
BASE = dict(ticker="600000.SH", timestamp=1_700_000_000.0, last_price=10.05, total_traded_volume=1e6)
DEPTH = {}
for i in range(1, LEVELS + 1):
    DEPTH[f"bid_price_{i}"] = 10.0 - 0.01 * i
    DEPTH[f"bid_volume_{i}"] = 100.0 * i
    DEPTH[f"bid_orders_{i}"] = i
    DEPTH[f"ask_price_{i}"] = 10.0 + 0.01 * i
    DEPTH[f"ask_volume_{i}"] = 90.0 * i
    DEPTH[f"ask_orders_{i}"] = i
KEYWORDS = {**BASE, **DEPTH}


class PyTick:
    """The same keyword handling in plain Python: level keywords into lists."""

    __slots__ = ("ticker", "timestamp", "last_price", "total_traded_volume", "bid_price", "ask_price", "bid",
                 "ask", "extra")

    def __init__(self, ticker, timestamp, last_price, total_traded_volume=0.0, **kwargs):
        self.ticker, self.timestamp, self.last_price = ticker, timestamp, last_price
        self.total_traded_volume = total_traded_volume
        self.bid_price = float(kwargs.get("bid_price_1", math.nan))
        self.ask_price = float(kwargs.get("ask_price_1", math.nan))
        books = {"bid": [[0.0, 0.0, 0] for _ in range(LEVELS)], "ask": [[0.0, 0.0, 0] for _ in range(LEVELS)]}
        fields = {"price": 0, "volume": 1, "orders": 2}
        self.extra = {}
        for key, value in kwargs.items():
            parts = key.split("_")
            if len(parts) == 3 and parts[2].isdigit() and parts[0] in books and parts[1] in fields:
                level = books[parts[0]][int(parts[2]) - 1]
                level[fields[parts[1]]] = value
                level[2] = level[2] or 1
            else:
                self.extra[key] = value
        self.bid, self.ask = books["bid"], books["ask"]


LEVEL_DTYPE = np.dtype([("price", "f8"), ("volume", "f8"), ("n_orders", "u8")])
RNG = np.random.default_rng(3)
PRICES = RNG.permutation(np.round(np.linspace(9.9, 10.0, LEVELS), 2))
VOLUMES = RNG.integers(1, 1000, LEVELS).astype(float)
ORDERS = RNG.integers(1, 9, LEVELS)
PRICE_LIST, VOLUME_LIST, ORDER_LIST = PRICES.tolist(), VOLUMES.tolist(), ORDERS.tolist()


def build_tick():
    return TickData(**KEYWORDS)


def build_py_tick():
    return PyTick(**KEYWORDS)


def sort_read_book():
    return list(OrderBook(direction=2, price=PRICE_LIST, volume=VOLUME_LIST, n_orders=ORDER_LIST))


def sort_read_numpy():
    levels = np.empty(LEVELS, dtype=LEVEL_DTYPE)
    levels["price"], levels["volume"], levels["n_orders"] = PRICE_LIST, VOLUME_LIST, ORDER_LIST
    return levels[np.argsort(-levels["price"])].tolist()


def sort_read_python():
    return sorted(zip(PRICE_LIST, VOLUME_LIST, ORDER_LIST), key=lambda level: -level[0])


BOOK = OrderBook(direction=2, price=PRICE_LIST, volume=VOLUME_LIST, n_orders=ORDER_LIST)
LEVEL_ARRAY = BOOK.to_numpy()[: BOOK.size].copy()
LEVEL_TUPLES = list(BOOK)
P0, P1 = 9.93, 9.97


def loc_volume_numpy():
    prices = LEVEL_ARRAY["price"]
    return LEVEL_ARRAY["volume"][(prices >= P0) & (prices < P1)].sum()


def loc_volume_python():
    return sum(volume for price, volume, _ in LEVEL_TUPLES if P0 <= price < P1)


TICK = build_tick()
PY_TICK = build_py_tick()


def main():
    quick = "--quick" in sys.argv
    scale = 0.1 if quick else 1.0
    assert [level[0] for level in sort_read_book()] == [level[0] for level in sort_read_numpy()]
    assert BOOK.loc_volume(P0, P1) == loc_volume_numpy() == loc_volume_python()
    cases = [
        ("TickData from keywords, 10 levels a side", "build_tick()", [
            ("plain Python class", "build_py_tick()")], 20_000),
        ("OrderBook from lists, sort, read all levels", "sort_read_book()", [
            ("NumPy argsort + tolist", "sort_read_numpy()"), ("Python sorted", "sort_read_python()")], 50_000),
        ("loc_volume over 10 levels", "BOOK.loc_volume(P0, P1)", [
            ("NumPy masked sum", "loc_volume_numpy()"), ("Python generator sum", "loc_volume_python()")], 200_000),
        ("TickData.last_price", "TICK.last_price", [("__slots__ attribute", "PY_TICK.last_price")], 2_000_000),
        ("TickData.bid_price", "TICK.bid_price", [("__slots__ attribute", "PY_TICK.bid_price")], 2_000_000),
    ]
    print(f"{'operation':46} {'ours ns':>9}  {'baseline':26} {'base ns':>9} {'ratio':>7}")
    for title, ours, baselines, number in cases:
        number = max(1, int(number * scale))
        ours_s = best_time(ours, 5, number, globals())
        for name, baseline in baselines:
            base_s = best_time(baseline, 5, number, globals())
            print(f"{title:46} {ours_s * 1e9:9.1f}  {name:26} {base_s * 1e9:9.1f} {ours_s / base_s:7.2f}")
            title = ""


if __name__ == "__main__":
    main()
