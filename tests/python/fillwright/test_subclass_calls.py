"""Calling a simulator subclass: one that keeps the class's __call__ is
called the way the class is (the same binding, fills and errors); one with
a __call__ of its own, given in the class body or assigned later, has that
one run."""
import pytest

from fillwright_helpers import order, trade
from velmora.backtest.fillwright import SimMatchEx


class Listening(SimMatchEx):
    """How users receive fills: the two update methods overridden."""

    def __init__(self, *args, **kwargs):
        self.updates = []

    def on_order(self, order, **kwargs):
        self.updates.append(("order", order.order_id, order.order_state_int))

    def on_report(self, report, **kwargs):
        self.updates.append(("report", report.order_id, report.volume, report.price))


def session(sim):
    """Orders and records through the call, then what the simulator shows."""
    resting = [order(f"A{i}", volume=2.0, limit=10.0 - i) for i in range(3)]
    for o in resting:
        sim(order=o)
    for price in (11.0, 9.5, 8.0, 7.0):
        sim(market_data=trade(price, 3.0))
    sim(order=order("A2", order_type=1))  # a cancel
    return ([(o.order_id, o.order_state_int, o.filled_volume) for o in resting], sorted(sim.working),
            sorted(sim.history), sim.timestamp, sim.last_price)


def test_a_subclass_that_keeps_the_call_fills_as_the_class_does():
    sub = Listening("X", seed=5, slippery_rate=0.0)
    assert session(sub) == session(SimMatchEx("X", seed=5, slippery_rate=0.0))
    assert ("report", "A0", 2.0, 9.5) in sub.updates and ("order", "A0", 7) in sub.updates


BAD_CALLS = {
    "positional": ((trade(1.0, 1.0),), {}),
    "not a record": ((), {"market_data": 1.0}),
    "key not a str": ((), {1: 1}),
    "not an order": ((), {"order": "A"}),
}


@pytest.mark.parametrize("args, kwargs", BAD_CALLS.values(), ids=BAD_CALLS.keys())
def test_a_subclass_that_keeps_the_call_refuses_what_the_class_refuses(args, kwargs):
    def refusal(sim):
        with pytest.raises(Exception) as caught:
            sim(*args, **kwargs)
        return type(caught.value), str(caught.value)

    assert refusal(Listening("X")) == refusal(SimMatchEx("X"))


def test_a_call_of_its_own_runs_given_in_the_body_or_assigned_later():
    class Own(SimMatchEx):
        def __call__(self, **kwargs):
            return ("own", sorted(kwargs))

    assert Own("X")(market_data=1) == ("own", ["market_data"])

    class Later(SimMatchEx):
        pass

    sim = Later("X")
    assert sim(market_data=trade(9.0, 1.0)) is None and sim.last_price == 9.0
    Later.__call__ = lambda self, **kwargs: ("later", sorted(kwargs))
    assert sim(market_data=1) == ("later", ["market_data"])
    assert Later("X")(order=1) == ("later", ["order"])
    del Later.__call__
    assert sim(market_data=trade(8.0, 1.0)) is None and sim.last_price == 8.0
