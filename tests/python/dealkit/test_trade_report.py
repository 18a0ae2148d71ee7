"""TradeReport: construction and its refusals, the properties read from the
header, equality by ids, the repr, id resets, the TransactionData
conversion, pickling refusal and objects without a header."""
import copy
import datetime
import pickle
import uuid

import pytest

from dealkit_helpers import T0
from velmora.base.quenlo import brivet
from velmora.base.quenlo.dealkit import TradeReport, TransactionSide

REQUIRED = dict(ticker="X", timestamp=T0, price=10.0, volume=2.0, side=10)


class TestConstruction:
    @pytest.mark.parametrize("extra, notional", [
        ({}, 100.0),                      # NaN default: price * volume * multiplier
        ({"notional": 7.0}, 7.0),         # given: kept
        ({"volume": 0.0}, 0.0),           # zero volume is valid
        ({"notional": float("nan")}, 100.0),
    ])
    def test_notional(self, extra, notional):
        report = TradeReport(**{**REQUIRED, "multiplier": 5.0, **extra})
        assert report.notional == notional

    def test_defaults_and_extra_keywords(self):
        report = TradeReport(**REQUIRED, note="hello")
        assert (report.multiplier, report.fee, report.order_id) == (1.0, 0.0, None)
        assert isinstance(report.trade_id, uuid.UUID)
        assert report.note == "hello" and report.__dict__ == {"note": "hello"}
        assert (report.owner, report.dtype, report.data_addr != 0) == (1, 50, True)

    def test_two_reports_get_different_trade_ids(self):
        assert TradeReport(**REQUIRED).trade_id != TradeReport(**REQUIRED).trade_id

    @pytest.mark.parametrize("call, error, text", [
        (lambda: TradeReport(**{**REQUIRED, "volume": -1.0}), ValueError, "Volume must be non-negative."),
        (lambda: TradeReport("X", **{k: v for k, v in REQUIRED.items() if k != "ticker"}), TypeError,
         "takes exactly 0 positional arguments (1 given)"),
        (lambda: TradeReport(ticker="X", timestamp=T0, price=1.0, side=10), TypeError,
         "needs keyword-only argument volume"),
        (lambda: TradeReport(**{**REQUIRED, "ticker": None}), TypeError,
         "Argument 'ticker' has incorrect type (expected str, got NoneType)"),
        (lambda: TradeReport(**{**REQUIRED, "ticker": type("S", (str,), {})("X")}), TypeError,
         "Argument 'ticker' has incorrect type (expected str, got S)"),
        (lambda: TradeReport(**{**REQUIRED, "side": 2 ** 31}), OverflowError, "value too large to convert to"),
        (lambda: TradeReport(**{**REQUIRED, "side": 10.0}), TypeError, ""),
        (lambda: TradeReport(**{**REQUIRED, "price": "ten"}), TypeError, ""),
        (lambda: TradeReport(**REQUIRED, order_id=object()), TypeError, "an id must be"),
    ])
    def test_refusals(self, call, error, text):
        with pytest.raises(error) as caught:
            call()
        assert text in str(caught.value)

    def test_missing_keywords_are_named_in_table_order(self):
        with pytest.raises(TypeError, match=r"needs keyword-only argument ticker$"):
            TradeReport()
        with pytest.raises(TypeError, match=r"needs keyword-only argument price$"):
            TradeReport(ticker="X", timestamp=T0, side=1)

    def test_negative_volume_is_refused_before_uuid4_runs(self, monkeypatch):
        from velmora.base.quenlo import dealkit
        calls = []
        monkeypatch.setattr(dealkit.uuid, "uuid4", lambda: calls.append(1) or uuid.UUID(int=1))
        with pytest.raises(ValueError):
            TradeReport(**{**REQUIRED, "volume": -0.5})
        assert calls == []
        assert TradeReport(**REQUIRED).trade_id == uuid.UUID(int=1) and calls == [1]

    def test_a_failed_id_leaves_a_new_object_without_header(self):
        report = TradeReport.__new__(TradeReport)
        with pytest.raises(ValueError):
            report.__init__(**REQUIRED, trade_id="x" * 200)
        assert report.data_addr == 0
        assert repr(report) == "<TradeReport>(Uninitialized)"

    def test_second_init_rewrites_the_owned_header_in_place(self, capi):
        report = TradeReport(**REQUIRED, order_id="A")
        address = report.data_addr
        view = capi.from_header(address, 0)  # a C reader that borrowed the header
        report.__init__(ticker="Y", timestamp=T0 + 1, price=3.0, volume=4.0, side=16, order_id="B")
        assert report.data_addr == address and report.owner == 1
        assert (view.ticker, view.price, view.volume, view.side_int, view.order_id) == ("Y", 3.0, 4.0, 16, "B")


