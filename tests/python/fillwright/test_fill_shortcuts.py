"""What a fill does without its slow steps must be what it did with them.

A simulator that is not wired in C puts its order updates and reports on a C
engine through the engine's C entry instead of calling its own on_order /
on_report and the engine's put; it copies each report from the context's
scratch header in one step, and publishes a report copy on a C engine
without writing and reading its byte image; queued updates are kept out of
the collector's sight until they are dispatched; working orders are found
by id through an index. Each is checked here against the behaviour it
replaces, where the shortcut could diverge: overridden methods, engines
that are not C engines or override put, topic sets that are not TopicSets,
a full queue, ids of every kind and an id seen twice."""
import gc
import sys
import types
import uuid
import weakref

import pytest

from fillwright_helpers import T0, PyEngine, order, trade
from pulvane.buscore import Pulvane
from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo import dealkit, quenlo
from velmora.engine import topicbus

TOPICS = topicbus.TOPIC
FILLED = 7


def session(sim):
    """Two orders: one filled in two steps, one canceled."""
    a, b = order("A", volume=2.0, limit=10.0), order("B", volume=1.0, limit=9.0)
    sim.launch_order(order=a)
    sim.launch_order(order=b)
    sim(market_data=trade(9.5, 1.0))
    sim(market_data=trade(9.5, 5.0, timestamp=T0 + 2))
    sim.cancel_order(order=b)
    return a, b


def delivered(engine):
    """Every message a C engine dispatches on on_order / on_report, as the
    keywords its handlers receive (in their order)."""
    got = []
    for topic in (TOPICS.on_order, TOPICS.on_report):
        engine.register_handler(topic=topic, handler=lambda **kw: got.append(list(kw.items())))
    return got


def run_on_c_engine(cls, engine_cls=Pulvane):
    engine = engine_cls(capacity=64)
    sim = cls("X", engine, seed=5, slippery_rate=0.0)
    got = delivered(engine)
    a, b = session(sim)
    engine.drain()
    return sim, got, (a, b)


def reference_puts():
    """The messages as a Python engine is handed them: put(topic=..., key=value)."""
    engine = PyEngine()
    sim = SimMatchEx("X", engine, seed=5, slippery_rate=0.0)
    a, b = session(sim)
    return engine.queue, (a, b)


class OverridesOnOrder(SimMatchEx):
    def on_order(self, order, **kwargs):
        self.seen = getattr(self, "seen", []) + ["order"]
        super().on_order(order=order, **kwargs)


class OverridesOnReport(SimMatchEx):
    def on_report(self, report, **kwargs):
        self.seen = getattr(self, "seen", []) + ["report"]
        super().on_report(report=report, **kwargs)


class Subclass(SimMatchEx):
    """A subclass that overrides nothing."""


