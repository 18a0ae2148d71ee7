"""A binding module whose import fails part-way keeps nothing of what it had
bound by then (its state is cleared), and importing it again once the cause is
gone gives a module that works. Each case breaks a late step of one module's
start-up in a fresh interpreter: the objects the module would keep must have
the reference counts they had before the attempt, and once the module is
imported after all, the reference counts one good import gives them."""
import ast

import pytest

SCRIPT = """
import gc, sys, types
{prepare}
held = [{held}]
counts = [sys.getrefcount(o) for o in held]
{break_it}
try:
    {import_it}
except (ImportError, AttributeError) as error:
    print("failed:", error)
gc.collect()  # a failed module with functions is a cycle (module, dict, function)
print("kept nothing:", [sys.getrefcount(o) for o in held] == counts)
{restore}
{import_it}
{use}
"""

CASES = {
    # Fails at brivet's last enumeration, after MarketData, venuecal's
    # classes and the first two enumerations are bound and the classes made.
    "quotebook": dict(
        prepare="from velmora.base.quenlo import brivet\n"
                "from velmora.base.quenlo.quenlo import MarketData\n"
                "from velmora.exchange_profile import venuecal\n"
                "side = brivet.TransactionSide",
        held="brivet.TransactionDirection, brivet.TransactionOffset, venuecal.SessionDate",
        also="MarketData, brivet.TransactionSide",
        break_it="del brivet.TransactionSide",
        import_it="from velmora.base.quenlo import quotebook",
        restore="brivet.TransactionSide = side",
        use="tick = quotebook.TickData(ticker='A', timestamp=1.0, last_price=2.0, bid_price_1=1.5, bid_volume_1=3.0)\n"
            "print(type(MarketData.from_bytes(tick.to_bytes())).__name__, tick.bid.side.name, "
            "tick.bid.to_numpy()['volume'][0])",
        expected="failed: module 'velmora.base.quenlo.brivet' has no attribute 'TransactionSide'",
        used="TickData BID 3.0",
    ),
    # Fails at OrderState, after the state's names and NO_DEFAULT are made
    # and quenlo, venuecal and brivet are bound.
    "dealkit": dict(
        prepare="from velmora.base.quenlo import brivet\n"
                "from velmora.base.quenlo.quenlo import MarketData\n"
                "from velmora.exchange_profile import venuecal",
        held="brivet.TransactionData, venuecal.ExchangeProfile, venuecal.SessionTime",
        also="MarketData, brivet.OrderType, brivet.TransactionSide",
        break_it="sys.modules['velmora.base.quenlo._order_state'] = types.ModuleType('stand-in')",
        import_it="from velmora.base.quenlo import dealkit",
        restore="del sys.modules['velmora.base.quenlo._order_state']",
        use="report = dealkit.TradeReport(ticker='A', timestamp=1.0, price=2.0, volume=3.0, side=1, order_id=7,\n"
            "                             trade_id=8)\n"
            "again = dealkit.TradeReport.from_json(report.to_json())\n"
            "order = dealkit.TradeInstruction(ticker='A', timestamp=1.0, side=1, volume=3.0)\n"
            "print(again.trade_id, again.notional, report.reset_order_id().order_id != 7, order.order_state.name)",
        expected="failed: module 'stand-in' has no attribute 'OrderState'",
        used="8 6.0 True STATE_PENDING",
    ),
    # Fails at MarketDataMonitor, after the state's names are made and
    # venuecal, quenlo, tavish and quotebook are bound.
    "feedhub": dict(
        prepare="from velmora.base.quenlo import quotebook\n"
                "from velmora.base.quenlo.quenlo import MarketData\n"
                "from velmora.base.quenlo.tavish import InternalData\n"
                "from velmora.exchange_profile import venuecal",
        held="quotebook.TickData, quotebook.OrderBook, venuecal.ExchangeProfile",
        also="MarketData, InternalData",
        break_it="sys.modules['velmora.engine._monitor_base'] = types.ModuleType('stand-in')",
        import_it="from velmora.engine import feedhub",
        restore="del sys.modules['velmora.engine._monitor_base']",
        use="seen = []\n"
            "class Monitor(feedhub.MarketDataMonitor):\n"
            "    def __call__(self, market_data): seen.append(market_data.ticker)\n"
            "    def clear(self): pass\n"
            "    value = 0.0\n"
            "feedhub.MDS.add_monitor(Monitor(name='m'))\n"
            "feedhub.MDS.on_market_data(quotebook.TickData(ticker='A', timestamp=1.0, last_price=2.0))\n"
            "print(seen, feedhub.MDS.get_market_price('A'))",
        expected="failed: module 'stand-in' has no attribute 'MarketDataMonitor'",
        used="['A'] 2.0",
    ),
    # Fails at venuecal's last variable, after TOPIC and PULVANE are
    # published, Topic, PulvaneEx and MarketData and venuecal's classes bound.
    "topicbus": dict(
        prepare="from pulvane import buscore, orlet\n"
                "from velmora.base.quenlo.quenlo import MarketData\n"
                "from velmora.exchange_profile import venuecal\n"
                "entry = venuecal.__capi__['PROFILE_DEFAULT']",
        held="orlet.Topic, buscore.PulvaneEx, MarketData, venuecal.ExchangeProfile",
        break_it="del venuecal.__capi__['PROFILE_DEFAULT']",
        import_it="from velmora.engine import topicbus",
        restore="venuecal.__capi__['PROFILE_DEFAULT'] = entry",
        use="topic = topicbus.TOPIC.push(MarketData(ticker='A.B', timestamp=1.0))\n"
            "print(topic, topicbus.TOPIC.parse(topic), type(topicbus.PULVANE).__name__)",
        expected="failed: velmora.exchange_profile.venuecal does not export expected C entry PROFILE_DEFAULT",
        used="realtime.A.B.GenericMarketData {'ticker': 'A.B', 'dtype': 'GenericMarketData'} PulvaneEx",
    ),
    # Fails binding the pool class, after the pool variables are published.
    "lexhold": dict(
        prepare="from ostrin.intern_string import lexhold as pools\n"
                "pool_class = pools.InternStringPool",
        held="",
        also="pools.InternString, pool_class",
        break_it="del pools.InternStringPool",
        import_it="from velmora.base import lexhold",
        restore="pools.InternStringPool = pool_class",
        use="print(str(lexhold.POOL.istr('x')), type(lexhold.INTRA_POOL).__name__, lexhold.C_POOL != 0)",
        expected="failed: module 'ostrin.intern_string.lexhold' has no attribute 'InternStringPool'",
        used="x InternStringPool True",
    ),
    # Fails at the package's LOGGER, after the state's names are made, the
    # record, bus and topic-set classes and venuecal's bound, SimMatchEx
    # readied and py_random imported.
    "fillwright": dict(
        prepare="from pulvane import buscore, nimbel, orlet\n"
                "from velmora.base.quenlo import brivet, dealkit\n"
                "from velmora.base.quenlo.quenlo import MarketData\n"
                "from velmora.engine import topicbus\n"
                "from velmora.exchange_profile import venuecal\n"
                "import velmora.backtest as package\n"
                "logger = package.LOGGER",
        held="dealkit.TradeReport, dealkit.TradeInstruction, MarketData, orlet.Topic, nimbel.EventHook, "
             "buscore.Pulvane, topicbus.TopicSet, venuecal.ExchangeProfile",
        break_it="del package.LOGGER",
        import_it="from velmora.backtest import fillwright",
        restore="package.LOGGER = logger",
        use="sim = fillwright.SimMatchEx('X', buscore.Pulvane(capacity=8), slippery_rate=0.0)\n"
            "order = dealkit.TradeInstruction(ticker='X', timestamp=1.0, side=10, volume=10.0, order_type=10,\n"
            "                                 limit_price=10.0, order_id='A')\n"
            "sim.launch_order(order)\n"
            "sim(market_data=brivet.TransactionData(ticker='X', timestamp=2.0, price=9.0, volume=20.0, side=16))\n"
            "print(list(sim.history), order.transaction_count_at_placement, len(order.trades),\n"
            "      type(sim.random).__name__)",
        expected="failed: module 'velmora.backtest' has no attribute 'LOGGER'",
        used="['A'] 0 1 Random",
    ),
    # The stand-ins of the outside modules keep their state the same way.
    # Fails registering the fork handler, its last step, after Topic and
    # EventHook are bound, the package's LOGGER imported, the engines readied
    # and the exit stop registered with atexit.
    "buscore": dict(
        prepare="import os, pulvane\n"
                "from pulvane import nimbel, orlet\n"
                "register_at_fork = os.register_at_fork",
        held="orlet.Topic, nimbel.EventHook, pulvane.LOGGER",
        also="buscore.Pulvane, buscore.PulvaneEx",
        break_it="del os.register_at_fork",
        import_it="from pulvane import buscore",
        restore="os.register_at_fork = register_at_fork",
        use="engine, seen = buscore.PulvaneEx(capacity=4), []\n"
            "topic = orlet.Topic('a.b')\n"
            "engine.register_handler(topic, lambda topic, x: seen.append((str(topic), x)))\n"
            "engine.put(topic=topic, x=1)\n"
            "print(engine.drain(), seen, type(engine.get_hook(topic)).__name__)",
        expected="failed: module 'os' has no attribute 'register_at_fork'",
        used="1 [('a.b', 1)] EventHook",
    ),
    # Fails handing over its last decoder, after MarketData and the
    # enumerations are bound, the record classes readied and the first two
    # decoders handed over.
    "brivet": dict(
        prepare="from velmora.base.quenlo import quenlo, _brivet_enums as enums\n"
                "from velmora.base.quenlo.quenlo import MarketData\n"
                "entry = quenlo.__capi__['bar_from_header']",
        held="enums.TransactionDirection, enums.TransactionOffset, enums.TransactionSide, enums.OrderType",
        also="MarketData",
        break_it="del quenlo.__capi__['bar_from_header']",
        import_it="from velmora.base.quenlo import brivet",
        restore="quenlo.__capi__['bar_from_header'] = entry",
        use="trade = brivet.TransactionData(ticker='A', timestamp=1.0, price=2.0, volume=3.0, side=10,\n"
            "                               transaction_id=7)\n"
            "bar = brivet.BarData(ticker='A', timestamp=1.0, high_price=3.0, low_price=1.0, close_price=2.5)\n"
            "again = MarketData.from_bytes(trade.to_bytes())\n"
            "print(type(again).__name__, again.side.name, again.transaction_id,\n"
            "      MarketData.from_bytes(bar.to_bytes()).close_price)",
        expected="failed: velmora.base.quenlo.quenlo does not export expected C entry bar_from_header",
        used="TransactionData BUY 7 2.5",
    ),
    # Fails handing over its decoder, after MarketData is bound and
    # InternalData readied.
    "tavish": dict(
        prepare="from velmora.base.quenlo import quenlo\n"
                "from velmora.base.quenlo.quenlo import MarketData\n"
                "entry = quenlo.__capi__['internal_from_header']",
        held="",
        also="MarketData",
        break_it="del quenlo.__capi__['internal_from_header']",
        import_it="from velmora.base.quenlo import tavish",
        restore="quenlo.__capi__['internal_from_header'] = entry",
        use="again = MarketData.from_bytes(tavish.InternalData(ticker='A', timestamp=1.0, code=5).to_bytes())\n"
            "print(type(again).__name__, again.code)",
        expected="failed: velmora.base.quenlo.quenlo does not export expected C entry internal_from_header",
        used="InternalData 5",
    ),
    # Fails taking the profile it re-exports, after venuecal is bound.
    "venueanchor": dict(
        prepare="from velmora.exchange_profile import venuecal\n"
                "profile = venuecal.PROFILE_DEFAULT",
        held="venuecal.SessionTime, venuecal.SessionDate, venuecal.SessionDateTime, venuecal.ExchangeProfile",
        break_it="del venuecal.PROFILE_DEFAULT",
        import_it="from velmora.exchange_profile import venueanchor",
        restore="venuecal.PROFILE_DEFAULT = profile",
        use="print(venueanchor.PROFILE_DEFAULT is profile)",
        expected="failed: cannot import name PROFILE_DEFAULT",
        used="True",
    ),
}


