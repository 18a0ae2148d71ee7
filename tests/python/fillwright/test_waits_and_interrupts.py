"""Where a simulator's call waits or is cut off: a wait for another thread's
operation ends with the exception a signal handler raises there (Ctrl-C),
before the call changes anything; a wait that would close a cycle of
simulators waiting for each other is refused; a KeyboardInterrupt landing in
the bookkeeping of a fill is raised once the bookkeeping is whole; a process
forked while another thread is inside an operation refuses that simulator
instead of hanging.

The scenarios with threads, signals or forks run in a child interpreter that
ends itself after a while, so a hang fails the test instead of the suite."""
import json
import os
import re
import sys
import uuid

import pytest

from fillwright_helpers import order, trade
from velmora.backtest.fillwright import SimMatchEx

HERE = os.path.dirname(os.path.abspath(__file__))
PENDING, PLACED, FILLED, CANCELED = 3, 5, 7, 9

PRELUDE = f"""
import faulthandler, json, os, signal, sys, threading, time
faulthandler.dump_traceback_later(60, exit=True)
sys.path.insert(0, {HERE!r})
from fillwright_helpers import order, trade
from velmora.backtest.fillwright import SimMatchEx
signal.signal(signal.SIGINT, signal.default_int_handler)

def finish(**findings):
    print(json.dumps(findings))

class Stalling(SimMatchEx):
    \"\"\"on_order of a chosen order state stalls (the operation's claim held,
    the interpreter lock let go) until `release` is set.\"\"\"
    stall_on = None
    inside = threading.Event()
    release = threading.Event()

    def on_order(self, order, **kwargs):
        if order.order_state_int == self.stall_on and not self.release.is_set():
            self.inside.set()
            self.release.wait(30)

def state_of(sim, o):
    return dict(state=o.order_state_int, filled=o.filled_volume, trades=len(o.trades), working=list(sim.working),
                history=list(sim.history))
"""


def run_child(fresh_python, body):
    proc = fresh_python(PRELUDE + body)
    return json.loads(proc.stdout.strip().splitlines()[-1])


INTERRUPTED_WAIT = """
sim = Stalling("X", slippery_rate=0.0)
sim.stall_on = 5  # placed
a = order("A", volume=10.0)
worker = threading.Thread(target=lambda: sim.launch_order(order=a))
worker.start()
sim.inside.wait(30)

def interrupt():
    time.sleep(0.3)  # the main thread waits for the worker's claim by now
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(1.0)
    sim.release.set()

threading.Thread(target=interrupt).start()
try:
    sim(market_data=trade(9.0, 10.0))
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "interrupted"
released_first = sim.release.is_set()
sim.release.set()
worker.join()
after_interrupt = state_of(sim, a)
sim(market_data=trade(9.0, 10.0))
finish(outcome=outcome, released_first=released_first, after_interrupt=after_interrupt, after=state_of(sim, a))
"""


def test_ctrl_c_ends_a_wait_for_another_threads_operation_before_anything_changes(fresh_python):
    found = run_child(fresh_python, INTERRUPTED_WAIT)
    assert found["outcome"] == "interrupted"
    assert not found["released_first"]  # it ended the wait, not the end of the other operation
    assert found["after_interrupt"] == dict(state=PLACED, filled=0.0, trades=0, working=["A"], history=[])
    assert found["after"] == dict(state=FILLED, filled=10.0, trades=1, working=[], history=["A"])


CYCLE = """
class Driving(SimMatchEx):
    \"\"\"On its first order's placement, waits until the other simulator's
    listener has started too, then launches on the other simulator.\"\"\"
    started = {}
    errors = []

    def on_order(self, order, **kwargs):
        if order.order_id != "first":
            return
        me, other = (A, B) if self is A else (B, A)
        Driving.started[self.ticker] = True
        deadline = time.monotonic() + 10
        while len(Driving.started) < 2 and time.monotonic() < deadline:
            time.sleep(0.001)
        if self is B:
            time.sleep(0.3)  # A's thread waits for B by now
        try:
            other.launch_order(order=order_for(other, self.ticker))
        except RuntimeError as error:
            Driving.errors.append(str(error))

def order_for(sim, by):
    return order(f"from {by}", ticker=sim.ticker)

A, B = Driving("A"), Driving("B")
threads = [threading.Thread(target=lambda s=s: s.launch_order(order=order("first", ticker=s.ticker)))
           for s in (A, B)]
for t in threads:
    t.start()
for t in threads:
    t.join()
finish(errors=Driving.errors, a=sorted(A.working), b=sorted(B.working))
"""


