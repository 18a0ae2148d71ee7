"""Keyword arguments bound by every module's binder. A call site passes the
same tuple of keyword names each time, and the binder places the values
from what it matched for that tuple before: the result must be the same as
a fresh match whatever the call site, its order of keywords, the positional
arguments that come with them and how many call sites take turns. Keyword
names reach the binder as the caller made them: a class call hands over its
dict as built, and a code object or a C caller may hold any names tuple."""
import copyreg
import gc
import itertools
import pickle
import random
import sys
import types

import pytest

from pulvane.orlet import Topic
from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo.brivet import TransactionData
from velmora.base.quenlo.dealkit import TradeInstruction, TradeReport
from velmora.base.quenlo.quenlo import MarketData
from velmora.base.quenlo.quotebook import TickData
from velmora.engine.feedhub import MarketDataService, MonitorManager
from velmora.exchange_profile.venuecal import PROFILE_DEFAULT, ExchangeProfile, SessionDate, SessionTime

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


def book():
    """An OrderBook (a tick's bid side) with 5.0 at 10.0."""
    return TickData(ticker="X", timestamp=1.0, last_price=1.0, bid_price_1=10.0, bid_volume_1=5.0).bid


def names_tuple_index(site):
    """Where the one tuple of keyword names of `site`'s calls stands among its
    constants (every call in it writes the same names, so they share it)."""
    [index] = [i for i, const in enumerate(site.__code__.co_consts)
               if isinstance(const, tuple) and const and all(isinstance(name, str) for name in const)]
    return index


def with_names(site, names):
    """`site` with its calls' tuple of keyword names swapped for `names` (any
    objects, a fresh tuple), as another code object or a C caller may pass them."""
    consts = list(site.__code__.co_consts)
    consts[names_tuple_index(site)] = tuple(names)
    return types.FunctionType(site.__code__.replace(co_consts=tuple(consts)), site.__globals__)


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
    bid = book()
    assert bid.loc_volume(9.0, p1=11.0) == 5.0
    with pytest.raises(TypeError) as raised:
        bid.loc_volume(9.0, 11.0, p1=11.0)
    assert str(raised.value) == "argument for loc_volume() given by name ('p1') and position (2)"


# One site, two calls with the same keywords: first(f) with keywords only,
# which the binder remembers, then more positional arguments, where one of
# the keywords stands at a position now given.
SEVERAL_KEYWORDS = {
    "loc_volume, last keyword first": (
        lambda: book().loc_volume,
        lambda f, first: f(p1=11.0, p0=9.0) if first else f(9.0, p1=11.0, p0=9.0), 5.0,
        "argument for loc_volume() given by name ('p0') and position (1)"),
    "loc_volume, in declared order": (
        lambda: book().loc_volume,
        lambda f, first: f(p0=9.0, p1=11.0) if first else f(9.0, p0=9.0, p1=11.0), 5.0,
        "argument for loc_volume() given by name ('p0') and position (1)"),
    "__exit__, three keywords after two positional": (
        lambda: MonitorManager().__exit__,
        lambda f, first: f(exc_tb=None, exc_val=None, exc_type=None) if first else f(None, None, exc_tb=None,
                                                                                      exc_val=None, exc_type=None),
        None, "argument for __exit__() given by name ('exc_val') and position (2)"),
}


@pytest.mark.parametrize("method, site, result, text", SEVERAL_KEYWORDS.values(), ids=SEVERAL_KEYWORDS.keys())
def test_a_plan_for_several_keywords_still_refuses_more_positional_arguments(method, site, result, text):
    names_tuple_index(site)  # both calls pass one tuple
    f = method()
    assert site(f, True) == result
    for _ in range(2):
        with pytest.raises(TypeError) as raised:
            site(f, False)
        assert str(raised.value) == text
    assert site(f, True) == result


@pytest.mark.parametrize("rounds", [1, 3])
def test_undeclared_keywords_land_in_the_instance_dict_each_time(rounds):
    for _ in range(rounds):
        made = TradeInstruction(strategy="s1", **{k: VALUES[k] for k in ("ticker", "timestamp", "side", "volume")})
        assert vars(made) == {"strategy": "s1"}
        with pytest.raises(TypeError, match=r"^loc_volume\(\) got an unexpected keyword argument 'p2'$"):
            TickData(ticker="X", timestamp=1.0, last_price=1.0).bid.loc_volume(p0=1.0, p2=2.0)