class TestProperties:
    @pytest.mark.parametrize("side, sign, volume_flow, notional_flow", [
        (10, 1, 3.0, 30.0), (16, -1, -3.0, -30.0), (11, 0, 0.0, 0.0), (19, 0, 0.0, 0.0),
    ])
    def test_side_sign_and_flows(self, side, sign, volume_flow, notional_flow):
        report = TradeReport(ticker="X", timestamp=T0, price=10.0, volume=3.0, side=side)
        assert report.side is TransactionSide(side) and report.side_int == side
        assert (report.side_sign, report.volume_flow, report.notional_flow) == (sign, volume_flow, notional_flow)

    def test_side_that_is_no_member_raises_the_enumerations_error(self):
        report = TradeReport(**{**REQUIRED, "side": 3})
        assert report.side_int == 3 and report.side_sign == 0
        with pytest.raises(ValueError):
            report.side

    def test_trade_time_is_the_timestamp_at_the_active_profile(self):
        report = TradeReport(**REQUIRED)
        assert report.trade_time == datetime.datetime(2024, 1, 2, 1, 30, tzinfo=report.trade_time.tzinfo)
        assert report.trade_time.replace(tzinfo=None) == report.market_time.replace(tzinfo=None)


class TestEquality:
    def test_equal_only_when_order_and_trade_ids_are(self, make_report):
        a = make_report(trade_id=1)
        assert a == a and a == make_report(trade_id=1, price=99.0)
        assert a != make_report(trade_id=2) and not (a == make_report(trade_id=2))
        assert a != make_report(order_id="B", trade_id=1)
        assert TradeReport(**REQUIRED) != TradeReport(**REQUIRED)  # fresh trade ids

    def test_trade_ids_are_read_only_for_equal_order_ids(self, make_report):
        class Counting(TradeReport):
            reads = 0

            @property
            def trade_id(self):
                Counting.reads += 1
                return TradeReport.trade_id.__get__(self)

        a = Counting(**REQUIRED, order_id="A")
        assert a != Counting(**REQUIRED, order_id="B") and Counting.reads == 0
        assert a != Counting(**REQUIRED, order_id="A") and Counting.reads == 2

    def test_comparison_refusals(self, make_report):
        report = make_report()
        with pytest.raises(TypeError, match=r"Argument 'other' has incorrect type \(expected TradeReport, got int\)"):
            report == 5
        with pytest.raises(AttributeError, match="order_id"):
            report == None  # noqa: E711 - None passes the type check, then has no order_id
        with pytest.raises(TypeError):
            report < report
        with pytest.raises(TypeError, match="unhashable"):
            {report}


class TestText:
    def test_repr(self):
        report = TradeReport(ticker="X", timestamp=T0, price=10.5, volume=100.0, side=10, trade_id="t1")
        assert repr(report) == "<TradeReport id=t1>([2024-01-02 01:30:00] X buy 100.0 at 10.5)"

    def test_repr_names_a_subclass_and_an_unknown_side(self):
        class Mine(TradeReport):
            pass
        report = Mine(ticker="X", timestamp=T0, price=1.0, volume=2.0, side=3, trade_id=7)
        assert repr(report) == "<Mine id=7>([2024-01-02 01:30:00] X unknown 2.0 at 1.0)"
        assert repr(Mine.__new__(Mine)) == "<Mine>(Uninitialized)"


class TestIds:
    def test_reset_trade_id(self, make_report):
        report = make_report(trade_id="t1")
        for args in [(), (None,)]:
            before = report.trade_id
            assert report.reset_trade_id(*args) is report
            assert isinstance(report.trade_id, uuid.UUID) and report.trade_id != before
        assert report.reset_trade_id(trade_id=42).trade_id == 42

    def test_reset_order_id(self, make_report):
        report = make_report()
        assert report.reset_order_id(None) is report and report.order_id is None
        assert isinstance(report.reset_order_id().order_id, uuid.UUID)
        assert report.reset_order_id(order_id=2 ** 100).order_id == 2 ** 100

    def test_table_entry_runs_a_subclass_override(self, capi):
        class Mine(TradeReport):
            def reset_trade_id(self, trade_id="default"):
                self.seen = trade_id
                return None
        report = Mine(**REQUIRED, trade_id=1)
        assert capi.report_reset_trade_id(report, None) is None and report.seen == "default"
        assert report.trade_id == 1

