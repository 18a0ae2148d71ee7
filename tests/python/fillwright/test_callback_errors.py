"""What the simulator does with errors of the code its listener runs: an
overridden on_order / on_report that raises is reported through
sys.unraisablehook and the back-test goes on with the same fills; a
KeyboardInterrupt swallowed there stops the back-test at the caller's next
step, after the simulator's call has returned with its state whole, whether
the simulator is called directly, through a Python engine or by a C engine's
drain() or consumer thread."""
import signal
import sys
import time

import pytest

from fillwright_helpers import T0, PyEngine, order, trade
from pulvane.buscore import Pulvane
from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo import dealkit
from velmora.engine import topicbus

FILLED, CANCELED = 7, 9
LISTENER = "velmora.backtest.fillwright.fillwright_callback"
TOPICS = topicbus.TOPIC


@pytest.fixture
def unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen


@pytest.fixture
def sigint():
    """Ctrl-C raises KeyboardInterrupt here, whatever the run inherited (a
    background job starts with SIGINT ignored)."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def records(n=5, volume=2.0):
    """Sells at 9.x, each offering `volume` to every working buy at 10."""
    return [trade(9.0 + i / 10, volume, timestamp=T0 + 1 + i) for i in range(n)]


class Direct:
    """The simulator called directly."""
    innermost = "feed"  # where an interrupt surfaces: the code that called the simulator

    def __init__(self, cls, **settings):
        self.sim = cls("X", PyEngine(), seed=7, **settings)

    def launch(self, o):
        self.sim.launch_order(order=o)

    def feed(self, record):
        self.sim(market_data=record)


class ThroughPythonEngine(Direct):
    """The Python wiring: the engine's drain calls the simulator's handlers."""
    innermost = "drain"  # PyEngine.drain, the engine's own code

    def __init__(self, cls, **settings):
        super().__init__(cls, **settings)
        self.engine = self.sim.pulvane
        self.sim.register()

    def launch(self, o):
        self.engine.put(topic=TOPICS.launch_order(ticker="X"), order=o)
        self.engine.drain()

    def feed(self, record):
        self.engine.put(topic=TOPICS.push(record), market_data=record)
        self.engine.drain()


WIRINGS = [pytest.param(Direct, id="direct"), pytest.param(ThroughPythonEngine, id="python engine")]


def recording(calls, raising=None, error=None):
    """A subclass whose overrides record (name, order id, repr of the
    argument) and, for the method named `raising`, raise error()."""
    class Recording(SimMatchEx):
        def on_order(self, order, **kwargs):
            calls.append(("on_order", order.order_id, repr(order)))
            if raising == "on_order":
                raise error()

        def on_report(self, report, **kwargs):
            calls.append(("on_report", report.order_id, repr(report)))
            if raising == "on_report":
                raise error()
    return Recording


def fills(orders):
    return [(o.order_id, o.order_state_int, [(str(tid), r.price, r.volume) for tid, r in o.trades.items()])
            for o in orders]


def assert_whole(sim, orders):
    """Each order, its reports and the simulator's maps agree."""
    for o in orders:
        assert sum(r.volume for r in o.trades.values()) == pytest.approx(o.filled_volume)
        assert all(tid == r.trade_id and r.order_id == o.order_id for tid, r in o.trades.items())
        done = o.order_state_int in (FILLED, CANCELED)
        assert (o.order_id in sim.history, o.order_id in sim.working) == (done, not done)
        assert (sim.history if done else sim.working)[o.order_id] is o


def run(wiring_cls, cls, n_records=4):
    """A short back-test: A and B fill 2 a record, C rests until eod."""
    wiring = wiring_cls(cls)
    orders = [order("A", volume=5.0), order("B", volume=3.0), order("C", volume=1.0, limit=8.0)]
    for o in orders:
        wiring.launch(o)
    for record in records(n_records):
        wiring.feed(record)
    wiring.sim.eod()
    return wiring.sim, orders


