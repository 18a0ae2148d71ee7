"""Hot paths of velmora.base.quenlo.dealkit against plain Python classes that
do the same work, measured in the same run; prints time per operation and
the ratio ours / baseline (below 1.0: ours is faster).

    PYTHONPATH=/tmp/NAME-site python3 bench/dealkit_trades.py [--quick]
"""
import json
import logging
import math
import sys
import time

from timing import best_time
from velmora.base.quenlo.dealkit import TradeInstruction, TradeReport

LOGGER = logging.getLogger("bench.dealkit")
T0 = 1_700_000_000.0


class PyReport:
    """A trade report as a plain class with the same fields and JSON form."""

    __slots__ = ("ticker", "timestamp", "price", "volume", "side", "notional", "multiplier", "fee", "order_id",
                 "trade_id")

    def __init__(self, *, ticker, timestamp, price, volume, side, notional=math.nan, multiplier=1.0, fee=0.0,
                 order_id=None, trade_id=None):
        if volume < 0:
            raise ValueError("Volume must be non-negative.")
        self.ticker, self.timestamp, self.price, self.volume, self.side = ticker, timestamp, price, volume, side
        self.multiplier, self.fee, self.order_id, self.trade_id = multiplier, fee, order_id, trade_id
        self.notional = price * volume * multiplier if math.isnan(notional) else notional

    def to_json(self, fmt="str", **kwargs):
        data = {"ticker": self.ticker, "timestamp": self.timestamp, "price": self.price, "volume": self.volume,
                "side": self.side, "notional": self.notional, "multiplier": self.multiplier, "fee": self.fee,
                "order_id": self.order_id, "trade_id": self.trade_id}
        if fmt == "dict":
            return data
        if fmt == "str":
            return json.dumps(data, **kwargs)
        raise ValueError(f'Invalid format {fmt}, except "dict" or "str".')


class PyInstruction:
    """The same guarded fill in plain Python: id checks, multiplier,
    overfill, sums, the state move through set_order_state, the trades dict."""

    def __init__(self, *, ticker, timestamp, side, volume, multiplier=1.0, order_id=None):
        self.ticker, self.timestamp, self.side, self.volume = ticker, timestamp, side, volume
        self.multiplier, self.order_id = multiplier, order_id
        self.order_state, self.filled_volume, self.filled_notional, self.fee = 3, 0.0, 0.0, 0.0
        self.placed_ts = self.canceled_ts = self.finished_ts = 0.0
        self.trades = {}

    def set_order_state(self, order_state, timestamp=math.nan):
        if math.isnan(timestamp):
            timestamp = time.time()
        self.order_state = order_state
        if order_state == 5:
            self.placed_ts = timestamp
        elif order_state == 7:
            self.finished_ts = timestamp
        elif order_state == 9:
            self.canceled_ts = timestamp
        return self

    def fill(self, report):
        if self.order_id != report.order_id:
            LOGGER.warning(f"Order ID mismatch! Instruction: {self.order_id}, Report: {report.order_id}")
            return self
        trade_id = report.trade_id
        if trade_id in self.trades:
            LOGGER.warning(f"Duplicated trade received!\nInstruction {self!r}.\nReport {report!r}.")
            return self
        if math.isnan(self.multiplier):
            self.multiplier = report.multiplier
        elif self.multiplier != report.multiplier:
            raise ValueError(f"Multiplier not match for order {self!r} and report {report!r}.")
        if report.volume + self.filled_volume > self.volume:
            raise ValueError("Fatal error! trade reports filled volume exceed order volume!")
        self.filled_volume += report.volume
        self.filled_notional += abs(report.notional)
        self.fee += report.fee
        if self.filled_volume == self.volume:
            self.set_order_state(7, report.timestamp)
            self.finished_ts = report.timestamp
        elif self.filled_volume > 0:
            self.set_order_state(6)
        self.trades[trade_id] = report
        return self


FILLS = 2_000


def reports(cls):
    return [cls(ticker="600000.SH", timestamp=T0 + i, price=10.0 + 0.01 * (i % 7), volume=1.0, side=10,
                order_id="A", trade_id=i) for i in range(FILLS)]


OURS_REPORTS = reports(TradeReport)
PY_REPORTS = reports(PyReport)


def fill_ours():
    order = TradeInstruction(ticker="600000.SH", timestamp=T0, side=10, volume=1e12, order_id="A")
    fill = order.fill
    for report in OURS_REPORTS:
        fill(report)
    return order


def fill_python():
    order = PyInstruction(ticker="600000.SH", timestamp=T0, side=10, volume=1e12, order_id="A")
    fill = order.fill
    for report in PY_REPORTS:
        fill(report)
    return order


REPORT = OURS_REPORTS[0]
PY_REPORT = PY_REPORTS[0]


def main():
    quick = "--quick" in sys.argv
    scale = 0.1 if quick else 1.0
    ours, theirs = fill_ours(), fill_python()
    assert (ours.filled_volume, ours.filled_notional, len(ours.trades)) == (
        theirs.filled_volume, theirs.filled_notional, len(theirs.trades))
    assert REPORT.to_json("dict") == PY_REPORT.to_json("dict") and REPORT.to_json() == PY_REPORT.to_json()
    cases = [
        # (title, ours, baseline, operations per statement, statements per repeat)
        (f"fill, per report ({FILLS} into one order)", "fill_ours()", "fill_python()", FILLS, 20),
        ("TradeReport.to_json('dict')", "REPORT.to_json('dict')", "PY_REPORT.to_json('dict')", 1, 200_000),
        ("TradeReport.to_json() (JSON text)", "REPORT.to_json()", "PY_REPORT.to_json()", 1, 50_000),
    ]
    print(f"{'operation':44} {'ours ns':>9} {'Python ns':>10} {'ratio':>7}")
    for title, ours_stmt, base_stmt, per_statement, number in cases:
        number = max(1, int(number * scale))
        ours_s = best_time(ours_stmt, 7, number, globals()) / per_statement
        base_s = best_time(base_stmt, 7, number, globals()) / per_statement
        print(f"{title:44} {ours_s * 1e9:9.1f} {base_s * 1e9:10.1f} {ours_s / base_s:7.2f}")


if __name__ == "__main__":
    main()
