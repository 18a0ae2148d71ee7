"""TradeInstruction: construction, state moves and their stamps, reset, id
reset across held reports, derived values, equality, the repr, pickling
refusal and objects without a header."""
import math
import pickle
import time
import uuid

import pytest

from dealkit_helpers import T0
from velmora.base.quenlo.dealkit import OrderState, OrderType, TradeInstruction, TradeReport, TransactionSide

REQUIRED = dict(ticker="X", timestamp=T0, side=10, volume=100.0)


class TestConstruction:
    def test_defaults(self):
        order = TradeInstruction(**REQUIRED)
        assert order.order_state is OrderState.STATE_PENDING and order.order_state_int == 3
        assert order.order_type is OrderType(0) and order.order_type_int == 0
        assert math.isnan(order.limit_price) and order.multiplier == 1.0
        assert (order.filled_volume, order.filled_notional, order.fee, order.working_volume) == (0.0, 0.0, 0.0, 100.0)
        assert (order.placed_ts, order.canceled_ts, order.finished_ts) == (0.0, 0.0, 0.0)
        assert (order.placed_time, order.canceled_time, order.finished_time) == (None, None, None)
        assert order.trades == {} and isinstance(order.order_id, uuid.UUID)
        assert (order.is_working, order.is_placed, order.is_done) == (False, False, False)
        assert order.side is TransactionSide.BUY and (order.side_int, order.side_sign) == (10, 1)
        assert order.start_time.replace(tzinfo=None).isoformat() == "2024-01-02T01:30:00"
        assert (order.dtype, order.owner) == (51, 1)

    def test_keywords_and_extra_attributes(self):
        order = TradeInstruction(**REQUIRED, order_type=10, limit_price=9.5, multiplier=float("nan"),
                                 order_id=17, strategy="s1")
        assert (order.order_type, order.limit_price, order.order_id) == (OrderType.ORDER_LIMIT, 9.5, 17)
        assert math.isnan(order.multiplier) and order.strategy == "s1"

    @pytest.mark.parametrize("overrides, error, text", [
        ({"volume": 0}, ValueError, "Volume must be positive"),
        ({"volume": -1.0}, ValueError, "Volume must be positive"),
        ({"ticker": b"X"}, TypeError, "Argument 'ticker' has incorrect type (expected str, got bytes)"),
        ({"order_type": -2 ** 31 - 1}, OverflowError, "value too large to convert to"),
        ({"limit_price": "x"}, TypeError, "must be real number"),
    ])
    def test_refusals(self, overrides, error, text):
        with pytest.raises(error) as caught:
            TradeInstruction(**{**REQUIRED, **overrides})
        assert text in str(caught.value)
        if error is ValueError:
            assert str(caught.value) == text

    def test_positional_and_missing_keywords(self):
        with pytest.raises(TypeError, match=r"takes exactly 0 positional arguments \(2 given\)"):
            TradeInstruction("X", T0, side=10, volume=1.0)
        with pytest.raises(TypeError, match="needs keyword-only argument side$"):
            TradeInstruction(ticker="X", timestamp=T0, volume=1.0)

    # Keyword sets in and out of their declared order, with extra keywords
    # (one not ASCII), and mistakes.
    CALLS = [
        dict(REQUIRED, order_type=10, limit_price=9.5, multiplier=2.0, order_id="A"),
        dict(order_id="A", multiplier=2.0, limit_price=9.5, order_type=10, volume=100.0, side=16, timestamp=T0,
             ticker="X"),
        dict(limit_price=9.5, ticker="X", strategy="s1", side=10, **{"größe": 3}, volume=1.0, timestamp=T0),
        dict(ticker="X", timestamp=T0, side=10),
        dict(REQUIRED, volume=0.0),
        dict(REQUIRED, side="buy"),
    ]

    @staticmethod
    def outcome(make, keywords):
        try:
            order = make(**keywords)
        except (TypeError, ValueError) as error:
            return type(error), str(error)
        return (order.ticker, order.timestamp, order.side_int, order.volume, order.order_type_int,
                order.limit_price, order.multiplier,
                uuid.UUID if isinstance(order.order_id, uuid.UUID) else order.order_id,
                type(order).__name__ == "TradeInstruction",
                {key: value for key, value in vars(order).items()})

    @pytest.mark.parametrize("keywords", CALLS)
    def test_calling_the_class_binds_as_init_does(self, keywords):
        """The class called directly takes its own quick way to new and
        __init__; a bare object's __init__ and a subclass take the usual one."""
        def by_init(**given):
            order = TradeInstruction.__new__(TradeInstruction)
            order.__init__(**given)
            return order

        class Sub(TradeInstruction):
            pass

        direct = self.outcome(TradeInstruction, keywords)
        assert direct == self.outcome(by_init, keywords)
        sub = self.outcome(Sub, keywords)
        assert sub[:8] == direct[:8] and sub[9:] == direct[9:]

    def test_a_subclass_runs_its_own_new_and_init(self):
        calls = []

        class Sub(TradeInstruction):
            def __new__(cls, *args, **kwargs):
                calls.append("new")
                return super().__new__(cls)

            def __init__(self, note, **kwargs):
                calls.append(("init", note))
                super().__init__(**kwargs)

        order = Sub("n", **REQUIRED)
        assert calls == ["new", ("init", "n")] and type(order) is Sub and order.volume == 100.0

    def test_nan_volume_passes(self):
        assert math.isnan(TradeInstruction(**{**REQUIRED, "volume": float("nan")}).volume)

    def test_second_init_starts_afresh_on_the_same_header(self, make_report):
        order = TradeInstruction(**REQUIRED, order_id="A")
        trades = order.trades
        order.fill(make_report(volume=5.0))
        address = order.data_addr
        order.__init__(ticker="Y", timestamp=T0, side=16, volume=3.0, order_id="B")
        assert order.data_addr == address
        assert (order.ticker, order.volume, order.filled_volume, order.order_id) == ("Y", 3.0, 0.0, "B")
        assert order.trades == {} and order.trades is not trades and len(trades) == 1

    def test_a_second_init_lets_the_old_trades_go_only_once_the_new_dict_is_held(self, fresh_python):
        """Releasing the old dict runs its values' __del__, which may read the
        field: it must find the new dict there, never the one being torn
        down (read back half-released, that one is freed twice). Run in a
        child, since that fault ends the process."""
        done = fresh_python("""
            from velmora.base.quenlo.dealkit import TradeInstruction
            order = TradeInstruction(ticker="X", timestamp=1.0, side=10, volume=10.0, order_id="A")
            seen = []
            class Reader:
                def __del__(self):
                    trades = order.trades
                    seen.append((len(trades), trades is order.trades))
            order.trades["held"] = Reader()
            order.__init__(ticker="X", timestamp=2.0, side=10, volume=10.0, order_id="A")
            order.trades["after"] = 1
            print(seen, order.trades)
        """, check=False)
        assert (done.returncode, done.stdout, done.stderr) == (0, "[(0, True)] {'after': 1}\n", "")


