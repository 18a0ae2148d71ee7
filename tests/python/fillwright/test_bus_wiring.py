"""A simulator wired to an event engine: the whole back-test round trip on a
C engine and on a Python engine, cancel through the bus, registering again,
what bus messages may carry, operations started while the simulator is
notifying, two simulators on one ticker, the engine's lifetime, a failed
registration, and a full queue."""
import gc
import types
import weakref

import pytest

from fillwright_helpers import T0, PyEngine, exact_map, generic_map, hook_entries, order, trade
from pulvane.buscore import Pulvane
from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo import dealkit
from velmora.engine import topicbus


def launch(topics, ticker="X"):
    return topics.launch_order(ticker=ticker)


def cancel(topics, ticker="X"):
    return topics.cancel_order(ticker=ticker)


def listen(engine, topics):
    """Everything published on on_order / on_report, as (kind, keywords)."""
    got = []
    engine.register_handler(topic=topics.on_order, handler=lambda **kw: got.append(("order", kw)))
    engine.register_handler(topic=topics.on_report, handler=lambda **kw: got.append(("report", kw)))
    return got


def feed(engine, topics, *records):
    for record in records:
        engine.put(topic=topics.push(record), market_data=record)


class Counting(SimMatchEx):
    """Counts calls of its publishing methods (none on a C engine)."""

    def __init__(self, *args, **kwargs):
        self.published = []

    def on_order(self, order, **kwargs):
        self.published.append("order")
        super().on_order(order=order, **kwargs)

    def on_report(self, report, **kwargs):
        self.published.append("report")
        super().on_report(report=report, **kwargs)


class TestCEngine:
    def test_back_test_round_trip(self, engine, topics):
        sim = Counting("X", engine, seed=1, slippery_rate=0.0, fee_rate=0.001)
        sim.register()
        got = listen(engine, topics)
        o = order("A", volume=10.0, limit=10.0)
        engine.put(topic=launch(topics), order=o)
        engine.drain()
        assert sim.working == {"A": o} and o.order_state_int == 5

        feed(engine, topics, trade(9.9, 4.0), trade(9.8, 10.0, timestamp=T0 + 2))
        engine.drain()
        assert sim.working == {} and sim.history == {"A": o} and o.order_state_int == 7
        assert [kind for kind, _ in got] == ["order", "report", "order", "report", "order"]
        assert all(kw["order"] is o and str(kw["topic"]) == "on_order" for kind, kw in got if kind == "order")

        reports = [kw["report"] for kind, kw in got if kind == "report"]
        assert [(r.price, r.volume) for r in reports] == [(9.9, 4.0), (9.8, 6.0)]
        assert [r.trade_id for r in reports] == list(o.trades)
        for report in reports:
            kept = o.trades[report.trade_id]
            assert type(report) is dealkit.TradeReport and report is not kept
            assert (report.order_id, report.ticker, report.timestamp, report.fee) == \
                   (kept.order_id, kept.ticker, kept.timestamp, kept.fee)
        assert sim.published == []  # the core published; the listener called neither
        sim.unregister()

    def test_cancel_message_and_direct_launch(self, engine, topics):
        sim = SimMatchEx("X", engine)
        sim.register()
        got = listen(engine, topics)
        o = order("A")
        sim.launch_order(order=o)
        engine.put(topic=cancel(topics), order=o)
        engine.drain()
        assert o.order_state_int == 9 and sim.history == {"A": o}
        assert [kind for kind, _ in got] == ["order", "order"]

    def test_hooks_are_filed_and_registering_twice_leaves_one_set(self, engine, topics):
        sim = SimMatchEx("X", engine)
        sim.register()
        sim.register()
        hooks = [engine.get_hook(t) for t in (launch(topics), cancel(topics), topics.realtime(ticker="X"))]
        assert [hook_entries(hook) for hook in hooks] == [1, 1, 1]
        assert exact_map(engine).size == 2 and generic_map(engine).size == 1
        sim.unregister()
        assert [engine.get_hook(t) for t in (launch(topics), cancel(topics))] == [None, None]
        assert exact_map(engine).size == 0 and generic_map(engine).size == 0
        sim.unregister()  # nothing left to undo

    def test_topic_set_must_be_a_topic_set(self, engine):
        with pytest.raises(TypeError, match=r"Argument 'topic_set' has incorrect type \(expected TopicSet, got "
                                            r"object\)"):
            SimMatchEx("X", engine, object()).register()

    def test_default_engine_is_a_c_engine(self, topics):
        sim = SimMatchEx("DFLT")
        sim.register()
        try:
            assert hook_entries(topicbus.PULVANE.get_hook(launch(topics, "DFLT"))) == 1
            o = order("A", ticker="DFLT")
            topicbus.PULVANE.put(topic=launch(topics, "DFLT"), order=o)
            topicbus.PULVANE.drain()
            assert sim.working == {"A": o}
        finally:
            sim.unregister()
            topicbus.PULVANE.drain()
        assert topicbus.PULVANE.get_hook(launch(topics, "DFLT")) is None

    def test_a_full_queue_drops_messages_and_nothing_else(self, topics):
        engine = Pulvane(capacity=2)
        sim = SimMatchEx("X", engine)
        sim.register()
        o = order("A", volume=1.0)
        sim.launch_order(order=o)                  # order update: queued
        sim(market_data=trade(9.0, 5.0))           # report queued, its order update dropped
        assert engine.pending == 2
        assert o.order_state_int == 7 and sim.history == {"A": o} and len(o.trades) == 1
        got = listen(engine, topics)
        assert engine.drain() == 2
        assert [kind for kind, _ in got] == ["order", "report"]
        sim.unregister()


