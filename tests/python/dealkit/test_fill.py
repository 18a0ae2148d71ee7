"""Filling an instruction: the guarded `fill` (order id, duplicate,
multiplier and overfill checks with their warnings and errors), the
unguarded `add_trade`, the sums and the state moves, and both through the
C-level table."""
import math

import pytest

from dealkit_helpers import T0
from velmora.base.quenlo.dealkit import OrderState, TradeInstruction


class TestFill:
    def test_part_filled_then_filled_keeping_reports_in_order(self, make_instruction, make_report):
        order = make_instruction(volume=10.0)
        first = make_report(volume=4.0, price=10.0, trade_id="t1", timestamp=T0 + 1)
        second = make_report(volume=6.0, price=11.0, trade_id="t2", timestamp=T0 + 2)
        assert order.fill(first) is order
        assert order.order_state is OrderState.STATE_PARTFILLED and order.finished_ts == 0.0
        assert order.fill(trade_report=second) is order
        assert order.order_state is OrderState.STATE_FILLED and order.finished_ts == T0 + 2
        assert list(order.trades.items()) == [("t1", first), ("t2", second)]
        assert (order.filled_volume, order.filled_notional, order.working_volume) == (10.0, 106.0, 0.0)
        assert order.average_price == pytest.approx(10.6)

    def test_sums_use_absolute_notional_and_signed_fee(self, make_instruction, make_report):
        order = make_instruction()
        order.fill(make_report(volume=2.0, notional=-20.0, fee=-0.5, trade_id=1))
        order.fill(make_report(volume=1.0, notional=5.0, fee=0.25, trade_id=2))
        assert (order.filled_volume, order.filled_notional, order.fee) == (3.0, 25.0, -0.25)

    def test_duplicate_trade_only_warns(self, make_instruction, make_report, warnings):
        order = make_instruction()
        report = make_report(volume=4.0, trade_id="t1")
        order.fill(report)
        state = (order.filled_volume, order.order_state_int, dict(order.trades))
        assert order.fill(report) is order
        assert (order.filled_volume, order.order_state_int, dict(order.trades)) == state
        assert warnings() == [f"Duplicated trade received!\nInstruction {order!r}.\nReport {report!r}."]

    def test_other_order_only_warns(self, make_instruction, make_report, warnings):
        order = make_instruction(order_id="A")
        assert order.fill(make_report(order_id="B")) is order
        assert (order.filled_volume, order.trades, order.order_state_int) == (0.0, {}, 3)
        assert warnings() == ["Order ID mismatch! Instruction: A, Report: B"]

    def test_overfill_warns_and_raises(self, make_instruction, make_report, warnings):
        order = make_instruction(volume=10.0)
        held = make_report(volume=4.0, trade_id="t1")
        order.fill(held)
        too_much = make_report(volume=7.0, trade_id="t2")
        with pytest.raises(ValueError) as caught:
            order.fill(too_much)
        assert str(caught.value) == "Fatal error! trade reports filled volume exceed order volume!"
        assert warnings() == [f"Fatal error!\nTradeInstruction: \n\t{order!r}\nTradeReport:\n\t"
                              f"{held!r}\n\t<new> {too_much!r}"]
        assert (order.filled_volume, list(order.trades), order.order_state_int) == (4.0, ["t1"], 6)

    def test_overfill_of_an_unfilled_order_and_an_exact_fill(self, make_instruction, make_report, warnings):
        order = make_instruction(volume=10.0)
        with pytest.raises(ValueError, match="exceed order volume"):
            order.fill(make_report(volume=11.0))
        assert warnings()[0].startswith("Fatal error!\nTradeInstruction: \n\t<TradeInstruction id=A>")
        assert "\nTradeReport:\n\t\n\t<new> <TradeReport" in warnings()[0]
        order.fill(make_report(volume=10.0))
        assert order.order_state is OrderState.Filled

    def test_multiplier_taken_from_the_first_report_kept_on_refusal(self, make_instruction, make_report):
        order = make_instruction(volume=10.0, multiplier=float("nan"))
        with pytest.raises(ValueError, match="exceed"):
            order.fill(make_report(volume=20.0, multiplier=5.0, trade_id=0))
        assert order.multiplier == 5.0 and order.filled_volume == 0.0
        order.fill(make_report(volume=1.0, multiplier=5.0, trade_id=1))
        conflicting = make_report(volume=1.0, multiplier=10.0, trade_id=2)
        with pytest.raises(ValueError) as caught:
            order.fill(conflicting)
        assert str(caught.value) == f"Multiplier not match for order {order!r} and report {conflicting!r}."
        with pytest.raises(ValueError, match="^Multiplier not match for order "):
            order.fill(make_report(volume=1.0, multiplier=float("nan"), trade_id=3))
        assert (order.filled_volume, list(order.trades)) == (1.0, [1])

    def test_zero_volume_fill_keeps_the_state(self, make_instruction, make_report):
        order = make_instruction().cancel_order(1.0)
        order.fill(make_report(volume=0.0, trade_id="z"))
        assert order.order_state is OrderState.Canceling and "z" in order.trades

    def test_a_later_fill_overwrites_an_earlier_state(self, make_instruction, make_report):
        order = make_instruction().canceled(1.0)
        order.fill(make_report(volume=1.0))
        assert order.order_state is OrderState.PartFilled and order.canceled_ts == 1.0

    def test_filled_stamp_is_the_reports_time_even_past_a_hook(self, make_instruction, make_report):
        class Hooked(TradeInstruction):
            def set_order_state(self, order_state, timestamp=float("nan")):
                self.moves = getattr(self, "moves", []) + [(int(order_state), timestamp)]
                return super().set_order_state(order_state, 999.0)

        order = Hooked(ticker="X", timestamp=T0, side=10, volume=2.0, order_id="A")
        order.fill(make_report(volume=1.0, trade_id=1))
        order.fill(make_report(volume=1.0, trade_id=2, timestamp=T0 + 3))
        assert order.moves[0][0] == 6 and math.isnan(order.moves[0][1])
        assert order.moves[1] == (7, T0 + 3)
        assert order.finished_ts == T0 + 3

    def test_argument_checks(self, make_instruction):
        order = make_instruction()
        with pytest.raises(TypeError, match=r"Argument 'trade_report' has incorrect type "
                                            r"\(expected TradeReport, got NoneType\)"):
            order.fill(None)
        with pytest.raises(TypeError, match=r"expected TradeReport, got TradeInstruction"):
            order.add_trade(order)
        with pytest.raises(TypeError):
            order.fill()

    def test_logger_is_looked_up_at_each_use(self, make_instruction, make_report, monkeypatch):
        from velmora.base.quenlo import dealkit
        seen = []
        monkeypatch.setattr(dealkit, "LOGGER", type("L", (), {"warning": staticmethod(seen.append)})())
        make_instruction(order_id="A").fill(make_report(order_id="B"))
        assert seen == ["Order ID mismatch! Instruction: A, Report: B"]