class TestStates:
    def test_placed_stamp_is_now_by_default_and_overwritten(self):
        order = TradeInstruction(**REQUIRED)
        before = time.time()
        assert order.set_order_state(5) is order
        assert before <= order.placed_ts <= time.time()
        assert order.order_state is OrderState.Placed and order.placed_time is not None
        order.set_order_state(OrderState.STATE_PLACED, timestamp=T0 + 5)
        assert order.placed_ts == T0 + 5

    @pytest.mark.parametrize("state, stamp", [(4, None), (5, "placed_ts"), (6, None), (7, "finished_ts"),
                                              (8, None), (9, "canceled_ts"), (1, None), (42, None), (-7, None)])
    def test_each_state_writes_only_its_stamp(self, state, stamp):
        order = TradeInstruction(**REQUIRED)
        order.set_order_state(state, T0 + 1)
        assert order.order_state_int == state
        for name in ["placed_ts", "finished_ts", "canceled_ts"]:
            assert getattr(order, name) == (T0 + 1 if name == stamp else 0.0), name

    def test_the_clock_is_read_for_states_without_a_stamp(self, monkeypatch):
        from velmora.base.quenlo import dealkit
        calls = []
        monkeypatch.setattr(dealkit.time, "time", lambda: calls.append(1) or 123.0)
        order = TradeInstruction(**REQUIRED)
        order.set_order_state(4)
        order.cancel_order()
        assert calls == [1, 1] and order.order_state_int == 8 and order.canceled_ts == 0.0

    def test_clock_errors_write_nothing(self, monkeypatch):
        from velmora.base.quenlo import dealkit

        def broken():
            raise RuntimeError("no clock")
        monkeypatch.setattr(dealkit.time, "time", broken)
        order = TradeInstruction(**REQUIRED)
        with pytest.raises(RuntimeError, match="no clock"):
            order.set_order_state(5)
        assert (order.order_state_int, order.placed_ts) == (3, 0.0)

    def test_cancel_order_then_canceled(self):
        order = TradeInstruction(**REQUIRED)
        assert order.cancel_order(T0 + 1) is order
        assert (order.order_state, order.canceled_ts, order.is_working) == (OrderState.Canceling, 0.0, True)
        assert order.canceled(timestamp=T0 + 2) is order
        assert (order.order_state, order.canceled_ts, order.is_done) == (OrderState.Canceled, T0 + 2, True)
        assert order.canceled_time is not None

    def test_state_that_is_no_member(self):
        order = TradeInstruction(**REQUIRED).set_order_state(42, 1.0)
        assert order.order_state_int == 42
        assert (order.is_working, order.is_placed, order.is_done) == (False, False, False)
        with pytest.raises(ValueError):
            order.order_state
        with pytest.raises(ValueError):
            repr(order)

    def test_state_must_fit_32_bits(self):
        order = TradeInstruction(**REQUIRED)
        with pytest.raises(OverflowError):
            order.set_order_state(2 ** 31)
        assert order.order_state_int == 3

    def test_cancel_moves_go_through_a_subclass_set_order_state(self, capi):
        class Watched(TradeInstruction):
            def set_order_state(self, order_state, timestamp=float("nan")):
                self.moves = getattr(self, "moves", []) + [(int(order_state), timestamp)]
                return super().set_order_state(order_state, timestamp)

        order = Watched(**REQUIRED)
        order.cancel_order(1.0)
        order.canceled(2.0)
        capi.set_order_state(order, 5, 3.0)
        capi.canceled(order, 4.0)
        assert order.moves == [(8, 1.0), (9, 2.0), (5, 3.0), (9, 4.0)]
        assert (order.placed_ts, order.canceled_ts) == (3.0, 4.0)

    def test_override_result_must_be_an_instruction(self, capi):
        class Bad(TradeInstruction):
            def set_order_state(self, order_state, timestamp=float("nan")):
                return 5
        with pytest.raises(TypeError, match="Cannot convert int to TradeInstruction"):
            Bad(**REQUIRED).cancel_order()

    @pytest.mark.parametrize("entry", [
        lambda capi, order: capi.set_order_state(order, 5, 3.0),
        lambda capi, order: capi.cancel_order(order, 1.0),
        lambda capi, order: capi.canceled(order, 2.0),
        lambda capi, order: capi.reset(order),
    ], ids=["set_order_state", "cancel_order", "canceled", "reset"])
    def test_an_override_lookup_that_raises_stops_the_entry(self, capi, entry):
        def refuse(self):
            raise LookupError("looked up")

        class Unreadable(TradeInstruction):
            set_order_state = cancel_order = canceled = reset = property(refuse)

        order = Unreadable(**REQUIRED, order_id="A")
        with pytest.raises(LookupError, match="^looked up$"):
            entry(capi, order)
        # The C body did not run either.
        assert (order.order_state_int, order.placed_ts, order.canceled_ts, order.order_id) == (3, 0.0, 0.0, "A")