class TestUpdatesOnACEngine:
    @pytest.mark.parametrize("cls", [SimMatchEx, Subclass, OverridesOnOrder, OverridesOnReport])
    def test_the_same_messages_in_the_same_order(self, cls):
        puts, (ra, rb) = reference_puts()
        sim, got, (a, b) = run_on_c_engine(cls)
        # Same kinds, same keywords in the same order, then the topic; the
        # values are this run's objects in the same places.
        assert [[k for k, _ in m] for m in got] == [[*kwargs, "topic"] for _, kwargs in puts]
        assert [m[-1][1] for m in got] == [topic for topic, _ in puts]
        orders = {id(ra): a, id(rb): b}
        for message, (topic, kwargs) in zip(got, puts):
            key, value = message[0]
            if key == "order":
                assert value is orders[id(kwargs["order"])]
            else:
                assert any(value is r for r in a.trades.values())
        assert a.order_state_int == FILLED and sim.history == {"A": a, "B": b}
        if cls in (OverridesOnOrder, OverridesOnReport):
            kind = "order" if cls is OverridesOnOrder else "report"
            assert sim.seen == [k for m in got for k, _ in m[:1] if k == kind]

    def test_an_override_set_on_the_instance_is_called(self):
        engine = Pulvane(capacity=64)
        sim = Subclass("X", engine, seed=5)
        calls = []
        sim.on_order = lambda **kw: calls.append(sorted(kw))
        sim.launch_order(order=order("A"))
        assert calls == [["order"]] and engine.pending == 0

    def test_an_engine_that_overrides_put_is_called_by_keyword(self):
        class Recording(Pulvane):
            def put(self, *args, **kwargs):
                self.got = getattr(self, "got", []) + [(args, list(kwargs.items()))]
                super().put(**kwargs)

        engine = Recording(capacity=64)
        sim = SimMatchEx("X", engine, seed=5)
        o = order("A", volume=1.0)
        sim.launch_order(order=o)
        sim(market_data=trade(9.0, 1.0))
        assert [(args, [k for k, _ in kw]) for args, kw in engine.got] == [
            ((), ["topic", "order"]), ((), ["topic", "report"]), ((), ["topic", "order"])]
        assert [kw[0][1] for _, kw in engine.got] == [TOPICS.on_order, TOPICS.on_report, TOPICS.on_order]
        assert engine.pending == 3

    def test_topics_come_from_the_set_as_python_reads_them(self):
        class Renamed(topicbus.TopicSet):
            @property
            def on_order(self):
                return TOPICS.eod

        engine = Pulvane(capacity=64)
        got = []
        engine.register_handler(topic=TOPICS.eod, handler=lambda **kw: got.append(sorted(kw)))
        sim = SimMatchEx("X", engine, topic_set=Renamed())
        sim.launch_order(order=order("A"))
        sim.topic_set = types.SimpleNamespace(on_order=TOPICS.eod)
        sim.launch_order(order=order("B"))
        engine.drain()
        assert got == [["order", "topic"], ["order", "topic"]]

        sim.topic_set = types.SimpleNamespace()  # no on_order: reported, the launch stands
        seen = []
        hook, sys.unraisablehook = sys.unraisablehook, seen.append
        try:
            sim.launch_order(order=order("C"))
        finally:
            sys.unraisablehook = hook
        assert [type(r.exc_value) for r in seen] == [AttributeError] and "C" in sim.working

    def test_a_topic_that_is_not_a_topic_is_refused_as_put_refuses_it(self):
        engine = Pulvane(capacity=64)
        with pytest.raises(TypeError) as direct:
            engine.put(topic="on_order", order=1)
        sim = SimMatchEx("X", engine, topic_set=types.SimpleNamespace(on_order="on_order"))
        with pytest.raises(TypeError) as through_simulator:
            sim.on_order(order=1)
        assert str(through_simulator.value) == str(direct.value)

    def test_a_full_queue_is_reported_and_ends_the_fill_s_messages(self, monkeypatch):
        seen = []
        monkeypatch.setattr(sys, "unraisablehook", seen.append)
        engine = Pulvane(capacity=1)
        sim = SimMatchEx("X", engine, seed=5)
        o = order("A", volume=1.0)
        sim.launch_order(order=o)  # its update fills the queue
        sim(market_data=trade(9.0, 1.0))
        # The report cannot be put: reported under on_report, and the fill's
        # order update is not attempted; the fill itself stands.
        assert [(type(r.exc_value), str(r.exc_value)) for r in seen] == [
            (RuntimeError, "event queue is full (1 messages)")]
        assert seen[0].object.startswith("SimMatchEx.on_report for <TradeReport")
        assert o.order_state_int == FILLED and sim.history == {"A": o} and len(o.trades) == 1
        assert engine.pending == 1 and engine.dropped == 0


