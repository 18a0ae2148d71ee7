"""Orders and market data reaching the simulator by direct calls: launch,
fills mirrored into working / history and the orders' trades, cancel, end of
day, reset, calling the object, the Python wiring's publishing, and the two
price functions."""
import math

import pytest

from fillwright_helpers import BUY, CANCEL, LIMIT, MARKET, SELL, T0, PyEngine, order, session_type, tick, trade
from velmora.base.quenlo import brivet, dealkit
from velmora.backtest import fillwright
from velmora.backtest.fillwright import SimMatchEx
from velmora.exchange_profile import venuecal

NON_TRADING, NORMINAL = 0, 1


@pytest.fixture
def wired():
    """A simulator on a Python engine (no slippage), and the engine."""
    engine = PyEngine()
    return SimMatchEx("X", engine, slippery_rate=0.0, fee_rate=0.001, seed=3), engine


class TestLaunch:
    def test_launch_places_and_records_the_transaction_count(self, wired):
        sim, _ = wired
        sim(market_data=trade(10.5, 1.0, timestamp=T0 - 5))
        o = order("A")
        assert sim.launch_order(order=o) is None
        assert sim.working == {"A": o}
        assert o.order_state_int == 5 and o.placed_ts == T0 - 5
        assert o.transaction_count_at_placement == 1

    def test_an_id_in_working_or_history_is_refused(self, wired):
        sim, _ = wired
        first = order("A", volume=1.0)
        sim.launch_order(order=first)
        with pytest.raises(ValueError, match=r"Invalid instruction <TradeInstruction id=A>.*, OrderId already in "
                                             r"working or history"):
            sim.launch_order(order=order("A"))
        sim(market_data=trade(9.0, 5.0))
        assert "A" in sim.history
        with pytest.raises(ValueError, match="OrderId already in working or history"):
            sim.launch_order(order=first)

    @pytest.mark.parametrize("bad, error", [(None, TypeError), (5, TypeError), (trade(1.0, 1.0), TypeError)])
    def test_launch_needs_a_trade_instruction(self, bad, error):
        with pytest.raises(error, match="Argument 'order' has incorrect type"):
            SimMatchEx("X").launch_order(order=bad)

    def test_working_none_raises(self):
        sim = SimMatchEx("X")
        sim.working = None
        with pytest.raises(TypeError):
            sim.launch_order(order=order("A"))

    def test_a_limit_order_without_a_price_warns_and_trades_at_market(self, wired, log):
        sim, _ = wired
        o = order("A", limit=None, order_type=LIMIT, volume=2.0)
        text = format(o)
        sim.launch_order(order=o)
        assert log("WARNING") == [f"order {text} does not have a valid limit price!"]
        sim(market_data=trade(11.0, 5.0, side=BUY))
        assert o.order_state_int == 7 and next(iter(o.trades.values())).price == 11.0