class TestResets:
    def test_reset_keeps_the_order_and_the_dict(self, make_report):
        order = TradeInstruction(**REQUIRED, order_id="A", limit_price=10.0, order_type=10)
        trades = order.trades
        order.set_order_state(5, 1.0)
        order.fill(make_report(volume=100.0, fee=1.0))
        assert order.reset() is order
        assert order.trades is trades and trades == {}
        assert (order.order_state_int, order.filled_volume, order.filled_notional, order.fee) == (3, 0.0, 0.0, 0.0)
        assert (order.placed_ts, order.finished_ts, order.canceled_ts) == (0.0, 0.0, 0.0)
        assert (order.order_id, order.limit_price, order.order_type_int, order.volume) == ("A", 10.0, 10, 100.0)

    def test_reset_order_id_rewrites_every_held_report(self, make_report):
        order = TradeInstruction(**REQUIRED, order_id="A")
        reports = [make_report(volume=1.0, trade_id=i) for i in range(3)]
        for report in reports:
            order.fill(report)
        assert order.reset_order_id("B") is order
        assert order.order_id == "B" and [r.order_id for r in reports] == ["B"] * 3
        order.reset_order_id()
        assert isinstance(order.order_id, uuid.UUID) and reports[0].order_id == order.order_id

    # A value in `trades` that cannot take the id, at each place among the
    # reports: nothing is rewritten, neither the reports before it nor the
    # order.
    @pytest.mark.parametrize("bad_at", [0, 1, 2], ids=["first", "middle", "last"])
    @pytest.mark.parametrize("bad, error, text", [
        (None, TypeError, "^Cannot convert NoneType to TradeReport$"),
        ("B", TypeError, "^Cannot convert str to TradeReport$"),
        (TradeReport.__new__(TradeReport), ValueError, "^TradeReport object has no header$"),
    ], ids=["None", "str", "report-without-header"])
    def test_reset_order_id_rewrites_nothing_when_a_value_cannot_take_it(self, make_report, bad_at, bad, error,
                                                                          text):
        order = TradeInstruction(**REQUIRED, order_id="A")
        reports = [make_report(trade_id=i) for i in range(2)]
        values = [*reports]
        values.insert(bad_at, bad)
        for i, value in enumerate(values):
            order.trades[f"t{i}"] = value
        with pytest.raises(error, match=text):
            order.reset_order_id("B")
        assert order.order_id == "A" and [r.order_id for r in reports] == ["A", "A"]
        assert list(order.trades.values()) == values