# ---- keyword names that are not str ----

class Order(TradeInstruction):
    pass


class Trade(TransactionData):
    pass


class Sim(SimMatchEx):
    """Pickled as a call of the class with the keywords it holds: the
    unpickler hands tp_new the dict it read back."""

    def __reduce_ex__(self, protocol):
        return copyreg.__newobj_ex__, (Sim, ("X",), self.keywords)


def unpickled_sim(kw):
    sim = Sim("X")
    sim.keywords = kw
    return pickle.loads(pickle.dumps(sim, protocol=4))


ORDER = dict(ticker="X", timestamp=1.0, side=1, volume=1.0)

# Calls that hand the binder a dict of keywords as the caller built it, each
# with the further keywords `kw`, and the function its texts name.
DICT_CALLS = {
    "SimMatchEx": (lambda kw: SimMatchEx("X", **kw), "SimMatchEx"),
    "MarketData": (lambda kw: MarketData(ticker="X", timestamp=1.0, **kw), "MarketData"),
    "TransactionData": (lambda kw: TransactionData(ticker="X", timestamp=1.0, price=1.0, volume=1.0, side=1, **kw),
                        "TransactionData"),
    "TransactionData subclass": (lambda kw: Trade(ticker="X", timestamp=1.0, price=1.0, volume=1.0, side=1, **kw),
                                 "Trade"),
    "TradeReport": (lambda kw: TradeReport(ticker="X", timestamp=1.0, price=1.0, volume=1.0, side=1, **kw),
                    "TradeReport.__init__"),
    "TradeInstruction subclass": (lambda kw: Order(**ORDER, **kw), "TradeInstruction.__init__"),
    "TradeInstruction.__init__": (lambda kw: TradeInstruction.__init__(TradeInstruction(**ORDER), **ORDER, **kw),
                                  "TradeInstruction.__init__"),
    "SimMatchEx subclass, unpickled": (unpickled_sim, "SimMatchEx"),
    "SessionTime": (lambda kw: SessionTime(9, **kw), "SessionTime"),
    "Topic.format": (lambda kw: Topic("a.{x}").format(x="1", **kw), "format"),
    "MarketDataService()": (lambda kw: MarketDataService()(None, **kw), "__call__"),
    "ExchangeProfile.__init__": (lambda kw: ExchangeProfile.__init__(PROFILE_DEFAULT, **kw), "__init__"),
}
NOT_STR = {"small int": 1, "large int": 2 ** 200, "negative int": -1, "float": 2.5, "bytes": b"ticker",
           "None": None, "tuple": ("ticker",)}


@pytest.mark.parametrize("name", NOT_STR.values(), ids=NOT_STR.keys())
@pytest.mark.parametrize("call, function", DICT_CALLS.values(), ids=DICT_CALLS.keys())
def test_a_keyword_dict_with_a_name_that_is_not_a_str_is_refused(call, function, name):
    with pytest.raises(TypeError) as raised:
        call({name: 1})
    assert str(raised.value) == f"{function}() keywords must be strings"


# Calls given a keyword dict of names they take (none, for a call that takes
# no arguments) and one name that is not a str: whatever the dict's order,
# the call is refused for that name, not for the str names around it.
MIXED_CALLS = {
    "ExchangeProfile.__init__, takes none": (lambda kw: ExchangeProfile.__init__(PROFILE_DEFAULT, **kw),
                                             "__init__", ("a", "b")),
    "SessionTime": (lambda kw: SessionTime(9, **kw), "SessionTime", ("minute", "second")),
    "SimMatchEx, extra keywords": (lambda kw: SimMatchEx("X", **kw), "SimMatchEx", ("seed", "fee_rate")),
    "SimMatchEx subclass, unpickled": (unpickled_sim, "SimMatchEx", ("seed", "hit_prob")),
}


@pytest.mark.parametrize("at", [0, 1, 2], ids=["first", "middle", "last"])
@pytest.mark.parametrize("call, function, names", MIXED_CALLS.values(), ids=MIXED_CALLS.keys())
def test_a_name_that_is_not_a_str_is_refused_wherever_it_stands_in_the_dict(call, function, names, at):
    items = [(name, 0) for name in names]
    items.insert(at, (1, 0))
    with pytest.raises(TypeError) as raised:
        call(dict(items))
    assert str(raised.value) == f"{function}() keywords must be strings"