class TestRaisingOverride:
    @pytest.mark.parametrize("wiring", WIRINGS)
    @pytest.mark.parametrize("method", ["on_order", "on_report"])
    @pytest.mark.parametrize("error", [lambda: ValueError("bad value"), ZeroDivisionError,
                                       lambda: KeyError("k"), lambda: SystemExit(3)],
                             ids=["ValueError", "ZeroDivisionError", "KeyError", "SystemExit"])
    def test_is_reported_and_the_back_test_goes_on(self, unraisable, wiring, method, error):
        baseline_calls, calls = [], []
        baseline, baseline_orders = run(wiring, recording(baseline_calls))
        assert unraisable == []
        sim, orders = run(wiring, recording(calls, method, error))

        assert fills(orders) == fills(baseline_orders)
        assert (list(sim.working), list(sim.history)) == (list(baseline.working), list(baseline.history))
        assert_whole(sim, orders)
        # The overrides saw what they see in the plain run, but the on_order
        # that follows a failed on_report of the same fill: the error ends
        # that call of the listener.
        if method == "on_report":
            baseline_calls = [call for previous, call in zip([("",)] + baseline_calls, baseline_calls)
                              if not (call[0] == "on_order" and previous[0] == "on_report")]
        assert calls == baseline_calls
        # One report per raising call, naming the override and its argument
        # as it was when the call failed.
        raised = [f"Recording.{method} for {text}" for name, _, text in calls if name == method]
        assert len(raised) > 3
        assert [(r.object, r.exc_type, str(r.exc_value)) for r in unraisable] == \
               [(where, type(error()), str(error())) for where in raised]
        assert all(r.exc_traceback.tb_frame.f_code.co_name == method for r in unraisable)

    def test_an_error_of_the_listener_itself_is_reported_under_its_name(self, unraisable):
        sim = SimMatchEx("X", PyEngine())
        o = order("A", volume=1.0)
        sim.launch_order(order=o)
        sim.history = None  # the fill cannot be mirrored
        sim(market_data=trade(9.0, 5.0))
        (report,) = unraisable
        assert report.object == f"{LISTENER} for {o!r}" and report.exc_type is TypeError
        assert o.order_state_int == FILLED and len(o.trades) == 1

    @pytest.mark.parametrize("repr_error", [ValueError, KeyboardInterrupt])
    def test_an_argument_whose_repr_fails_is_reported_by_the_method_alone(self, unraisable, sigint, repr_error):
        class Unprintable(dealkit.TradeInstruction):
            def __repr__(self):
                raise repr_error

        class Failing(SimMatchEx):
            def on_order(self, order, **kwargs):
                raise LookupError

        sim = Failing("X", PyEngine())
        o = Unprintable(ticker="X", timestamp=T0, side=10, volume=1.0, order_type=10, order_id="A", limit_price=10.0)
        if repr_error is KeyboardInterrupt:  # an interrupt that cut the repr short is not lost either
            with pytest.raises(KeyboardInterrupt):
                sim.launch_order(order=o)
        else:
            sim.launch_order(order=o)
        assert [(r.object, r.exc_type) for r in unraisable] == [("Failing.on_order", LookupError)]
        assert sim.working == {"A": o}


