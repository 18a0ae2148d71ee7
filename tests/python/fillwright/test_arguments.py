"""How the simulator's constructor, methods and static functions take their
arguments: which are positional, which keyword-only, which further keywords
are accepted, and the texts of a refused call."""
import pytest

from fillwright_helpers import BUY, PyEngine, order, trade
from velmora.backtest.fillwright import SimMatchEx


@pytest.fixture
def sim():
    return SimMatchEx("X", PyEngine(), slippery_rate=0.0)


O = order("A")

# (call on a simulator, the exact TypeError text)
REFUSED = [
    (lambda s: SimMatchEx("X", None, None, None, None),
     "SimMatchEx() takes at most 4 positional arguments (5 given)"),
    (lambda s: SimMatchEx("X", ticker="Y"), "argument for SimMatchEx() given by name ('ticker') and position (1)"),
    (lambda s: SimMatchEx(seed=1), "SimMatchEx() missing required argument 'ticker' (pos 1)"),
    (lambda s: s.launch_order(), "launch_order() missing required argument 'order' (pos 1)"),
    (lambda s: s.launch_order(O, O), "launch_order() takes exactly 1 positional argument (2 given)"),
    (lambda s: s.launch_order(O, order=O), "argument for launch_order() given by name ('order') and position (1)"),
    (lambda s: s.launch_order(order=trade(1.0, 1.0)),
     "Argument 'order' has incorrect type (expected TradeInstruction, got TransactionData)"),
    (lambda s: s.cancel_order(None, None, None), "cancel_order() takes at most 2 positional arguments (3 given)"),
    (lambda s: s.cancel_order(order=5), "Argument 'order' has incorrect type (expected TradeInstruction, got int)"),
    (lambda s: s.register(None, None, None), "register() takes at most 2 positional arguments (3 given)"),
    (lambda s: s.register(engine=None), "register() got an unexpected keyword argument 'engine'"),
    (lambda s: s.on_order(), "on_order() missing required argument 'order' (pos 1)"),
    (lambda s: s.on_report("r", report="r"), "argument for on_report() given by name ('report') and position (1)"),
    (lambda s: s(O), "__call__() takes exactly 0 positional arguments (1 given)"),
    (lambda s: s.__call__(O), "__call__() takes exactly 0 positional arguments (1 given)"),
    (lambda s: s.__call__(market_data=5), "Argument 'market_data' has incorrect type (expected MarketData, got int)"),
    (lambda s: SimMatchEx.best_price(1.0, 2.0), "best_price() needs keyword-only argument side"),
    (lambda s: SimMatchEx.worst_price(1.0, side=BUY, sides=BUY),
     "worst_price() got an unexpected keyword argument 'sides'"),
]


@pytest.mark.parametrize("call, text", REFUSED, ids=[text.split("(")[0] + str(i) for i, (_, text) in
                                                     enumerate(REFUSED)])
def test_refused_calls_name_the_mistake(sim, call, text):
    with pytest.raises(TypeError) as raised:
        call(sim)
    assert str(raised.value) == text
    assert sim.working == {} and sim.history == {}  # nothing happened before the refusal


class Side:
    sign = 1


def test_accepted_shapes(sim):
    # Further keywords are ignored by the order methods and by calling the
    # object, through either calling convention.
    sim.launch_order(O, note="ignored")
    assert sim.working == {"A": O}
    sim.cancel_order(order_id="A", reason="ignored")
    assert "A" in sim.history
    sim.__call__(market_data=None, unrelated=1)
    sim(market_data=None, unrelated=1)
    assert sim.register(sim.topic_set, pulvane=sim.pulvane) is None
    # Every positional argument of the price functions is a price.
    assert SimMatchEx.best_price(10.0, 9.5, side=Side()) == 9.5
    assert SimMatchEx.worst_price(*[10.0] * 40, 11.0, side=Side()) == 11.0


@pytest.mark.parametrize("name", ["pulvan", "pulvanee", "pulvane\x00", "Pulvane", "pulvanf", "topic_se", "pülvane",
                                  "", "topic_set_"])
def test_keyword_names_match_only_whole_declared_names(sim, name):
    # Near misses of a declared name (a prefix, a longer name, another last
    # letter, a NUL, a non-ASCII letter) are unexpected keywords.
    with pytest.raises(TypeError) as raised:
        sim.register(**{name: None})
    assert str(raised.value) == f"register() got an unexpected keyword argument '{name}'"