class TestAddTrade:
    def test_no_checks_and_same_id_replaces(self, make_instruction, make_report):
        order = make_instruction(volume=10.0, order_id="A", multiplier=float("nan"))
        first = make_report(volume=6.0, order_id="other", trade_id="t", multiplier=5.0)
        second = make_report(volume=6.0, order_id="other", trade_id="t")
        assert order.add_trade(first).add_trade(trade_report=second) is order
        assert order.filled_volume == 12.0 and order.trades == {"t": second}
        assert math.isnan(order.multiplier)
        # Past the volume the sum is not equal to it: part-filled.
        assert order.order_state is OrderState.PartFilled

    def test_reaching_the_volume_fills_at_the_reports_time(self, make_instruction, make_report):
        order = make_instruction(volume=2.0)
        order.add_trade(make_report(volume=2.0, timestamp=T0 + 9))
        assert (order.order_state_int, order.finished_ts) == (7, T0 + 9)


NAN, INF = float("nan"), float("inf")


def snapshot(order):
    return (repr(order.filled_volume), repr(order.filled_notional), repr(order.fee), repr(order.multiplier),
            order.order_state_int, order.finished_ts, list(order.trades))


@pytest.mark.parametrize("method", ["fill", "add_trade"])
@pytest.mark.parametrize("amounts, field, shown", [
    (dict(volume=NAN), "volume", "nan"),
    (dict(volume=INF), "volume", "inf"),
    (dict(price=NAN), "price", "nan"),  # its computed notional is NaN too
    (dict(price=-INF, notional=5.0), "price", "-inf"),
    (dict(notional=INF), "notional", "inf"),
    (dict(notional=-INF), "notional", "-inf"),
    (dict(fee=NAN), "fee", "nan"),
])
def test_a_report_with_a_non_finite_amount_is_refused_and_changes_nothing(
        make_instruction, make_report, method, amounts, field, shown):
    # Partly filled and still without a multiplier (add_trade takes none),
    # so that a multiplier taken from the refused report would show too.
    order = make_instruction(volume=10.0, multiplier=NAN)
    order.add_trade(make_report(volume=2.0, trade_id="held"))
    before = snapshot(order)
    with pytest.raises(ValueError) as caught:
        getattr(order, method)(make_report(multiplier=3.0, trade_id="bad", **amounts))
    assert str(caught.value) == f"Trade report {field} must be finite, got {shown}."
    assert snapshot(order) == before
    # The order still fills as before.
    getattr(order, method)(make_report(volume=8.0, trade_id="rest"))
    assert (order.filled_volume, order.order_state_int) == (10.0, 7)