class TestPythonEngine:
    def test_back_test_round_trip(self, py_engine, topics):
        sim = Counting("X", py_engine, slippery_rate=0.0)
        sim.register()
        assert [(call, topic) for call, topic, _ in py_engine.calls] == [
            ("register", "launch_order.X"), ("register", "cancel_order.X"), ("register", "realtime.X.{dtype}")]
        assert [handler for _, _, handler in py_engine.calls] == [sim.launch_order, sim.cancel_order, sim]
        got = listen(py_engine, topics)

        o = order("A", volume=10.0, limit=10.0)
        py_engine.put(topic=launch(topics), order=o)
        py_engine.drain()
        feed(py_engine, topics, trade(9.9, 4.0), trade(9.8, 10.0, timestamp=T0 + 2))
        py_engine.drain()
        assert sim.history == {"A": o} and o.order_state_int == 7
        assert [kind for kind, _ in got] == ["order", "report", "order", "report", "order"]
        assert sim.published == ["order", "report", "order", "report", "order"]
        assert [kw["report"] for kind, kw in got if kind == "report"] == list(o.trades.values())

        py_engine.put(topic=cancel(topics), order=o)  # a cancel of a finished order
        py_engine.drain()
        sim.unregister()
        assert [(call, topic, handler) for call, topic, handler in py_engine.calls[-3:]] == [
            ("unregister", "launch_order.X", sim.launch_order), ("unregister", "cancel_order.X", sim.cancel_order),
            ("unregister", "realtime.X.{dtype}", sim)]

    def test_on_report_passes_further_keywords(self, py_engine, topics):
        sim = SimMatchEx("X", py_engine)
        sim.on_report(report="r", extra=1)
        sim.on_order(order="o", ignored=2)
        sim.on_report(report="s")
        assert [(str(t), kw) for t, kw in py_engine.queue] == [("on_report", {"report": "r", "extra": 1}),
                                                               ("on_order", {"order": "o"}),
                                                               ("on_report", {"report": "s"})]
        with pytest.raises(TypeError, match="multiple values for keyword argument 'topic'"):
            sim.on_report(report="r", topic=1)

    def test_put_gets_every_value_by_keyword(self, topics):
        class KeywordsOnly:
            def __init__(self):
                self.got = []

            def put(self, *args, **kwargs):
                self.got.append((args, kwargs))

        engine = KeywordsOnly()
        sim = SimMatchEx("X", engine)
        sim.on_order(order="o")
        sim.on_report(report="r")
        sim.on_report(report="s", extra=1)
        assert engine.got == [((), {"topic": topics.on_order, "order": "o"}),
                              ((), {"topic": topics.on_report, "report": "r"}),
                              ((), {"topic": topics.on_report, "report": "s", "extra": 1})]
        assert [list(kwargs) for _, kwargs in engine.got] == [["topic", "order"], ["topic", "report"],
                                                              ["topic", "report", "extra"]]

    def test_engine_errors_propagate_from_direct_calls(self, topics):
        sim = SimMatchEx("X", object())
        with pytest.raises(AttributeError):
            sim.on_order(order=1)
        with pytest.raises(AttributeError):
            sim.register()