class TestDerived:
    @pytest.mark.parametrize("notional, volume, multiplier, expected", [
        (1000.0, 10.0, 10.0, 10.0), (0.0, 0.0, 1.0, math.nan), (50.0, 10.0, 0.0, math.nan),
    ])
    def test_average_price(self, notional, volume, multiplier, expected, make_report):
        order = TradeInstruction(**{**REQUIRED, "volume": 10.0}, order_id="A", multiplier=multiplier)
        if volume:
            order.add_trade(make_report(volume=volume, notional=notional, multiplier=multiplier))
        assert order.average_price == expected or (math.isnan(expected) and math.isnan(order.average_price))

    def test_equality_by_order_id_only(self):
        a = TradeInstruction(**REQUIRED, order_id="A")
        b = TradeInstruction(ticker="Y", timestamp=0.0, side=16, volume=1.0, order_id="A")
        assert a == b and not (a != b)
        assert a != TradeInstruction(**REQUIRED, order_id="B")
        with pytest.raises(TypeError, match=r"expected TradeInstruction, got int"):
            a == 1
        with pytest.raises(AttributeError):
            a == None  # noqa: E711
        with pytest.raises(TypeError, match="unhashable"):
            hash(a)

    def test_equality_returns_what_the_ids_compare_to(self):
        class Id(str):
            def __eq__(self, other):
                return "same"
            __hash__ = str.__hash__

        class Mine(TradeInstruction):
            @property
            def order_id(self):
                return Id("A")
        a, b = Mine(**REQUIRED), Mine(**REQUIRED)
        assert (a == b) == "same" and (a != b) is False

    def test_repr_forms(self, make_report):
        market = TradeInstruction(**REQUIRED, order_type=20, limit_price=10.0, order_id="m1")
        assert repr(market) == "<TradeInstruction id=m1>(X market buy 100.0; filled 0.00 @ nan now pending)"
        limit = TradeInstruction(ticker="X", timestamp=T0, side=16, volume=5.0, order_type=10, limit_price=10.5,
                                 order_id="A")
        limit.fill(make_report(side=16, volume=5.0, price=10.5))
        assert repr(limit) == "<TradeInstruction id=A>(X limit sell 5.0 limit 10.50; filled 5.00 @ 10.50 now filled)"
        assert repr(TradeInstruction.__new__(TradeInstruction)) == "<TradeInstruction>(Uninitialized)"

    def test_pickling_is_refused(self):
        with pytest.raises(TypeError, match="self.header cannot be converted to a Python object for pickling"):
            pickle.dumps(TradeInstruction(**REQUIRED))


class TestWithoutHeader:
    @pytest.mark.parametrize("action", [
        lambda o: o.volume, lambda o: o.is_working, lambda o: o.average_price, lambda o: o.placed_time,
        lambda o: o.reset(), lambda o: o.set_order_state(5, 1.0), lambda o: o.cancel_order(1.0),
        lambda o: o.to_json("dict"), lambda o: o.reset_order_id("A"),
        lambda o: o.fill(TradeReport(ticker="X", timestamp=1.0, price=1.0, volume=1.0, side=10)),
    ])
    def test_operations_raise_instead_of_reading(self, action):
        order = TradeInstruction.__new__(TradeInstruction)
        assert order.trades is None
        with pytest.raises((ValueError, AttributeError)):
            action(order)