class TestReportCopies:
    def test_each_fill_keeps_an_owned_copy_of_its_report(self):
        sim = SimMatchEx("X", PyEngine(), seed=5, slippery_rate=0.0, fee_rate=0.001)
        o = order("A", volume=3.0)
        sim.launch_order(order=o)
        for i in range(3):
            sim(market_data=trade(9.0 + i / 10, 1.0, timestamp=T0 + 1 + i))
        reports = list(o.trades.values())
        assert [type(r) for r in reports] == [dealkit.TradeReport] * 3
        assert [r.owner for r in reports] == [1, 1, 1]
        assert len({r.data_addr for r in reports}) == 3
        for r in reports:
            # What __copy__ of a view of the scratch report would have kept.
            assert r.__copy__().to_bytes() == r.to_bytes()
            assert o.trades[r.trade_id] is r and r.order_id == "A" and r.ticker == "X"

    @pytest.mark.parametrize("ticker", ["X", "股票.SZ", "A" * 40])
    def test_a_published_report_is_what_its_image_rebuilds(self, ticker):
        engine = Pulvane(capacity=64)
        sim = SimMatchEx(ticker, engine, seed=5, slippery_rate=0.0)
        sim.register()
        got = []
        engine.register_handler(topic=TOPICS.on_report, handler=lambda report, topic: got.append(report))
        o = order("A", volume=1.0, ticker=ticker)
        sim.launch_order(order=o)
        sim(market_data=trade(9.0, 1.0, ticker=ticker))
        engine.drain()
        sim.unregister()
        (kept,) = o.trades.values()
        (published,) = got
        rebuilt = quenlo.MarketData.from_bytes(kept.to_bytes())
        assert type(published) is type(rebuilt) is dealkit.TradeReport
        assert published is not kept and published.data_addr != kept.data_addr
        assert published.to_bytes() == rebuilt.to_bytes() == kept.to_bytes()
        assert published.owner == rebuilt.owner == 1 and published.ticker == ticker

    def test_trade_ids_are_uuids_as_the_uuid_class_makes_them(self):
        sim = SimMatchEx("X", PyEngine(), seed=11)
        o = order("A", volume=50.0)
        sim.launch_order(order=o)
        for i in range(50):
            sim(market_data=trade(9.0, 1.0, timestamp=T0 + 1 + i))
        for trade_id in o.trades:
            made = uuid.UUID(bytes=trade_id.bytes)
            assert type(trade_id) is uuid.UUID and trade_id == made and hash(trade_id) == hash(made)
            assert str(trade_id) == str(made) and trade_id.is_safe is made.is_safe


class TestQueuedUpdates:
    def test_what_queued_updates_hold_lives_until_they_are_dispatched(self):
        engine = Pulvane(capacity=64)
        sim = SimMatchEx("X", engine)

        class Payload:
            pass

        value = Payload()
        alive = weakref.ref(value)
        sim.on_order(order=value)  # only the queued message holds it now
        del value
        gc.collect()
        assert alive() is not None
        got = []
        engine.register_handler(topic=TOPICS.on_order, handler=lambda order, topic: got.append(order))
        assert engine.drain() == 1 and got == [alive()]
        del got
        assert alive() is None

    def test_unheard_updates_let_go_at_the_drain_and_later_ones_arrive_whole(self):
        # Updates that no hook hears give their emptied dicts to later
        # messages: what they held goes at the drain, as when they were freed.
        class Payload:
            pass

        engine = Pulvane(capacity=64)
        sim = SimMatchEx("X", engine)
        held = [Payload() for _ in range(5)]
        alive = [weakref.ref(p) for p in held]
        for p in held:
            sim.on_order(order=p)
        del held, p
        assert all(a() is not None for a in alive)
        assert engine.drain() == 5
        assert all(a() is None for a in alive)
        for i in range(5):
            sim.on_report(report=i)
            sim.on_order(order=-i)
        got = delivered(engine)  # heard from now on: by the dispatch of what is queued
        assert engine.drain() == 10
        assert got == [m for i in range(5) for m in ([("report", i), ("topic", TOPICS.on_report)],
                                                       [("order", -i), ("topic", TOPICS.on_order)])]

    def test_a_cycle_through_queued_updates_is_collected(self):
        class Holder:
            pass

        engine = Pulvane(capacity=64)
        sim = SimMatchEx("X", engine)
        o = order("A")
        o.holder = Holder()
        o.holder.engine = engine  # the order holds the engine, whose queue holds the order
        sim.launch_order(order=o)
        assert engine.pending == 1
        alive = weakref.ref(o.holder)
        sim.clear()
        del engine, sim, o
        gc.collect()
        assert alive() is None

    def test_the_collector_sees_dispatched_dicts_again(self):
        class KeepsItsKeywords:
            """A handler called with the message's own keyword dict (a type
            without vectorcall gets the dict itself)."""

            def __call__(self, **kw):
                self.kw = kw

        engine = Pulvane(capacity=64)
        keeper = KeepsItsKeywords()
        engine.register_handler(topic=TOPICS.on_order, handler=keeper)
        sim = SimMatchEx("X", engine)
        sim.on_order(order=keeper)  # a cycle once dispatched: keeper -> kw -> keeper
        engine.drain()
        alive = weakref.ref(keeper)
        engine.unregister_handler(topic=TOPICS.on_order, handler=keeper)
        del keeper
        gc.collect()
        assert alive() is None