class TestMessagesCarryOnlyRecords:
    @pytest.mark.parametrize("payload", [
        types.SimpleNamespace(data_addr=0x1000),
        dealkit.TradeInstruction.__new__(dealkit.TradeInstruction),
        trade(9.0, 1.0),
        5,
        None,
    ])
    def test_anything_but_an_instruction_or_a_record_is_ignored(self, engine, topics, payload):
        sim = SimMatchEx("X", engine)
        sim.register()
        o = order("A")
        sim.launch_order(order=o)
        engine.put(topic=launch(topics), order=payload)
        engine.put(topic=cancel(topics), order=payload)
        # A real record's address outside a record object is ignored too.
        data = types.SimpleNamespace(data_addr=payload.data_addr) if hasattr(payload, "price") else payload
        engine.put(topic=topics.realtime(ticker="X", dtype="TransactionData"), market_data=data)
        engine.put(topic=launch(topics))  # no order at all
        engine.drain()
        assert sim.working == {"A": o} and o.order_state_int == 5
        assert sim.timestamp == 0.0
        sim.unregister()


class TestBusyContext:
    OPERATIONS = {
        "launch_order": lambda sim: sim.launch_order(order=order("Z")),
        "cancel_order": lambda sim: sim.cancel_order(order_id="A"),
        "eod": lambda sim: sim.eod(),
        "clear": lambda sim: sim.clear(),
        "__call__": lambda sim: sim(market_data=trade(1.0, 1.0)),
        "register": lambda sim: sim.register(),
        "unregister": lambda sim: sim.unregister(),
    }

    @pytest.mark.parametrize("name", list(OPERATIONS))
    def test_operations_from_a_listener_raise_and_the_order_completes(self, name):
        seen = []

        class Reentrant(SimMatchEx):
            def on_report(self, report, **kwargs):
                try:
                    TestBusyContext.OPERATIONS[name](self)
                except RuntimeError as error:
                    seen.append(str(error))

        sim = Reentrant("X", PyEngine())
        o = order("A", volume=1.0)
        sim.launch_order(order=o)
        sim(market_data=trade(9.0, 5.0))
        assert o.order_state_int == 7 and sim.history == {"A": o} and sim.working == {}
        assert seen == [f"Reentrant.{name}() cannot run while the simulator notifies its listeners or publishes"]

    @pytest.fixture
    def draining_sim(self, engine):
        """A registered simulator whose listener drains the engine's queue as
        it files an order in `working` (from inside the running operation)."""
        class DrainingDict(dict):
            def __setitem__(self, key, value):
                super().__setitem__(key, value)
                engine.drain()

        sim = SimMatchEx("X", engine)
        sim.register()
        sim.working = DrainingDict()
        yield sim
        sim.working = {}
        sim.unregister()

    def test_bus_messages_drained_while_notifying_are_ignored_and_logged(self, draining_sim, engine, topics, log):
        sim = draining_sim
        waiting = order("B", volume=1.0)
        pending = waiting.order_state_int
        realtime = topics.realtime(ticker="X", dtype="TransactionData")
        engine.put(topic=launch(topics), order=waiting)
        engine.put(topic=realtime, market_data=trade(9.0, 5.0))
        o = order("A", volume=1.0)
        sim.launch_order(order=o)  # placing A drains the queue from inside the listener
        assert list(sim.working) == ["A"] and o.order_state_int == 5
        assert waiting.order_state_int == pending and sim.timestamp == 0.0
        assert log("WARNING") == [f"SimMatchEx ignored a message on {topic}: it arrived while the simulator "
                                  f"notifies its listeners or publishes" for topic in (launch(topics), realtime)]

    def test_a_relaunch_drained_while_placing_the_order_is_refused_as_busy_before_the_maps_are_read(
            self, draining_sim, engine, topics, log):
        # The order is in `working` when the queue drains: read, the maps
        # would give the "already in working or history" refusal instead.
        sim = draining_sim
        o = order("A", volume=1.0)
        engine.put(topic=launch(topics), order=o)
        sim.launch_order(order=o)
        assert list(sim.working) == ["A"] and o.order_state_int == 5
        assert log("WARNING") == [f"SimMatchEx ignored a message on {launch(topics)}: it arrived while the "
                                  f"simulator notifies its listeners or publishes"]

    def test_the_simulator_outlives_a_bus_driven_call_that_drops_it(self, engine, topics):
        holder = []

        class Dropping(dict):
            def __setitem__(self, key, value):
                super().__setitem__(key, value)
                holder.clear()  # the last reference to the simulator goes

        class Sub(SimMatchEx):
            pass

        sim = Sub("X", engine)
        sim.register()
        sim.working = Dropping()
        holder.append(sim)
        alive = weakref.ref(sim)
        del sim
        o = order("A", volume=1.0)
        engine.put(topic=launch(topics), order=o)
        engine.drain()
        gc.collect()
        assert alive() is None
        assert o.order_state_int == 5
        assert engine.get_hook(launch(topics)) is None  # unregistered when it went