# Call sites whose tuple of keyword names the tests swap for another
# (with_names); each calls the binder's names-tuple path, and the names it
# writes out are the ones the swapped tuple stands for.
VECTOR_CALLS = {
    "TradeInstruction": (lambda: TradeInstruction, lambda f: f(ticker="X", timestamp=1.0, side=1, volume=1.0, note=1),
                         "TradeInstruction.__init__"),
    "loc_volume": (book, lambda f: f.loc_volume(p0=9.0, p1=11.0), "loc_volume"),
    "add_days": (lambda: SessionDate(2024, 1, 2), lambda f: f.add_days(days=3), "add_days"),
    "pop_monitor": (MarketDataService, lambda f: f.pop_monitor(monitor=None, monitor_id=7), "pop_monitor"),
    "SimMatchEx.launch_order": (lambda: SimMatchEx("X"), lambda f: f.launch_order(order=None), "launch_order"),
}


@pytest.mark.parametrize("name", NOT_STR.values(), ids=NOT_STR.keys())
@pytest.mark.parametrize("target, site, function", VECTOR_CALLS.values(), ids=VECTOR_CALLS.keys())
def test_a_names_tuple_with_a_name_that_is_not_a_str_is_refused(target, site, function, name):
    """The last name (or the only one) swapped for `name`; the same site
    called again finds no plan made for that tuple."""
    names = site.__code__.co_consts[names_tuple_index(site)]
    swapped = with_names(site, names[:-1] + (name,))
    f = target()
    for _ in range(3):
        with pytest.raises(TypeError) as raised:
            swapped(f)
        assert str(raised.value) == f"{function}() keywords must be strings"


class Emptying(str):
    """A keyword name whose hash, once armed, empties every dict holding it
    (the call's own dict included, as gc.get_referrers finds it)."""
    armed = False

    def __hash__(self):
        if Emptying.armed:
            for holder in gc.get_referrers(self):
                if isinstance(holder, dict):
                    holder.clear()
        return str.__hash__(self)

    __eq__ = str.__eq__


# Constructors that keep undeclared keywords, each given the keywords `kw`
# (the ticker and the undeclared one) besides those written out.
KEEPING = {
    "MarketData": lambda kw: MarketData(timestamp=1.0, **kw),
    "TransactionData": lambda kw: TransactionData(timestamp=1.0, price=1.0, volume=1.0, side=1, **kw),
    "TradeReport": lambda kw: TradeReport(timestamp=1.0, price=1.0, volume=1.0, side=1, **kw),
    "TradeInstruction subclass": lambda kw: Order(timestamp=1.0, side=1, volume=1.0, **kw),
    "TradeInstruction": lambda kw: TradeInstruction(timestamp=1.0, side=1, volume=1.0, **kw),
}


@pytest.mark.parametrize("make", KEEPING.values(), ids=KEEPING.keys())
def test_an_undeclared_keyword_is_kept_under_a_plain_str(make):
    """The binder files a str subclass's keyword under the plain str of its
    text, so no hash of the caller's runs while it holds values out of the
    call's dict: one that empties the dict would leave them dangling (the
    ticker, made for the call, is held by the dicts alone)."""
    Emptying.armed = True
    try:
        made = make({"ticker": "".join(["T", "-" * 40]), Emptying("note"): [1]})
    finally:
        Emptying.armed = False
    assert made.ticker == "T" + "-" * 40 and vars(made) == {"note": [1]}
    assert [type(name) for name in vars(made)] == [str]


# ---- a keyword given twice ----

class Twin(str):
    """A str that a dict keeps apart from the plain str of the same text."""

    def __hash__(self):
        return str.__hash__(self) ^ 1

    def __eq__(self, other):
        return self is other


