"""Each main operation of the system in a loop: the shared objects' reference
counts, the live Python objects and the process's memory stay flat.

Every operation builds what it uses, goes through its normal paths and a
refused call or two (error paths are where references and buffers get
lost), and drops everything before the next round. Whatever collects
messages (an engine's queue, a simulator's history) is drained or cleared
inside the round, so that queued work does not count as a leak.
"""
import copy
import datetime
import json

import pytest

from leak_sweep import sweep
from pulvane.buscore import Pulvane
from pulvane.orlet import Topic
from velmora.backtest.fillwright import SimMatchEx
from velmora.base import lexhold
from velmora.base.quenlo import brivet, dealkit, quotebook
from velmora.base.quenlo.quenlo import MarketData
from velmora.engine import feedhub, topicbus
from velmora.exchange_profile import venuecal

T0 = 1_704_159_000.0  # 2024-01-02 01:30:00 UTC, a trading day on both profiles
BUY, SELL = 10, 16
LIMIT = 10

SHARED = {
    "PROFILE": venuecal.PROFILE, "PROFILE_CN": venuecal.PROFILE_CN, "PROFILE_DEFAULT": venuecal.PROFILE_DEFAULT,
    "TOPIC": topicbus.TOPIC, "PULVANE": topicbus.PULVANE, "MDS": feedhub.MDS,
    "POOL": lexhold.POOL, "INTRA_POOL": lexhold.INTRA_POOL,
    "MarketData": MarketData, "OrderBook": quotebook.OrderBook, "TickData": quotebook.TickData,
    "TickDataLite": quotebook.TickDataLite, "TransactionData": brivet.TransactionData,
    "TradeInstruction": dealkit.TradeInstruction, "TradeReport": dealkit.TradeReport,
    "OrderState": dealkit.OrderState, "TopicSet": topicbus.TopicSet, "Topic": Topic,
    "MarketDataService": feedhub.MarketDataService, "MonitorManager": feedhub.MonitorManager,
    "MarketDataMonitor": feedhub.MarketDataMonitor, "SimMatchEx": SimMatchEx, "Pulvane": Pulvane,
    "ExchangeProfile": venuecal.ExchangeProfile,
}


# ---- records ----

def tick(ticker="600000.SH", timestamp=T0, last_price=10.0):
    return quotebook.TickData(ticker=ticker, timestamp=timestamp, last_price=last_price,
                              bid_price_1=last_price - 0.01, bid_volume_1=500.0, bid_orders_1=3,
                              bid_price_2=last_price - 0.02, bid_volume_2=700.0,
                              ask_price_1=last_price + 0.01, ask_volume_1=400.0,
                              ask_price_2=last_price + 0.02, ask_volume_2=900.0, ask_orders_2=5,
                              total_trade_count=12)


def tick_lite(ticker="600000.SH", timestamp=T0, bid=9.99, ask=10.01, volume=500.0):
    return quotebook.TickDataLite(ticker=ticker, timestamp=timestamp, last_price=(bid + ask) / 2, bid_price=bid,
                                  bid_volume=volume, ask_price=ask, ask_volume=volume)


def transaction(ticker="600000.SH", timestamp=T0, price=10.0, volume=100.0, side=SELL):
    return brivet.TransactionData(ticker=ticker, timestamp=timestamp, price=price, volume=volume, side=side)


def bar(ticker="600000.SH", timestamp=T0, close_price=10.0):
    return brivet.BarData(ticker=ticker, timestamp=timestamp, high_price=close_price + 0.1,
                          low_price=close_price - 0.1, close_price=close_price)


def instruction(order_id="A", ticker="600000.SH", volume=300.0, limit=10.0, side=BUY):
    return dealkit.TradeInstruction(ticker=ticker, timestamp=T0, side=side, volume=volume, order_type=LIMIT,
                                    limit_price=limit, order_id=order_id)


def refused(error, call, *args, **kwargs):
    """Runs a call that must fail with `error`; the round goes on."""
    try:
        call(*args, **kwargs)
    except error:
        return
    raise AssertionError(f"{call} did not raise {error.__name__}")


# ---- the operations ----