class TestDecodedInstruction:
    def test_fill_raises_before_changing_anything(self, capi, make_instruction, make_report):
        owner = make_instruction()
        decoded = capi.from_header(owner.data_addr, 0)
        assert decoded.trades is None
        with pytest.raises(TypeError, match="'NoneType' object is not iterable"):
            decoded.fill(make_report())
        assert owner.filled_volume == 0.0

    def test_add_trade_raises_after_the_sums(self, capi, make_instruction, make_report):
        owner = make_instruction(volume=1.0)
        decoded = capi.from_header(owner.data_addr, 0)
        with pytest.raises(TypeError, match="'NoneType' object is not subscriptable"):
            decoded.add_trade(make_report(volume=1.0))
        assert (owner.filled_volume, owner.order_state_int) == (1.0, 7)

    def test_reset_and_reset_order_id(self, capi, make_instruction):
        owner = make_instruction()
        decoded = capi.from_header(owner.data_addr, 0)
        with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'clear'"):
            decoded.reset()
        with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'values'"):
            decoded.reset_order_id("B")
        assert owner.order_id == "A"


class TestThroughTheTable:
    def test_fill_and_add_trade_entries(self, capi, make_instruction, make_report):
        order = make_instruction(volume=3.0)
        assert capi.fill(order, make_report(volume=1.0, trade_id=1)) is order
        assert capi.add_trade(order, make_report(volume=2.0, trade_id=2)) is order
        assert (order.filled_volume, order.order_state_int, list(order.trades)) == (3.0, 7, [1, 2])
        with pytest.raises(TypeError, match="expected TradeReport, got NoneType"):
            capi.fill(order, None)

    def test_entries_run_a_subclass_override(self, capi, make_report):
        class Mine(TradeInstruction):
            def fill(self, trade_report):
                self.seen = trade_report
                return None

        order = Mine(ticker="X", timestamp=T0, side=10, volume=1.0, order_id="A")
        report = make_report()
        assert capi.fill(order, report) is None and order.seen is report
        assert order.filled_volume == 0.0
        assert capi.add_trade(order, report) is order and order.filled_volume == 1.0

    def test_reset_entry(self, capi, make_instruction, make_report):
        order = make_instruction().fill(make_report())
        assert capi.reset(order) is order and order.filled_volume == 0.0 and order.trades == {}