TWICE = {
    "SimMatchEx, dict": (lambda: SimMatchEx("X", **{"seed": 1, Twin("seed"): 2}),
                         "SimMatchEx() got multiple values for argument 'seed'"),
    "TransactionData, dict": (
        lambda: TransactionData(**{"ticker": "X", "timestamp": 1.0, "price": 1.0, Twin("price"): 2.0, "volume": 1.0,
                                   "side": 1}),
        "TransactionData() got multiple values for argument 'price'"),
    "TradeInstruction subclass, dict": (lambda: Order(**ORDER, **{Twin("side"): 1}),
                                        "TradeInstruction.__init__() got multiple values for argument 'side'"),
    "TradeInstruction, names tuple": (lambda: TradeInstruction(**ORDER, **{Twin("volume"): 2.0}),
                                      "TradeInstruction.__init__() got multiple values for argument 'volume'"),
    "loc_volume, names tuple": (lambda: book().loc_volume(**{"p1": 11.0, "p0": 9.0, Twin("p1"): 12.0}),
                                "loc_volume() got multiple values for argument 'p1'"),
    "loc_volume, written names": (lambda: with_names(lambda b: b.loc_volume(p0=9.0, p1=11.0), ("p0", "p0"))(book()),
                                  "loc_volume() got multiple values for argument 'p0'"),
    # Given by position first: the text of a keyword that meets a positional argument stays.
    "SimMatchEx, position then twice": (lambda: SimMatchEx("X", **{"ticker": "Y", Twin("ticker"): "Z"}),
                                        "argument for SimMatchEx() given by name ('ticker') and position (1)"),
    "loc_volume, position then twice": (lambda: book().loc_volume(9.0, **{"p0": 9.0, Twin("p0"): 9.0}),
                                        "argument for loc_volume() given by name ('p0') and position (1)"),
}


@pytest.mark.parametrize("call, text", TWICE.values(), ids=TWICE.keys())
def test_a_keyword_given_twice_says_so(call, text):
    for _ in range(2):
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == text


# ---- one call site, two signatures ----

# Pairs of methods of one module (one table of plans), each declaring the
# keyword at another index, called in turn from one site with one tuple:
# (the objects' maker, the keyword, its value, the methods in call order,
# what each call gives). A wrong plan puts the value where the other method
# declares the keyword and changes what the call gives.
SHARED_SITES = {
    "days: add_days, trading_days_before": (
        lambda: (SessionDate(2024, 1, 2).add_days, PROFILE_DEFAULT.trading_days_before), "days", 3, (0, 1),
        [SessionDate(2024, 1, 5), "TypeError: trading_days_before() missing required argument 'market_date' (pos 1)"]),
    "monitor_id: feed_monitor, pop_monitor, feed_monitor": (
        lambda: (MonitorManager().feed_monitor, MarketDataService().pop_monitor), "monitor_id", 7, (0, 1, 0),
        ["TypeError: feed_monitor() missing required argument 'market_data' (pos 2)", "KeyError: 7",
         "TypeError: feed_monitor() missing required argument 'market_data' (pos 2)"]),
}
TUPLES = 2000  # a pair of signatures meets in one slot for about one tuple in 64 to 128


@pytest.mark.parametrize("make, keyword, value, order, outcomes", SHARED_SITES.values(), ids=SHARED_SITES.keys())
def test_a_plan_serves_only_the_signature_it_was_made_for(make, keyword, value, order, outcomes):
    """Many sites, each with a tuple of its own, call both methods: wherever
    the two land in one slot, each call must still bind afresh. The tuple's
    reference count shows the plans that hold it, so the test also sees
    that such meetings happened."""
    methods = make()
    source = (f"def site(methods, order, value):\n"
              f"    results = []\n"
              f"    for i in order:\n"
              f"        try:\n"
              f"            results.append(methods[i]({keyword}=value))\n"
              f"        except Exception as error:\n"
              f"            results.append(f'{{type(error).__name__}}: {{error}}')\n"
              f"    return results\n")
    namespace = {}
    exec(source, namespace)
    kept, met = [], 0
    for _ in range(TUPLES):
        names = tuple([keyword])  # a new tuple, at an address of its own while kept
        site = with_names(namespace["site"], names)
        kept.append(site)
        before = sys.getrefcount(names)
        assert site(methods, order, value) == outcomes
        held = sys.getrefcount(names) - before  # one per plan made for this tuple and still in place
        assert held in (1, 2)
        met += held == 1
    assert met > 0, "no two signatures met in one slot: the test did not reach what it checks"