def ticks_and_books():
    t = tick()
    t.parse({"ask_price_3": 10.03, "ask_volume_3": 100.0, "note": "x"})
    assert (t.bid.size, t.ask.size) == (2, 3)
    light, view = t.lite(), t.lite(False)
    assert (light.bid_price, view.ask_price) == (t.bid_price, t.ask_price)
    assert list(t.bid)[0] == (9.99, 500.0, 3)
    _ = (t.ask.at_price(10.02), t.ask.loc_volume(10.0, 10.05), t.bid.to_numpy(), memoryview(t.ask).tobytes(),
         t.bid.price, t.ask.n_orders, repr(t), t.market_time)
    duplicate = copy.copy(t)
    rebuilt = MarketData.from_bytes(t.to_bytes())
    assert rebuilt.to_bytes() == duplicate.to_bytes()
    assert quotebook.TickDataLite.from_bytes(light.to_bytes()).to_bytes() == light.to_bytes()

    book = quotebook.OrderBook(direction=2, price=[10.0, 10.2, 10.1], volume=[1.0, 2.0, 3.0], n_orders=[1, 1, 1])
    book.sort()
    assert book.at_level(0) == (10.2, 2.0, 1) and book[-1] == (10.0, 1.0, 1)
    image = book.to_bytes()
    assert quotebook.OrderBook.from_bytes(image).to_bytes() == image
    assert list(quotebook.OrderBook.from_buffer(bytearray(image))) == list(book)
    refused(ValueError, quotebook.OrderBook, direction=5)
    refused(IndexError, book.at_price, 9.0)
    refused(IndexError, book.__getitem__, 3)
    refused(ValueError, quotebook.OrderBook.from_bytes, image[:30])
    refused(ValueError, MarketData.from_bytes, t.to_bytes()[:-1])
    refused(TypeError, quotebook.TickData, ticker="X", timestamp=1.0)


def trades_and_fills():
    order = instruction(volume=300.0)
    first = dealkit.TradeReport(ticker="600000.SH", timestamp=T0 + 1, price=10.0, volume=100.0, side=BUY,
                                order_id="A", trade_id="t1")
    second = dealkit.TradeReport(ticker="600000.SH", timestamp=T0 + 2, price=9.9, volume=200.0, side=BUY,
                                 order_id="A", trade_id="t2")
    order.fill(first)
    order.fill(trade_report=second)
    assert order.order_state is dealkit.OrderState.STATE_FILLED and len(order.trades) == 2
    _ = (order.average_price, order.working_volume, repr(order), format(order), first.notional_flow,
         second.to_trade())

    for record, cls in ((order, dealkit.TradeInstruction), (first, dealkit.TradeReport)):
        data = record.to_json("dict")
        assert cls.from_json(data).to_json("dict") == data
        assert json.loads(cls.from_json(record.to_json()).to_json()) == json.loads(record.to_json())
        assert cls.from_bytes(record.to_bytes()).to_bytes() == record.to_bytes()
        copy.copy(record)
        refused(ValueError, record.to_json, "xml")

    canceled = instruction(order_id="B")
    canceled.set_order_state(dealkit.OrderState.STATE_PLACED, T0)
    canceled.cancel_order()
    canceled.canceled(T0 + 5)
    assert canceled.is_done
    fresh = instruction(order_id="C")
    fresh.reset_order_id()
    fresh.reset()
    refused(TypeError, order.fill, None)
    refused(TypeError, dealkit.TradeReport.from_json, 12)


def topics_and_push():
    topics = topicbus.TopicSet()
    records = (tick_lite(), transaction(), bar(), MarketData(ticker="600000.SH", timestamp=T0))
    for record in records:
        topic = topics.push(record)
        assert topics.push(record) is topic
        assert topics.parse(topic)["ticker"] == "600000.SH"
        topicbus.TOPIC.push(record)  # the shared set's cache is already filled
    _ = (str(topics.launch_order(ticker="600000.SH")), str(topicbus.TOPIC.cancel_order(ticker="600000.SH")),
         topicbus.TOPIC.realtime(ticker="600000.SH", dtype="TickDataLite").is_exact)
    refused(TypeError, topics.push, "600000.SH")
    refused(ValueError, topics.push, MarketData.__new__(MarketData))  # no header


class Counter(feedhub.MarketDataMonitor):
    """A monitor that keeps a count, not the records it is fed."""

    def __init__(self, name="counter", monitor_id=None):
        super().__init__(name, monitor_id)
        self.count = 0

    def __call__(self, market_data, **kwargs):
        self.count += 1

    def clear(self):
        self.count = 0

    @property
    def value(self):
        return {"count": self.count}


def _feed(service):
    for record in (tick(), tick_lite(), transaction(), bar(), tick(ticker="000001.SZ")):
        service.on_market_data(record)
        service(record)
    _ = (service.get_market_price("600000.SH"), service.market_price, service.subscriptions, service.market_time)


def monitors_and_service():
    service = feedhub.MarketDataService(venuecal.PROFILE_CN)
    monitor = Counter("a", "m1")
    service.add_monitor(monitor)
    service.add_monitor(Counter("b"))
    _feed(service)
    assert monitor.count == 10 and service.n_subscribed == 2
    assert service.monitor_manager.values == {"count": 10}
    service.pop_monitor(monitor=monitor)
    refused(KeyError, service.pop_monitor, monitor_id="missing")
    refused(TypeError, service.on_market_data, None)
    service.clear()

    manager = feedhub.MonitorManager()
    manager.add_monitor(Counter("c", "m3"))
    manager.on_market_data(transaction())
    manager.get_values()
    manager.pop_monitor(monitor_id="m3")
    manager.clear()


