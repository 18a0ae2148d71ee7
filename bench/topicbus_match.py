"""Topic matching and realtime-topic lookup of velmora.engine.topicbus (and
the bus engine's generic-hook routing) against plain-Python equivalents
built on `re` and dicts, measured in the same run; prints time per
operation and the ratio ours / baseline (below 1.0: ours is faster).

    PYTHONPATH=/tmp/NAME-site python3 bench/topicbus_match.py [--quick]
"""
import re
import sys

from pulvane.buscore import Pulvane
from timing import best_time
from velmora.base.quenlo.quenlo import MarketData
from velmora.engine.topicbus import TOPIC, TopicSet

SET = TopicSet()
RECORD = MarketData(ticker="600000.SH", timestamp=1_700_000_000.0)
PUSHED = SET.push(RECORD)
TOPIC_TEXT = str(PUSHED)

# ---- parse: the placeholder values of an exact realtime topic ----

REALTIME = re.compile(r"realtime\.(?P<ticker>.+)\.(?P<dtype>[^.]+)")


def parse_python(text=TOPIC_TEXT):
    found = REALTIME.fullmatch(text)
    if found is None:
        raise ValueError(f"Topic {text} not match with realtime.{{ticker}}.{{dtype}}")
    return found.groupdict()


# ---- push: the cached realtime topic of a record ----

PY_CACHE = {}


def push_python(record=RECORD):
    per_ticker = PY_CACHE.setdefault(record.ticker, {})
    topic = per_ticker.get(record.dtype)
    if topic is None:
        topic = per_ticker[record.dtype] = f"realtime.{record.ticker}.GenericMarketData"
    return topic


# ---- routing one message to the generic hooks whose template matches ----

TICKERS = [f"{600000 + i}.SH" for i in range(32)]
ENGINE = Pulvane(capacity=16)
HITS = []
for ticker in TICKERS:
    ENGINE.register_handler(topic=TOPIC.realtime(ticker=ticker), handler=lambda **kw: HITS.append(1))
MESSAGE = TOPIC.realtime(ticker=TICKERS[-1], dtype="TickData")

PY_ROUTES = [(re.compile(re.escape(f"realtime.{ticker}.") + r"[^.]+"), lambda **kw: HITS.append(1))
             for ticker in TICKERS]


def route_ours():
    ENGINE.put(topic=MESSAGE, market_data=None)
    ENGINE.run_once()


def route_python(text=str(MESSAGE)):
    kwargs = {"market_data": None, "topic": text}
    for pattern, handler in PY_ROUTES:
        if pattern.fullmatch(text):
            handler(**kwargs)


def main():
    quick = "--quick" in sys.argv
    scale = 0.1 if quick else 1.0
    assert SET.parse(PUSHED) == parse_python() == {"ticker": "600000.SH", "dtype": "GenericMarketData"}
    assert SET.push(RECORD) is PUSHED
    HITS.clear()
    route_ours()
    route_python()
    assert len(HITS) == 2
    cases = [
        ("TopicSet.parse, exact realtime topic", "SET.parse(PUSHED)", [("re fullmatch + groupdict", "parse_python()")],
         200_000),
        ("TopicSet.push, cached ticker and type", "SET.push(RECORD)", [("dict setdefault + get", "push_python()")],
         500_000),
        ("put + dispatch over 32 generic hooks", "route_ours()", [("32 compiled re.fullmatch", "route_python()")],
         20_000),
    ]
    print(f"{'operation':40} {'ours ns':>9}  {'baseline':28} {'base ns':>9} {'ratio':>7}")
    for title, ours, baselines, number in cases:
        number = max(1, int(number * scale))
        ours_s = best_time(ours, 5, number, globals())
        for name, baseline in baselines:
            base_s = best_time(baseline, 5, number, globals())
            print(f"{title:40} {ours_s * 1e9:9.1f}  {name:28} {base_s * 1e9:9.1f} {ours_s / base_s:7.2f}")
            title = ""
    HITS.clear()


if __name__ == "__main__":
    main()
