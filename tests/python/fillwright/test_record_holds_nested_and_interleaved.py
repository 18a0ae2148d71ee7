"""Holds of operations that run inside each other or side by side. Each
simulator operation holds its record until it returns: a listener that
feeds another simulator nests a second operation (and a second hold) inside
the first, however deep; operations of two threads interleave while one
waits with the interpreter lock let go, so the first to hold may be the
first to finish. Whatever the order, a record is refused exactly while an
operation that uses it runs, and rewritable once the last one returns."""
import threading

import pytest

from fillwright_helpers import order, trade
from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo import quenlo

FILLED = 7
HELD_TEXT = ("TransactionData record is in use by a call that reads it by address (a simulator's or a market-data "
             "service's); it cannot be released or rewritten until that call returns")


def rewrite(record):
    """Re-initialises the record: None when it was done, else the refusal."""
    try:
        quenlo.MarketData.__init__(record, ticker="Y", timestamp=1.0)
    except RuntimeError as error:
        return str(error)
    return None


class Reporting(SimMatchEx):
    """A simulator that calls `then` from its fill's on_report (what `then`
    raises is discarded there: it records what it sees instead)."""

    then = None

    def on_report(self, report, **kwargs):
        if self.then is not None:
            self.then()


def filling_simulator():
    """A simulator whose buy is filled by the next trade() record."""
    sim = Reporting("X", slippery_rate=0.0)
    sim.launch_order(order=order("A", volume=1.0, limit=10.0))
    return sim


# More nested operations than the stack of operations' holds has room for.
@pytest.mark.parametrize("depth", [1, 3, 40])
def test_nested_operations_hold_every_record_until_each_returns(depth):
    sims = [filling_simulator() for _ in range(depth)]
    records = [trade(9.0, 1.0) for _ in range(depth)]
    innermost = []
    # Per level, once the operations inside it have returned (it and the
    # outer ones still run): which records could be rewritten.
    rewritable = {}

    def feed(level):
        if level == depth:
            innermost.extend(rewrite(record) for record in records)
            return
        sims[level].then = lambda: after(level)
        sims[level](market_data=records[level])

    def after(level):
        feed(level + 1)
        rewritable[level] = [rewrite(record) is None for record in records]

    feed(0)
    assert innermost == [HELD_TEXT] * depth
    assert rewritable == {level: [False] * (level + 1) + [True] * (depth - level - 1) for level in range(depth)}
    assert all(sim.working == {} and sim.history["A"].order_state_int == FILLED for sim in sims)
    assert [rewrite(record) for record in records] == [None] * depth


def test_an_operation_that_ends_first_on_another_thread_lets_go_of_its_record_only():
    """Thread A's operation holds X and waits inside its listener; thread B's
    operation then holds Y and, inside its own listener, waits until A's has
    returned: X is free from then on, Y still held until B returns."""
    sim_a, sim_b = filling_simulator(), filling_simulator()
    x, y = trade(9.0, 1.0), trade(9.0, 1.0)
    a_inside, b_inside, a_returned = threading.Event(), threading.Event(), threading.Event()
    seen = {}

    def a_listener():
        a_inside.set()
        assert b_inside.wait(30)

    def b_listener():
        b_inside.set()
        assert a_returned.wait(30)
        seen["x"], seen["y"] = rewrite(x), rewrite(y)

    sim_a.then, sim_b.then = a_listener, b_listener

    def run_a():
        sim_a(market_data=x)
        a_returned.set()

    thread_a = threading.Thread(target=run_a)
    thread_b = threading.Thread(target=lambda: sim_b(market_data=y))
    thread_a.start()
    assert a_inside.wait(30)
    thread_b.start()
    for thread in (thread_a, thread_b):
        thread.join(30)
        assert not thread.is_alive()
    assert seen == {"x": None, "y": HELD_TEXT}
    assert rewrite(y) is None
    assert sim_a.history["A"].order_state_int == sim_b.history["A"].order_state_int == FILLED
