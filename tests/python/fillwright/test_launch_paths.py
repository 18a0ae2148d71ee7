"""Putting an order again that a simulator has already seen: every path that
launches an order (launch_order, a launch message on a C engine, a launch
message on a Python engine) refuses an id that is in `working` or
`history`, and the refused launch changes nothing. A launch message on a C
engine cannot raise: it is ignored and logged as a warning, like the
other messages the simulator refuses."""
import pytest

from fillwright_helpers import T0, PyEngine, order, trade
from pulvane.buscore import Pulvane, PulvaneEx
from velmora.backtest.fillwright import SimMatchEx

REFUSED = "Invalid instruction {order}, OrderId already in working or history"


def launched(sim, o):
    sim.launch_order(order=o)


def canceled(sim, o):
    sim.launch_order(order=o)
    sim.cancel_order(order=o)


def filled(sim, o):
    sim.launch_order(order=o)
    sim(market_data=trade(9.0, 10.0))


def forgotten_by_working(sim, o):
    # The core still works on it; only the object's map lost it.
    sim.launch_order(order=o)
    sim.working = {}


def without_history(sim, o):
    sim.history = None


# (what the simulator has done with the order, the error launch_order raises)
CASES = [
    ("working", launched, ValueError, REFUSED),
    ("canceled", canceled, ValueError, REFUSED),
    ("filled", filled, ValueError, REFUSED),
    ("working, forgotten by working", forgotten_by_working, ValueError, REFUSED),
    ("history None", without_history, TypeError, "argument of type 'NoneType' is not iterable"),
]


class Wiring:
    """A simulator with its launch path: launch_order itself, or a launch
    message on a C engine (Pulvane, PulvaneEx) or on a Python engine. What
    the simulator publishes is collected from the engine it talks to."""

    def __init__(self, kind, topics):
        self.kind, self.topics = kind, topics
        self.engine = {"C engine Pulvane": Pulvane, "C engine PulvaneEx": PulvaneEx}.get(kind, PyEngine)()
        self.sim = SimMatchEx("X", self.engine, seed=5, slippery_rate=0.0)
        if kind != "launch_order":
            self.sim.register()
        self.published = []
        for topic in (topics.on_order, topics.on_report):
            self.engine.register_handler(topic=topic, handler=lambda **kw: self.published.append(kw))

    def launch(self, o):
        if self.kind == "launch_order":
            self.sim.launch_order(order=o)
        else:
            self.engine.put(topic=self.topics.launch_order(ticker="X"), order=o)
        self.engine.drain()

    def raises(self):
        """Whether a refused launch raises on this path (else it is logged)."""
        return not self.kind.startswith("C engine")


WIRINGS = ["launch_order", "C engine Pulvane", "C engine PulvaneEx", "Python engine"]


def copied(mapping):
    return None if mapping is None else dict(mapping)


def outcome(wiring, o):
    """What the order, the simulator and the bus show."""
    sim = wiring.sim
    return (o.to_bytes(), dict(o.trades), dict(vars(o)), copied(sim.working), copied(sim.history), sim.timestamp,
            sim.last_transaction_count, len(wiring.published))


@pytest.mark.parametrize("wiring_kind", WIRINGS)
@pytest.mark.parametrize("case, seen, error, text", CASES, ids=[case[0] for case in CASES])
def test_an_order_put_again_is_refused_and_changes_nothing(wiring_kind, case, seen, error, text, topics, log):
    refusals = []

    def run(put_again):
        wiring = Wiring(wiring_kind, topics)
        o = order("A", volume=10.0, limit=10.0)
        seen(wiring.sim, o)
        wiring.engine.drain()
        before = outcome(wiring, o)
        if put_again:
            refusals.append(text.format(order=format(o)))
            if wiring.raises():
                with pytest.raises(error) as raised:
                    wiring.launch(o)
                assert str(raised.value) == refusals[-1]
            else:
                wiring.launch(o)
        assert outcome(wiring, o) == before
        # The simulator goes on as if nothing had been put: a new order is
        # placed, and end of day cancels what still works, nothing else.
        if wiring.sim.history is not None:
            fresh = order("B", volume=1.0, limit=1.0)
            wiring.launch(fresh)
            assert wiring.sim.working["B"] is fresh
        wiring.sim.eod()
        wiring.engine.drain()
        return outcome(wiring, o)

    assert run(put_again=True) == run(put_again=False)
    logged = [f"SimMatchEx ignored a message on launch_order.X: {text}" for text in refusals]
    assert log("WARNING") == ([] if Wiring(wiring_kind, topics).raises() else logged)