class TestInterrupt:
    @pytest.mark.parametrize("wiring_cls", WIRINGS)
    def test_in_on_report_stops_the_loop_at_the_caller_with_everything_whole(self, unraisable, sigint, wiring_cls):
        calls = []

        class Interrupted(SimMatchEx):
            def on_order(self, order, **kwargs):
                calls.append(("on_order", order.order_id))

            def on_report(self, report, **kwargs):
                calls.append(("on_report", report.order_id))
                if sum(name == "on_report" for name, _ in calls) == 3:
                    raise KeyboardInterrupt

        wiring = wiring_cls(Interrupted)
        orders = [order("A", volume=10.0), order("B", volume=10.0)]
        for o in orders:
            wiring.launch(o)
        data = records(5)

        def back_test():
            for record in data:
                wiring.feed(record)

        with pytest.raises(KeyboardInterrupt) as raised:
            back_test()
        tb = raised.value.__traceback__
        while tb.tb_next is not None:
            tb = tb.tb_next
        assert tb.tb_frame.f_code.co_name == wiring.innermost  # not in the simulator or the override

        # The second record fills B (newest first) then A: B's report was
        # interrupted, which ends that call of the listener, and A's callbacks
        # of the same operation still ran, undisturbed.
        assert calls[6:] == [("on_report", "B"), ("on_report", "A"), ("on_order", "A")]
        (report,) = unraisable
        assert report.exc_type is KeyboardInterrupt and report.object.startswith("Interrupted.on_report for ")
        sim = wiring.sim
        assert sim.timestamp == data[1].timestamp  # the records after it were not fed
        assert [len(o.trades) for o in orders] == [2, 2]
        assert_whole(sim, orders)

        # The back-test can go on where it stopped, to the same end as a run
        # that was never interrupted.
        for record in data[2:]:
            wiring.feed(record)
        assert_whole(sim, orders)
        plain = wiring_cls(SimMatchEx)
        plain_orders = [order("A", volume=10.0), order("B", volume=10.0)]
        for o in plain_orders:
            plain.launch(o)
        for record in data:
            plain.feed(record)
        assert fills(orders) == fills(plain_orders)
        assert [o.order_state_int for o in orders] == [FILLED, FILLED]

    def test_in_on_order_at_end_of_day_is_raised_after_every_order_is_canceled(self, unraisable, sigint):
        canceled = []

        class Interrupted(SimMatchEx):
            def on_order(self, order, **kwargs):
                if order.order_state_int == CANCELED:
                    canceled.append(order.order_id)
                    if len(canceled) == 1:
                        raise KeyboardInterrupt

        sim = Interrupted("X", PyEngine())
        orders = [order(name, limit=8.0) for name in "ABC"]
        for o in orders:
            sim.launch_order(order=o)
        with pytest.raises(KeyboardInterrupt):
            sim.eod()
        assert sorted(canceled) == ["A", "B", "C"] and len(unraisable) == 1
        assert sim.working == {} and list(sim.history) == ["C", "B", "A"]
        assert_whole(sim, orders)


class Interrupting(dict):
    """A history map whose first store raises KeyboardInterrupt after storing,
    as Ctrl-C landing in Python code that the listener runs would."""

    def __init__(self):
        super().__init__()
        self.armed = True

    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        if self.armed:
            self.armed = False
            raise KeyboardInterrupt


class TestOnACEngine:
    """On a C engine the listener calls no override; an interrupt it swallows
    anyway, or one that a Python handler of the bus raises, still stops the
    drain between two messages and reaches the caller."""

    def back_test(self, engine, source):
        sim = SimMatchEx("X", engine, seed=3)
        sim.register()
        got = []
        interrupted = [source == "bus handler"]

        def on_report(report, **kwargs):
            got.append(report)
            if interrupted[0]:
                interrupted[0] = False
                raise KeyboardInterrupt
        engine.register_handler(topic=TOPICS.on_report, handler=on_report)
        if source == "listener":
            sim.history = Interrupting()
        orders = [order("A", volume=1.0), order("B", volume=8.0)]
        for o in orders:
            engine.put(topic=TOPICS.launch_order(ticker="X"), order=o)
        for record in records(3):
            engine.put(topic=TOPICS.push(record), market_data=record)
        return sim, orders, got

    @pytest.mark.parametrize("source", ["listener", "bus handler"])
    def test_drain_stops_between_messages_and_raises(self, engine, unraisable, sigint, source):
        sim, orders, got = self.back_test(engine, source)
        with pytest.raises(KeyboardInterrupt):
            engine.drain()
        assert engine.pending > 0  # the rest stay queued
        # One landing in the listener's own bookkeeping is kept and raised,
        # not reported; one a handler of the bus raises is that handler's error.
        assert [r.exc_type for r in unraisable] == ([] if source == "listener" else [KeyboardInterrupt])
        assert_whole(sim, orders)

        engine.drain()
        assert [o.order_state_int for o in orders] == [FILLED, 6]
        assert_whole(sim, orders)
        # Every report was published and delivered once.
        assert sorted(r.trade_id for r in got) == sorted(tid for o in orders for tid in o.trades)
        sim.unregister()

    def test_from_the_consumer_thread_reaches_the_main_thread(self, engine, unraisable, sigint):
        sim, orders, got = self.back_test(engine, "listener")
        engine.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    time.sleep(0.001)
        finally:
            engine.stop()
        engine.drain()
        assert unraisable == []  # kept and raised, not reported
        assert [o.order_state_int for o in orders] == [FILLED, 6]  # the consumer went on
        assert_whole(sim, orders)
        assert sorted(r.trade_id for r in got) == sorted(tid for o in orders for tid in o.trades)
        sim.unregister()