class TestTwoSimulatorsOneTicker:
    def test_the_second_takes_the_hooks_and_each_unregisters_only_its_own(self, engine, topics):
        first, second = SimMatchEx("X", engine), SimMatchEx("X", engine)
        first.register()
        second.register()
        hook = engine.get_hook(launch(topics))
        assert hook_entries(hook) == 1
        a = order("A")
        engine.put(topic=launch(topics), order=a)
        engine.drain()
        assert first.working == {} and second.working == {"A": a}

        del hook
        gc.collect()
        first.unregister()  # its hooks were replaced: the second's stay filed
        hook = engine.get_hook(launch(topics))
        assert hook is not None and hook_entries(hook) == 1
        b = order("B")
        engine.put(topic=launch(topics), order=b)
        engine.drain()
        assert set(second.working) == {"A", "B"}

        second.unregister()
        assert engine.get_hook(launch(topics)) is None


class TestEngineLifetime:
    def test_the_registration_holds_the_engine_and_unregister_undoes_on_it(self, topics):
        class Engine(Pulvane):
            pass

        engine = Engine(capacity=16)
        alive = weakref.ref(engine)
        sim = SimMatchEx("X", engine)
        sim.register()
        sim.pulvane = None
        del engine
        gc.collect()
        assert alive() is not None
        o = order("A")
        alive().put(topic=launch(topics), order=o)
        alive().drain()
        assert sim.working == {"A": o}
        engine = alive()
        sim.unregister()
        assert engine.get_hook(launch(topics)) is None
        del engine
        gc.collect()
        assert alive() is None

    def test_registering_elsewhere_undoes_the_previous_wiring(self, engine, topics):
        other, py_engine = Pulvane(capacity=16), PyEngine()
        sim = SimMatchEx("X", engine)
        sim.register()
        sim.register(pulvane=other)
        assert engine.get_hook(launch(topics)) is None and other.get_hook(launch(topics)) is not None
        sim.register(pulvane=py_engine)
        assert other.get_hook(launch(topics)) is None and py_engine.handler_count() == 3
        sim.pulvane = PyEngine()
        sim.unregister()  # on the engine it registered with
        assert py_engine.handler_count() == 0

    def test_a_failed_python_registration_keeps_what_was_registered(self, topics):
        class Refusing(PyEngine):
            def register_handler(self, topic, handler):
                if str(topic).startswith("realtime"):
                    raise KeyError("no realtime here")
                super().register_handler(topic, handler)

        py_engine = Refusing()
        sim = SimMatchEx("X", py_engine)
        with pytest.raises(KeyError):
            sim.register()
        assert py_engine.handler_count() == 2
        sim.unregister()
        assert py_engine.handler_count() == 0


class TestFailedRegistration:
    def test_a_failed_filing_raises_and_undoes_everything(self, engine, topics):
        incumbent = SimMatchEx("X", engine)
        incumbent.register()
        hooks = [engine.get_hook(t) for t in (launch(topics), cancel(topics))]
        newcomer = SimMatchEx("X", engine)
        generic_map(engine).value_size = 4  # the realtime filing, filed last, fails
        try:
            with pytest.raises(RuntimeError, match="^Failed to register SimMatchEx on the event engine, "
                                                   "error code -6$"):
                newcomer.register()
        finally:
            generic_map(engine).value_size = 8
        assert [engine.get_hook(t) for t in (launch(topics), cancel(topics))] == hooks
        assert [hook_entries(hook) for hook in hooks] == [1, 1]
        o = order("A")
        engine.put(topic=launch(topics), order=o)
        engine.drain()
        assert incumbent.working == {"A": o} and newcomer.working == {}
        newcomer.register()  # and it works once the map does
        assert hook_entries(engine.get_hook(launch(topics))) == 1
        newcomer.unregister()
        incumbent.unregister()