@pytest.mark.parametrize("module", CASES)
def test_a_failed_import_keeps_nothing_and_a_second_one_works(fresh_python, module):
    case = CASES[module]
    code = SCRIPT.format(**{key: case[key] for key in ("prepare", "held", "break_it", "import_it", "restore",
                                                        "use")})
    assert fresh_python(code).stdout.splitlines() == [case["expected"], "kept nothing: True", case["used"]]


# The reference counts of every class a module binds once it is imported:
# after a failed attempt and a good one, as in an interpreter that imported
# it once. `also` names the bound classes the check above cannot take: a
# class the module readied before failing keeps its references to its base
# (MarketData), the case itself takes a class away to break the import, and
# the module's own classes exist only once it is imported. The collector runs
# first: a failed module with functions is a cycle (module, dict, function).
COUNTS_SCRIPT = """
import gc, sys, types
{prepare}
{attempt}
{import_it}
gc.collect()
print({{name: sys.getrefcount(eval(name)) for name in {names!r}}})
"""

FAILED_ATTEMPT = """
{break_it}
try:
    {import_it}
except (ImportError, AttributeError):
    pass
{restore}
"""


@pytest.mark.parametrize("module", CASES)
def test_a_failed_import_then_a_good_one_holds_what_one_good_import_holds(fresh_python, module):
    case = CASES[module]
    names = [name for key in ("held", "also") for name in case.get(key, "").split(", ") if name]
    attempt = FAILED_ATTEMPT.format(**{key: case[key] for key in ("break_it", "import_it", "restore")})
    after_failure, once = (
        ast.literal_eval(fresh_python(COUNTS_SCRIPT.format(prepare=case["prepare"], attempt=first,
                                                           import_it=case["import_it"], names=names)).stdout)
        for first in (attempt, ""))
    assert after_failure == once