def shared_service():
    """The process's MDS, fed known tickers (its subscriptions stay)."""
    monitor = Counter("sweep", "leak-sweep")
    feedhub.MDS.add_monitor(monitor)
    try:
        _feed(feedhub.MDS)
    finally:
        feedhub.MDS.pop_monitor(monitor_id="leak-sweep")


class _Published:
    """Counts what the bus publishes, without keeping it."""

    def __init__(self):
        self.orders = self.reports = 0

    def on_order(self, order, **kwargs):
        self.orders += 1

    def on_report(self, report, **kwargs):
        self.reports += 1


@pytest.fixture
def wired_simulator():
    """A simulator registered on an engine of its own, with listeners that count."""
    engine = Pulvane(capacity=256)
    sim = SimMatchEx("600000.SH", engine, seed=7, fee_rate=0.0003, slippery_rate=0.0)
    sim.register()
    published = _Published()
    engine.register_handler(topic=topicbus.TOPIC.on_order, handler=published.on_order)
    engine.register_handler(topic=topicbus.TOPIC.on_report, handler=published.on_report)
    yield engine, sim, published
    sim.unregister()
    engine.drain()


def simulator_round(engine, sim):
    launch = topicbus.TOPIC.launch_order(ticker="600000.SH")
    filled = instruction(order_id="A", volume=300.0, limit=10.0)
    engine.put(topic=launch, order=filled)
    resting = instruction(order_id="B", volume=100.0, limit=9.0)
    engine.put(topic=launch, order=resting)
    engine.drain()
    for record in (tick_lite(ask=10.0, volume=200.0), transaction(price=9.95, volume=150.0)):
        engine.put(topic=topicbus.TOPIC.push(record), market_data=record)
    engine.drain()
    assert filled.order_state is dealkit.OrderState.STATE_FILLED, filled
    engine.put(topic=topicbus.TOPIC.cancel_order(ticker="600000.SH"), order=resting)
    engine.drain()
    assert resting.is_done

    direct = instruction(order_id="C", volume=100.0, limit=8.0)
    sim.launch_order(order=direct)
    sim(market_data=tick(last_price=10.0))
    sim.cancel_order(order=direct)
    refused(ValueError, sim.launch_order, order=instruction(order_id="C"))
    refused(TypeError, sim.launch_order, order=None)
    sim.eod()
    engine.drain()  # what the direct calls published
    sim.clear()  # history holds every finished order by design
    assert engine.pending == 0


def simulator_on_the_shared_engine():
    """A fresh simulator on PULVANE: register, one order through the bus,
    unregister."""
    sim = SimMatchEx("LEAK.SWEEP", seed=1)
    sim.register()
    try:
        order = instruction(order_id="A", ticker="LEAK.SWEEP")
        topicbus.PULVANE.put(topic=topicbus.TOPIC.launch_order(ticker="LEAK.SWEEP"), order=order)
        topicbus.PULVANE.drain()
        assert sim.working == {"A": order}
    finally:
        sim.unregister()


def profile_switch():
    """CN, then default, then CN again and back through the active profile,
    with calendar queries while CN (and its calendar) is active."""
    try:
        venuecal.PROFILE_CN.activate()
        assert venuecal.PROFILE.profile_id == venuecal.PROFILE_CN.profile_id
        assert venuecal.PROFILE.is_trading_day(datetime.date(2024, 1, 2))
        assert venuecal.PROFILE.trading_days_between(datetime.date(2024, 1, 2), datetime.date(2024, 1, 31)) > 0
        _ = (venuecal.PROFILE.nearest_trading_date(datetime.date(2024, 1, 6), "next"),
             venuecal.PROFILE.trade_calendar(datetime.date(2024, 1, 2), datetime.date(2024, 1, 31)))
        venuecal.PROFILE_DEFAULT.activate()
        venuecal.PROFILE_CN.activate()
        venuecal.PROFILE.deactivate()
        assert venuecal.PROFILE.profile_id == venuecal.PROFILE_DEFAULT.profile_id
    finally:
        venuecal.PROFILE_DEFAULT.activate()


@pytest.mark.parametrize("operation", [
    ticks_and_books,
    trades_and_fills,
    topics_and_push,
    monitors_and_service,
    shared_service,
    simulator_on_the_shared_engine,
    profile_switch,
], ids=lambda operation: operation.__name__)
def test_operation_leaves_nothing_behind(operation):
    sweep(operation, SHARED)


def test_simulator_orders_cancels_and_bus_round_trip(wired_simulator):
    engine, sim, published = wired_simulator
    shared = {**SHARED, "engine": engine, "simulator": sim, "sim working": sim.working, "sim history": sim.history}
    sweep(lambda: simulator_round(engine, sim), shared)
    assert published.reports > 0 and published.orders > 0