ID_KINDS = [7, -7, 2**64 + 7, -(2**70), "seven", b"\x07", bytearray(b"\x00seven"), uuid.UUID(int=7), None]


class TestOrderIds:
    @pytest.mark.parametrize("order_id", ID_KINDS, ids=repr)
    @pytest.mark.parametrize("wiring", ["direct", "bus"])
    def test_an_id_of_every_kind_is_found_to_cancel_and_refused_twice(self, order_id, wiring):
        engine = Pulvane(capacity=64)
        sim = SimMatchEx("X", engine)
        if wiring == "bus":
            sim.register()
        others = [order(100 + i) for i in range(5)]
        o = order(order_id)
        key = bytes(order_id) if isinstance(order_id, bytearray) else order_id
        for x in [*others[:3], o, *others[3:]]:
            if wiring == "bus":
                engine.put(topic=TOPICS.launch_order(ticker="X"), order=x)
                engine.drain()
            else:
                sim.launch_order(order=x)
        assert sim.working[key] is o
        if wiring == "bus":
            engine.put(topic=TOPICS.cancel_order(ticker="X"), order=o)
            engine.drain()
        else:
            sim.cancel_order(order=o)  # by its id (an id of None cannot be given alone)
        assert o.order_state_int == 9 and sim.history == {key: o} and len(sim.working) == 5
        with pytest.raises(ValueError, match="OrderId already in working or history"):
            sim.launch_order(order=order(order_id))
        if wiring == "bus":
            sim.unregister()

    # Ids the working and history maps tell apart but the core compares by
    # the working order's kind: 0, None and b"" have the same (zero) bytes,
    # and a 64-bit id reads only the low word of a 128-bit one (the other way
    # round all 16 bytes count).
    @pytest.mark.parametrize("first, second, refused", [
        (0, None, True),
        (None, 0, True),
        (5, 2**64 + 5, True),
        (2**64 + 5, 5, False),
        ("AB", b"AB", False),
        (b"", None, True),
        (b"\x00", None, False),
        (uuid.UUID(int=0), None, True),
        (5, 5.0, None),  # equal keys: the maps refuse it
    ])
    def test_an_id_the_core_has_seen(self, first, second, refused):
        sim = SimMatchEx("X", PyEngine())
        sim.launch_order(order=order(first))
        if refused is None:
            second_order = order(5)
            with pytest.raises(ValueError, match="OrderId already in working or history"):
                sim.launch_order(order=second_order)
            return
        if refused:
            with pytest.raises(ValueError, match="OrderId already in working or history"):
                sim.launch_order(order=order(second))
            assert len(sim.working) == 1
        else:
            orders = list(sim.working.values()) + [order(second)]
            sim.launch_order(order=orders[1])
            assert len(sim.working) == 2
            # Each is found by its own id.
            for o in reversed(orders):
                sim.cancel_order(order=o)
                assert o.order_state_int == 9
            assert not sim.working and len(sim.history) == 2