class TestFills:
    def test_partial_then_complete_fill(self, wired):
        sim, engine = wired
        o = order("A", volume=10.0, limit=10.0)
        sim.launch_order(order=o)
        sim(market_data=trade(9.9, 4.0))
        assert o.order_state_int == 6 and sim.working == {"A": o} and sim.history == {}
        sim(market_data=trade(9.8, 100.0, timestamp=T0 + 2))
        assert o.order_state_int == 7 and sim.working == {} and sim.history == {"A": o}
        assert o.finished_ts == T0 + 2

        reports = list(o.trades.values())
        assert [(r.price, r.volume) for r in reports] == [(9.9, 4.0), (9.8, 6.0)]
        for report in reports:
            assert isinstance(report, dealkit.TradeReport)
            assert o.trades[report.trade_id] is report
            assert report.order_id == "A" and report.ticker == "X" and report.side_int == BUY
            assert report.fee == pytest.approx(report.notional * 0.001)
        assert reports[0].trade_id != reports[1].trade_id
        assert o.filled_volume == 10.0 and o.fee == pytest.approx(sum(r.fee for r in reports))

    def test_reports_are_copies_that_outlive_the_next_fill(self, wired):
        sim, _ = wired
        o = order("A", volume=3.0, limit=10.0)
        sim.launch_order(order=o)
        for i in range(3):
            sim(market_data=trade(9.0 + i / 10, 1.0, timestamp=T0 + 1 + i))
        assert [r.price for r in o.trades.values()] == [9.0, 9.1, 9.2]
        assert [r.timestamp for r in o.trades.values()] == [T0 + 1, T0 + 2, T0 + 3]

    def test_python_wiring_publishes_placement_report_then_order(self, wired, topics):
        sim, engine = wired
        o = order("A", volume=1.0)
        sim.launch_order(order=o)
        sim(market_data=trade(9.0, 5.0))
        assert [(t, sorted(kw)) for t, kw in engine.queue] == [
            (topics.on_order, ["order"]), (topics.on_report, ["report"]), (topics.on_order, ["order"])]
        assert engine.queue[1][1]["report"] is next(iter(o.trades.values()))
        assert all(kw.get("order", o) is o for _, kw in engine.queue)

    @pytest.mark.parametrize("when", [
        1704506400.0,  # Saturday 2024-01-06, 10:00 at UTC+8
        1707703200.0,  # Monday 2024-02-12, 10:00 at UTC+8: an exchange holiday
    ])
    def test_a_fill_on_a_day_without_trading_is_reported_as_a_normal_session(self, wired, when):
        sim, _ = wired
        venuecal.PROFILE_CN.activate()
        try:
            data = trade(9.5, 5.0, timestamp=when)
            assert session_type(data) == NON_TRADING  # what the calendar says of that day
            o = order("A", volume=1.0)
            sim.launch_order(order=o)
            sim(market_data=data)
            (report,) = o.trades.values()
            assert report.timestamp == when and session_type(report) == NORMINAL
        finally:
            venuecal.PROFILE_DEFAULT.activate()

    def test_errors_of_the_listener_are_discarded(self, wired, monkeypatch):
        sim, _ = wired
        o = order("A", volume=1.0)
        sim.launch_order(order=o)
        sim.history = None  # the fill cannot be mirrored
        reported = []
        monkeypatch.setattr("sys.unraisablehook", reported.append)
        assert sim(market_data=trade(9.0, 5.0)) is None
        assert o.order_state_int == 7 and len(o.trades) == 1
        # Discarded, but not silently: the hook is told what went wrong.
        assert [type(r.exc_value) for r in reported] == [TypeError]


class TestCall:
    def test_limit_order_launches_cancel_order_cancels(self, wired):
        sim, _ = wired
        o = order("A")
        sim(order=o)
        assert "A" in sim.working
        sim(order=order("A", order_type=CANCEL))
        assert "A" in sim.history and o.order_state_int == 9

    def test_other_order_types_are_refused(self, wired):
        sim, _ = wired
        o = order("A", order_type=MARKET, limit=None)
        with pytest.raises(ValueError, match=r"^Invalid order <TradeInstruction id=A>"):
            sim(order=o, market_data=trade(9.0, 1.0))
        assert sim.timestamp == 0.0  # the market data was not reached

    def test_order_and_market_data_in_that_order(self, wired):
        sim, _ = wired
        o = order("A", volume=1.0)
        sim(order=o, market_data=trade(9.0, 1.0), unrelated=1)
        assert o.order_state_int == 7

    def test_market_data_only_matches_every_kind_of_record(self, wired):
        sim, _ = wired
        buy, sell = order("A", volume=1.0, limit=10.0), order("B", side=SELL, volume=1.0, limit=9.0)
        sim.launch_order(order=buy)
        sim.launch_order(order=sell)
        sim(market_data=tick(bid=9.5, ask=9.8))
        assert (buy.order_state_int, sell.order_state_int) == (7, 7)
        assert [r.price for r in buy.trades.values()] == [9.8]
        assert [r.price for r in sell.trades.values()] == [9.5]

    @pytest.mark.parametrize("args, kwargs, text", [
        ((1,), {}, "takes exactly 0 positional arguments"),
        ((), {"market_data": 5}, "Argument 'market_data' has incorrect type (expected MarketData, got int)"),
    ])
    def test_refused_calls(self, args, kwargs, text):
        with pytest.raises(TypeError) as raised:
            SimMatchEx("X")(*args, **kwargs)
        assert text in str(raised.value)


