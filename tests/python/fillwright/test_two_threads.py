"""One simulator driven by two threads: the caller's and a started C
engine's consumer. An operation started on one thread while the other runs
one waits for it, with the interpreter lock released (a waiter that kept it
would deadlock the first scenario), then runs; one started on the thread
that runs an operation (from a listener) is refused at once.

Each scenario runs in a child interpreter that ends itself after a while, so
a deadlock fails the test instead of hanging the suite."""
import json
import os

from fillwright_helpers import order

HERE = os.path.dirname(os.path.abspath(__file__))

# Each child gets an engine of its own with room for every message of the
# scenario; `wait_for` polls with a deadline and `finish` prints the child's
# findings as JSON.
PRELUDE = f"""
import faulthandler, json, sys, threading, time
faulthandler.dump_traceback_later(60, exit=True)
sys.path.insert(0, {HERE!r})
from fillwright_helpers import order, trade
from pulvane.buscore import Pulvane
from velmora.backtest.fillwright import SimMatchEx
from velmora.engine.topicbus import TOPIC

def wait_for(condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.001)

def finish(**findings):
    print(json.dumps(findings))

engine = Pulvane(capacity=1 << 16)
LAUNCH = TOPIC.launch_order(ticker="X")
"""


def run_child(fresh_python, body):
    proc = fresh_python(PRELUDE + body)
    return json.loads(proc.stdout.strip().splitlines()[-1])


N = 4000

BOTH_THREADS_LAUNCH = f"""
sim = SimMatchEx("X", engine, instant_fill=True, slippery_rate=0.0)
sim.register()
# A last price: every launch fills at once, so each operation runs listener
# and publishing code, where the interpreter switches threads.
sim(market_data=trade(9.0, 1.0))
by_bus = [order(f"B{{i}}", volume=1.0) for i in range({N})]
direct = [order(f"D{{i}}", volume=1.0) for i in range({N})]
for o in by_bus:
    engine.put(topic=LAUNCH, order=o)

sys.setswitchinterval(1e-6)
refused = []
engine.start()
try:
    for o in direct:
        try:
            sim.launch_order(order=o)
        except RuntimeError as error:
            refused.append(str(error))
    wait_for(lambda: engine.pending == 0 and all(o.order_state_int == 7 for o in by_bus))
finally:
    engine.stop()
finish(refused=refused[:3], n_refused=len(refused),
       bus_filled=sum(o.order_state_int == 7 for o in by_bus),
       direct_filled=sum(o.order_state_int == 7 for o in direct),
       trades=sum(len(o.trades) for o in by_bus + direct),
       working=len(sim.working), history=len(sim.history))
"""


def test_the_caller_and_the_consumer_launch_on_one_simulator_and_nothing_is_lost(fresh_python):
    found = run_child(fresh_python, BOTH_THREADS_LAUNCH)
    assert (found["n_refused"], found["refused"]) == (0, [])
    assert (found["bus_filled"], found["direct_filled"]) == (N, N)
    assert found["trades"] == 2 * N
    assert (found["working"], found["history"]) == (0, 2 * N)


REENTRY_ON_THE_CONSUMER = """
outcomes = []

class Reentrant(dict):
    # Placing an order stores it here, inside the core's listener, on the
    # consumer's thread: everything tried from there is refused at once.
    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        if key != "A":
            return
        for name, attempt in [("launch_order", lambda: sim.launch_order(order=other)),
                              ("cancel_order", lambda: sim.cancel_order(order_id="A")),
                              ("__call__", lambda: sim(market_data=trade(9.0, 1.0))),
                              ("eod", lambda: sim.eod()),
                              ("unregister", lambda: sim.unregister())]:
            try:
                attempt()
                outcomes.append(name + " ran")
            except RuntimeError as error:
                outcomes.append(str(error))
        outcomes.append(threading.get_ident() != threading.main_thread().ident)

class Sub(SimMatchEx):
    pass

sim = Sub("X", engine)
sim.register()
sim.working = Reentrant()
first, other = order("A", volume=1.0), order("Z", volume=1.0)
engine.put(topic=LAUNCH, order=first)
engine.start()
try:
    wait_for(lambda: len(outcomes) == 6)
finally:
    engine.stop()
finish(outcomes=outcomes, first=first.order_state_int, other=other.order_state_int,
       working=sorted(sim.working))
"""


def test_a_listener_on_the_consumer_thread_is_refused_and_not_kept_waiting(fresh_python):
    found = run_child(fresh_python, REENTRY_ON_THE_CONSUMER)
    refusal = "Sub.{}() cannot run while the simulator notifies its listeners or publishes"
    assert found["outcomes"] == [refusal.format(name) for name in
                                 ("launch_order", "cancel_order", "__call__", "eod", "unregister")] + [True]
    assert found["first"] == 5 and found["working"] == ["A"]
    assert found["other"] == order("Z").order_state_int  # never launched