def test_two_simulators_waiting_for_each_other_refuse_the_wait_that_closes_the_cycle(fresh_python):
    found = run_child(fresh_python, CYCLE)
    (error,) = found["errors"]
    match = re.fullmatch(r"Driving\.launch_order\(\) would wait for ever: (<Driving>\(ticker=[AB], .*\)) is in use "
                         r"by an operation of another thread that waits, directly or through other threads, for "
                         r"(<Driving>\(ticker=[AB], .*\)), which an operation of this thread is using \(deadlock\)",
                         error)
    assert match is not None, error
    wanted, held = match.groups()
    assert {wanted.split(",")[0], held.split(",")[0]} == {"<Driving>(ticker=A", "<Driving>(ticker=B"}
    # The refused launch changed nothing; the other one ran once the cycle was broken.
    assert sorted([found["a"], found["b"]]) in ([["first"], ["first", "from A"]], [["first"], ["first", "from B"]])


class Recording(SimMatchEx):
    calls = None  # each test's own list

    def on_order(self, order, **kwargs):
        self.calls.append(("on_order", order.order_state_int))

    def on_report(self, report, **kwargs):
        self.calls.append(("on_report", report.volume))


@pytest.fixture
def sigint():
    import signal
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


class TestAnInterruptInTheBookkeepingOfAFill:
    """uuid.UUID.__hash__ raising KeyboardInterrupt once, at its n-th call
    during a fill (the trade id stored in `trades`, the order's UUID id moved
    from `working` to `history`), as Ctrl-C landing in it would: the fill is
    mirrored whole, both calls are made, then the interrupt is raised."""

    @pytest.mark.parametrize("nth", [1, 2, 3])
    def test_raised_after_the_bookkeeping(self, monkeypatch, sigint, nth):
        unraisable = []
        monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
        sim = Recording("X", slippery_rate=0.0)
        sim.calls = []
        order_id = uuid.UUID(int=7)
        a = order(order_id, volume=10.0)
        sim.launch_order(order=a)
        calls = [0]
        real_hash = uuid.UUID.__hash__

        def interrupted_once(self):
            calls[0] += 1
            if calls[0] == nth:
                raise KeyboardInterrupt
            return real_hash(self)

        monkeypatch.setattr(uuid.UUID, "__hash__", interrupted_once)
        with pytest.raises(KeyboardInterrupt):
            sim(market_data=trade(9.0, 10.0))
        monkeypatch.undo()
        assert calls[0] > nth  # the interrupted step ran again
        assert (a.order_state_int, a.filled_volume, len(a.trades)) == (FILLED, 10.0, 1)
        assert sim.working == {} and sim.history == {order_id: a}
        assert sim.calls == [("on_order", PLACED), ("on_report", 10.0), ("on_order", FILLED)]
        assert unraisable == []

    def test_an_error_of_the_maps_still_ends_it(self, monkeypatch):
        unraisable = []
        monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
        sim = Recording("X", slippery_rate=0.0)
        sim.calls = []
        a = order("A", volume=10.0)
        sim.launch_order(order=a)
        sim.history = None
        sim(market_data=trade(9.0, 10.0))
        assert a.order_state_int == FILLED and len(a.trades) == 1
        assert sim.working == {} and sim.calls == [("on_order", PLACED)]
        assert [r.exc_type for r in unraisable] == [TypeError]


def test_a_listener_cannot_launch_while_a_cancel_notifies():
    refused = []

    class Relaunching(SimMatchEx):
        def on_order(self, order, **kwargs):
            if order.order_state_int == CANCELED:
                try:
                    self.launch_order(order=b)
                except RuntimeError as error:
                    refused.append(str(error))

    sim = Relaunching("X")
    a, b = order("A"), order("B")
    sim.launch_order(order=a)
    sim.cancel_order(order=a)
    assert refused == ["Relaunching.launch_order() cannot run while the simulator notifies its listeners or "
                       "publishes"]
    assert list(sim.working) == [] and list(sim.history) == ["A"] and b.order_state_int == PENDING