class TestCancel:
    def test_cancel_logs_and_moves_to_history(self, wired, log):
        sim, _ = wired
        sim.timestamp = T0
        o = order("A")
        sim.launch_order(order=o)
        assert sim.cancel_order(order=o) is None
        assert o.order_state_int == 9 and o.canceled_ts == T0
        assert sim.working == {} and sim.history == {"A": o}
        assert log("INFO") == ["[2024-01-02 01:30:00] Sim-canceled BUY X order!"]

    def test_unknown_id_logs_failure_with_the_clock(self, wired, log):
        sim, _ = wired
        assert sim.cancel_order(order_id="B") is None
        assert log("INFO") == ["[1970-01-01 00:00:00] failed to cancel B order!"]

    def test_order_id_wins_over_order(self, wired):
        sim, _ = wired
        a, b = order("A"), order("B")
        sim.launch_order(order=a)
        sim.launch_order(order=b)
        sim.cancel_order(order=a, order_id="B")
        assert list(sim.working) == ["A"] and b.order_state_int == 9

    def test_without_order_or_id(self, wired):
        with pytest.raises(ValueError, match="^Must assign a order or order_id to cancel order$"):
            wired[0].cancel_order()

    @pytest.mark.parametrize("planted", [object(), 5, dealkit.TradeInstruction.__new__(dealkit.TradeInstruction)])
    def test_what_working_holds_is_checked(self, wired, log, planted):
        sim, _ = wired
        sim.working["A"] = planted
        sim.cancel_order(order_id="A")
        assert log("INFO") == ["[1970-01-01 00:00:00] failed to cancel A order!"]

    def test_working_none(self, wired):
        sim, _ = wired
        sim.working = None
        with pytest.raises(AttributeError):
            sim.cancel_order(order_id="A")

    def test_the_module_logger_is_looked_up_at_each_use_and_its_errors_propagate(self, wired, monkeypatch):
        sim, _ = wired
        lines = []

        class Recorder:
            def info(self, text):
                lines.append(text)

        class Broken:
            def info(self, text):
                raise RuntimeError("logger down")

        monkeypatch.setattr(fillwright, "LOGGER", Recorder())
        sim.cancel_order(order_id="B")
        assert lines == ["[1970-01-01 00:00:00] failed to cancel B order!"]
        monkeypatch.setattr(fillwright, "LOGGER", Broken())
        with pytest.raises(RuntimeError, match="logger down"):
            sim.cancel_order(order_id="B")
        monkeypatch.delattr(fillwright, "LOGGER")
        with pytest.raises(NameError, match="LOGGER"):
            sim.cancel_order(order_id="B")


class TestEndOfDayAndClear:
    def test_eod_cancels_every_working_order(self, wired):
        sim, _ = wired
        orders = [order(name) for name in "ABC"]
        for o in orders:
            sim.launch_order(order=o)
        sim.eod()
        assert sim.working == {} and set(sim.history) == set("ABC")
        assert all(o.order_state_int == 9 for o in orders)

    def test_clear_empties_both_maps_and_the_clock_but_keeps_settings(self, wired):
        sim, _ = wired
        sim.launch_order(order=order("A", volume=1.0))
        sim.launch_order(order=order("B"))
        sim(market_data=trade(9.0, 1.0))
        sim.random.random()
        sim.clear()
        assert sim.working == {} and sim.history == {}
        assert (sim.timestamp, sim.last_price, sim.last_transaction_count) == (0.0, None, 0)
        assert sim.matching_config["fee_rate"] == 0.001 and sim.seed == 3
        assert sim.random.random() == SimMatchEx("X", seed=3).random.random()
        sim.launch_order(order=order("A"))  # the ids are free again
        assert list(sim.working) == ["A"]


SIDES = brivet.TransactionSide


@pytest.mark.parametrize("prices, side, best, worst", [
    ((10.0, None, math.nan, 9.5), SIDES.BUY, 9.5, 10.0),
    ((10.0, None, math.nan, 9.5), SIDES.SELL, 10.0, 9.5),
    ((math.inf, 3, -math.inf, 4.0), SIDES.BUY, 3.0, 4.0),
    ((10.0,), SIDES.CANCEL, 10.0, 10.0),
])
def test_best_and_worst_price(prices, side, best, worst):
    assert SimMatchEx.best_price(*prices, side=side) == best
    assert SimMatchEx.worst_price(*prices, side=side) == worst


@pytest.mark.parametrize("prices, side, error, text", [
    ((), SIDES.BUY, ValueError, "No valid prices provided"),
    ((None, math.nan), SIDES.BUY, ValueError, "No valid prices provided"),
    ((10.0, 9.0), SIDES.CANCEL, ValueError, "Invalid side "),
    ((10.0, "x"), SIDES.BUY, TypeError, "must be real number"),
])
def test_price_functions_refuse(prices, side, error, text):
    for function in (SimMatchEx.best_price, SimMatchEx.worst_price):
        with pytest.raises(error, match=text):
            function(*prices, side=side)


def test_side_is_required_and_its_sign_must_fit_eight_bits():
    with pytest.raises(TypeError):
        SimMatchEx.best_price(1.0)

    class Side:
        sign = 300
    with pytest.raises(OverflowError, match="value too large to convert to int8_t"):
        SimMatchEx.best_price(1.0, side=Side())
