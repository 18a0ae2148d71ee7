"""Keyword arguments bound by every module's binder. A call site passes the
same tuple of keyword names each time, and the binder places the values
from what it matched for that tuple before: the result must be the same as
a fresh match whatever the call site, its order of keywords, the positional
arguments that come with them and how many call sites take turns."""
import itertools
import random

import pytest

from velmora.base.quenlo.dealkit import TradeInstruction
from velmora.base.quenlo.quotebook import TickData

# TradeInstruction's keywords, each with a value of its own, and how each reads back.
VALUES = dict(ticker="X", timestamp=1_704_159_000.0, side=16, volume=300.0, order_type=10, limit_price=9.5,
              multiplier=2.0, order_id="A-1")
READ = dict(ticker="ticker", timestamp="timestamp", side="side_int", volume="volume", order_type="order_type_int",
            limit_price="limit_price", multiplier="multiplier", order_id="order_id")


def call_sites(orders):
    """One compiled call site per keyword order: make(v) calls the class with
    those keywords written out, so each site passes its own constant tuple."""
    sites = []
    for order in orders:
        source = "lambda v: TradeInstruction(" + ", ".join(f"{name}=v[{name!r}]" for name in order) + ")"
        sites.append((order, eval(source, {"TradeInstruction": TradeInstruction})))
    return sites


def test_many_call_sites_in_turn_each_bind_their_own_keywords():
    """More call sites than the binder remembers, called over and over in a
    shuffled order: every call reads back what it passed."""
    rng = random.Random(5)
    optional = ["order_type", "limit_price", "multiplier", "order_id"]
    orders = []
    for extra in range(len(optional) + 1):
        for chosen in itertools.combinations(optional, extra):
            names = ["ticker", "timestamp", "side", "volume", *chosen]
            for _ in range(8):
                rng.shuffle(names)
                orders.append(tuple(names))
    sites = call_sites(orders) * 3
    rng.shuffle(sites)
    for order, make in sites:
        values = dict(VALUES, volume=float(rng.randint(1, 10_000)))
        made = make(values)
        assert {name: getattr(made, READ[name]) for name in order} == {name: values[name] for name in order}
        assert (made.order_type_int, made.multiplier) == (values["order_type"] if "order_type" in order else 0,
                                                           values["multiplier"] if "multiplier" in order else 1.0)


def test_a_keyword_after_more_positional_arguments_gets_the_usual_error():
    """Two calls in one function share the constant tuple ("p1",): after one
    positional argument, then after two, where the second gives p1 twice."""
    book = TickData(ticker="X", timestamp=1.0, last_price=1.0, bid_price_1=10.0, bid_volume_1=5.0).bid
    assert book.loc_volume(9.0, p1=11.0) == 5.0
    with pytest.raises(TypeError) as raised:
        book.loc_volume(9.0, 11.0, p1=11.0)
    assert str(raised.value) == "argument for loc_volume() given by name ('p1') and position (2)"


@pytest.mark.parametrize("rounds", [1, 3])
def test_undeclared_keywords_land_in_the_instance_dict_each_time(rounds):
    for _ in range(rounds):
        made = TradeInstruction(strategy="s1", **{k: VALUES[k] for k in ("ticker", "timestamp", "side", "volume")})
        assert vars(made) == {"strategy": "s1"}
        with pytest.raises(TypeError, match=r"^loc_volume\(\) got an unexpected keyword argument 'p2'$"):
            TickData(ticker="X", timestamp=1.0, last_price=1.0).bid.loc_volume(p0=1.0, p2=2.0)