FORKED_INSIDE_AN_OPERATION = """
CUT_OFF = ("cannot run: this process was forked while another thread ran an operation on the simulator, and that "
           "operation can never finish here; use the simulator in the process that forked, or make a new one")
sim = Stalling("X", slippery_rate=0.0)
sim.stall_on = 7  # filled: the record that fills is held by the operation
a = order("A", volume=10.0)
sim.launch_order(order=a)
record = trade(9.0, 10.0)
worker = threading.Thread(target=lambda: sim(market_data=record))
worker.start()
sim.inside.wait(30)
faulthandler.cancel_dump_traceback_later()  # its thread would be missing in the child's exit
pid = os.fork()
if pid == 0:
    signal.alarm(20)
    found = {}
    for name, call in [("launch", lambda: sim.launch_order(order=order("B"))),
                       ("market data", lambda: sim(market_data=trade(9.0, 1.0))),
                       ("cancel", lambda: sim.cancel_order(order_id="A")),
                       ("eod", sim.eod)]:
        try:
            call()
            found[name] = "ran"
        except RuntimeError as error:
            found[name] = str(error)
    # What the cut-off operation held is let go: the record can be rewritten.
    try:
        type(record).__init__(record, ticker="Y", timestamp=1.0, price=1.0, volume=1.0, side=16)
        found["record"] = record.ticker
    except RuntimeError as error:
        found["record"] = str(error)
    # A fresh simulator works.
    fresh = SimMatchEx("X", slippery_rate=0.0)
    fresh.launch_order(order=order("C", volume=1.0))
    fresh(market_data=trade(9.0, 1.0))
    found["fresh"] = list(fresh.history)
    del sim
    print(json.dumps(found), flush=True)
    sys.exit(0)  # a normal exit: atexit, finalization
faulthandler.dump_traceback_later(60, exit=True)
_, status = os.waitpid(pid, 0)
sim.release.set()
worker.join()
finish(status=status, parent=state_of(sim, a))
"""


def test_a_fork_inside_another_threads_operation_leaves_a_child_that_refuses_that_simulator(fresh_python):
    proc = fresh_python(PRELUDE + FORKED_INSIDE_AN_OPERATION)
    lines = proc.stdout.strip().splitlines()
    child, parent = json.loads(lines[-2]), json.loads(lines[-1])
    cut_off = ("cannot run: this process was forked while another thread ran an operation on the simulator, and "
               "that operation can never finish here; use the simulator in the process that forked, or make a new "
               "one")
    assert child == {"launch": f"Stalling.launch_order() {cut_off}", "market data": f"Stalling.__call__() {cut_off}",
                     "cancel": f"Stalling.cancel_order() {cut_off}", "eod": f"Stalling.eod() {cut_off}",
                     "record": "Y", "fresh": ["C"]}
    assert parent["status"] == 0
    assert parent["parent"] == dict(state=FILLED, filled=10.0, trades=1, working=[], history=["A"])


FORKED_INSIDE_A_CONSUMERS_OPERATION = """
import logging
from pulvane.buscore import Pulvane
from velmora.engine.topicbus import TOPIC
engine = Pulvane(capacity=1024)
sim = Stalling("X", engine, slippery_rate=0.0)
sim.register()
logged = []

class Logged(logging.Handler):
    def emit(self, record):
        logged.append(record.getMessage())

logging.getLogger("velmora.backtest").addHandler(Logged())

# On a C engine the listener calls no on_order: the consumer stalls inside
# the launch's operation through the working map the listener stores into.
class StallingMap(dict):
    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        if not Stalling.release.is_set():
            Stalling.inside.set()
            Stalling.release.wait(30)
sim.working = StallingMap()
engine.start()
engine.put(topic=TOPIC.launch_order(ticker="X"), order=order("A"))
Stalling.inside.wait(30)
faulthandler.cancel_dump_traceback_later()  # its thread would be missing in the child's exit
pid = os.fork()
if pid == 0:
    signal.alarm(20)
    engine.start()
    engine.put(topic=TOPIC.launch_order(ticker="X"), order=order("B"))
    deadline = time.monotonic() + 10
    while engine.pending and time.monotonic() < deadline:
        time.sleep(0.01)
    engine.stop()
    print(json.dumps({"logged": logged, "pending": engine.pending}), flush=True)
    sys.exit(0)  # a normal exit: atexit, finalization
faulthandler.dump_traceback_later(60, exit=True)
_, status = os.waitpid(pid, 0)
Stalling.release.set()
deadline = time.monotonic() + 10
while engine.pending and time.monotonic() < deadline:
    time.sleep(0.01)
engine.stop()
finish(status=status, working=sorted(sim.working))
"""


def test_a_fork_inside_a_consumers_operation_leaves_a_child_whose_engine_stops(fresh_python):
    proc = fresh_python(PRELUDE + FORKED_INSIDE_A_CONSUMERS_OPERATION)
    lines = proc.stdout.strip().splitlines()
    child, parent = json.loads(lines[-2]), json.loads(lines[-1])
    assert child["pending"] == 0
    assert len(child["logged"]) == 1 and child["logged"][0].startswith(
        "Stalling ignored a message on launch_order.X: its handler cannot run: this process was forked")
    assert parent == {"status": 0, "working": ["A"]}