# A trade id held as a UUID record, read back while uuid.UUID is some other
# class: (the class put in its place, what the child does with the id of a
# filled report, what it prints). A class that object.__new__ cannot make
# whole (a built-in base, a __new__ of its own) makes the id itself, as
# UUID(int=...), or refuses with its own TypeError.
TRADE_ID = 0x0123456789ABCDEF_FEDCBA9876543210
REPLACED_UUIDS = {
    # No cycle can pass through one (an int and the SafeUUID member in its
    # slots, no __dict__): the collector is spared tracking it.
    "uuid.UUID itself": (
        "UUID = uuid.UUID",
        "gc.collect()\n"
        "print(type(trade_id) is original, trade_id == original(int=N), hash(trade_id) == hash(original(int=N)),\n"
        "      pickle.loads(pickle.dumps(trade_id)) == trade_id, trade_id.is_safe is uuid.SafeUUID.unknown,\n"
        "      gc.is_tracked(trade_id))",
        "True True True True True False"),
    # A subclass has a __dict__, where a cycle could pass: tracked.
    "a subclass with a __dict__": (
        "class UUID(uuid.UUID):\n"
        "    pass",
        "trade_id.__dict__['me'] = trade_id\n"
        "alive = weakref.ref(trade_id)\n"
        "print(gc.is_tracked(trade_id), trade_id == original(int=N), end=' ')\n"
        "del trade_id, held, order, report\n"
        "gc.collect()\n"
        "print(alive() is None)",
        "True True True"),
    "a subclass with its own __new__": (
        "class UUID(uuid.UUID):\n"
        "    def __new__(cls, **keywords):\n"
        "        made = super().__new__(cls)\n"
        "        object.__setattr__(made, 'keywords', keywords)\n"
        "        return made",
        "print(trade_id.keywords == {'int': N}, trade_id == original(int=N), trade_id.is_safe.name)",
        "True True unknown"),
    "a dict subclass": (
        "class UUID(dict):\n"
        "    __hash__ = object.__hash__",
        "trade_id['more'] = 1\n"
        "print(type(trade_id).__name__, trade_id == {'int': N, 'more': 1})",
        "UUID True"),
    "a set subclass": (
        "class UUID(set):\n"
        "    __hash__ = object.__hash__",
        "trade_id.add(1)\n"
        "print(trade_id)",
        "TypeError: set() takes no keyword arguments"),
    "a bytes subclass": (
        "class UUID(bytes):\n"
        "    pass",
        "print(len(trade_id))",
        "TypeError: 'int' is an invalid keyword argument for bytes()"),
}

REPLACED_UUID_SCRIPT = """
import gc, pickle, uuid, weakref
original = uuid.UUID
{define}
uuid.UUID = UUID
from velmora.base.quenlo import dealkit
from velmora.base.quenlo.quenlo import MarketData
N = {number}
report = MarketData.from_bytes({image!r})
order = dealkit.TradeInstruction(ticker="X", timestamp=1.0, side=10, volume=10.0, order_id="A")
try:
    order.fill(report)
except TypeError as error:
    print("TypeError:", error)
else:
    (trade_id, held), = order.trades.items()
    assert held is report and trade_id == report.trade_id
{use}
"""


@pytest.mark.parametrize("define, use, printed", REPLACED_UUIDS.values(), ids=REPLACED_UUIDS.keys())
def test_a_trade_id_read_under_a_replaced_uuid_class_is_whole_or_refused(fresh_python, define, use, printed):
    image = TradeReport(**REQUIRED, order_id="A", trade_id=uuid.UUID(int=TRADE_ID)).to_bytes()
    indented = "\n".join("    " + line for line in use.splitlines())
    done = fresh_python(REPLACED_UUID_SCRIPT.format(define=define, number=TRADE_ID, image=image, use=indented))
    assert (done.stdout, done.stderr) == (printed + "\n", "")


class TestConversions:
    def test_to_trade(self):
        report = TradeReport(ticker="X", timestamp=T0, price=10.0, volume=3.0, side=16, multiplier=2.0,
                             fee=1.0, order_id="A")
        trade = report.to_trade()
        assert type(trade) is brivet.TransactionData
        assert (trade.ticker, trade.timestamp, trade.price, trade.volume, trade.notional, trade.multiplier) == (
            "X", T0, 10.0, 3.0, 60.0, 2.0)
        assert trade.side == 16 and trade.transaction_id == report.trade_id

    def test_to_trade_override_must_return_a_transaction(self, capi):
        class Mine(TradeReport):
            def to_trade(self):
                return "not a trade"
        with pytest.raises(TypeError, match="Cannot convert str to TransactionData"):
            capi.report_to_trade(Mine(**REQUIRED))

    def test_pickling_is_refused_copy_is_not(self):
        report = TradeReport(**REQUIRED, trade_id=5, note=1)
        with pytest.raises(TypeError, match="self.header cannot be converted to a Python object for pickling"):
            pickle.dumps(report)
        with pytest.raises(TypeError, match="self.header cannot be converted"):
            report.__setstate__({})
        duplicate = copy.copy(report)
        assert type(duplicate) is TradeReport and duplicate == report
        assert duplicate.data_addr != report.data_addr and duplicate.owner == 1


@pytest.mark.parametrize("name", ["price", "volume", "side", "side_int", "side_sign", "multiplier", "notional",
                                  "fee", "trade_id", "order_id", "volume_flow", "notional_flow", "trade_time"])
def test_an_object_without_header_refuses_to_read(name):
    with pytest.raises(ValueError, match="TradeReport object has no header"):
        getattr(TradeReport.__new__(TradeReport), name)
