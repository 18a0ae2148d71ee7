"""The outside record modules: enums, record constructors and fields, and the
layout of the fields the system reads in place."""
import math
import struct
import uuid

import pytest

from quenlo_helpers import header_bytes
from velmora.base.quenlo import brivet, quenlo, tavish

TS = 1_700_000_000.5


class TestEnums:
    def test_direction_offset_and_side_codes(self):
        D, O, S = brivet.TransactionDirection, brivet.TransactionOffset, brivet.TransactionSide
        assert (D.DIRECTION_SHORT, D.DIRECTION_UNKNOWN, D.DIRECTION_LONG) == (0, 1, 2)
        assert O.OFFSET_ORDER == 4
        assert S(D.DIRECTION_LONG | O.OFFSET_ORDER) is S.BID
        assert S(D.DIRECTION_SHORT | O.OFFSET_ORDER) is S.ASK
        assert S(D.DIRECTION_LONG | O.OFFSET_OPEN) is S.BUY
        assert S(D.DIRECTION_SHORT | O.OFFSET_CLOSE) is S.SELL

    @pytest.mark.parametrize("code, name, side_name, sign", [
        (0, "CANCEL_ASK", "cancel ask", -1), (1, "CANCEL", "cancel", 0), (2, "CANCEL_BID", "cancel bid", 1),
        (4, "ASK", "ask", -1), (6, "BID", "bid", 1), (8, "SHORT", "short", -1), (10, "BUY", "buy", 1),
        (11, "OPEN", "open", 0), (16, "SELL", "sell", -1), (18, "COVER", "cover", 1), (19, "CLOSE", "close", 0),
    ])
    def test_side_members_follow_the_side_table(self, code, name, side_name, sign):
        member = brivet.TransactionSide(code)
        assert (member.name, member.side_name, member.sign) == (name, side_name, sign)
        assert member == code and hash(member) == hash(code)

    def test_sides_are_exactly_the_table(self):
        assert [int(m) for m in brivet.TransactionSide] == [0, 1, 2, 4, 6, 8, 10, 11, 16, 18, 19]

    @pytest.mark.parametrize("cls, code", [(brivet.TransactionSide, 3), (brivet.TransactionSide, -1),
                                           (brivet.OrderType, 2), (brivet.TransactionDirection, 3)])
    def test_unknown_codes_raise_the_enum_error(self, cls, code):
        with pytest.raises(ValueError):
            cls(code)

    def test_order_types(self):
        assert {m.name: int(m) for m in brivet.OrderType} == {
            "ORDER_GENERIC": 0, "ORDER_CANCEL": 1, "ORDER_LIMIT": 10, "ORDER_LIMIT_MAKER": 11,
            "ORDER_MARKET": 20, "ORDER_FOK": 21, "ORDER_FAK": 22, "ORDER_IOC": 23}


# Each record kind: its class, constructor keywords, the values read back,
# and the fields the system reads in place (offset, struct format, value).
KINDS = [
    pytest.param(
        brivet.TransactionData, 20,
        dict(price=10.5, volume=2.0, side=16, multiplier=5.0, transaction_id="T-1"),
        dict(price=10.5, volume=2.0, side=brivet.TransactionSide.SELL, side_int=16, multiplier=5.0,
             notional=105.0, transaction_id="T-1"),
        [(72, "<d", 10.5), (80, "<d", 2.0), (88, "<i", 16)], id="transaction"),
    pytest.param(
        brivet.TradeData, 20,
        dict(price=3.0, volume=4.0, side=10, notional=7.0),
        dict(price=3.0, volume=4.0, side=brivet.TransactionSide.BUY, multiplier=1.0, notional=7.0,
             transaction_id=None),
        [(72, "<d", 3.0), (80, "<d", 4.0), (88, "<i", 10)], id="trade"),
    pytest.param(
        brivet.OrderData, 30,
        dict(price=9.5, volume=100.0, side=6, order_type=10, order_id=12345),
        dict(price=9.5, volume=100.0, side=brivet.TransactionSide.BID, order_type=brivet.OrderType.ORDER_LIMIT,
             order_id=12345),
        [(72, "<d", 9.5), (80, "<d", 100.0), (88, "<i", 6)], id="order"),
    pytest.param(
        brivet.BarData, 40,
        dict(open_price=1.0, high_price=3.0, low_price=0.5, close_price=2.0, volume=10.0, notional=20.0,
             bar_span=60.0, trade_count=4),
        dict(open_price=1.0, high_price=3.0, low_price=0.5, close_price=2.0, volume=10.0, notional=20.0,
             bar_span=60.0, trade_count=4),
        [(80, "<d", 3.0), (88, "<d", 0.5), (104, "<d", 2.0), (112, "<d", 10.0), (120, "<d", 20.0)], id="bar"),
    pytest.param(
        tavish.InternalData, 1, dict(code=2**64 - 1), dict(code=2**64 - 1), [(72, "<Q", 2**64 - 1)],
        id="internal"),
]


class TestRecordFields:
    @pytest.mark.parametrize("cls, dtype, kwargs, expected, layout", KINDS)
    def test_fields_round_trip_and_sit_where_readers_look(self, capi, cls, dtype, kwargs, expected, layout):
        record = cls(ticker="XY", timestamp=TS, extra_flag=True, **kwargs)
        assert isinstance(record, quenlo.MarketData)
        assert (record.ticker, record.timestamp, record.dtype, record.owner) == ("XY", TS, dtype, 1)
        assert {name: getattr(record, name) for name in expected} == expected
        assert record.extra_flag is True
        raw = header_bytes(record)
        for offset, fmt, value in layout:
            assert struct.unpack_from(fmt, raw, offset)[0] == value
        assert capi.dtype_name(record) == cls.__name__.replace("TradeData", "TransactionData")

    def test_transaction_notional_is_computed_when_not_given(self):
        record = brivet.TransactionData(ticker="X", timestamp=TS, price=10.0, volume=2.0, side=10, multiplier=5.0)
        assert record.notional == 100.0
        given = brivet.TransactionData(ticker="X", timestamp=TS, price=10.0, volume=2.0, side=10, notional=7.0)
        assert given.notional == 7.0

    def test_defaults(self):
        bar = brivet.BarData(ticker="B", timestamp=TS, high_price=2.0, low_price=1.0, close_price=1.5)
        assert math.isnan(bar.open_price) and math.isnan(bar.bar_span)
        assert (bar.volume, bar.notional, bar.trade_count) == (0.0, 0.0, 0)
        order = brivet.OrderData(ticker="O", timestamp=TS, price=1.0, volume=1.0, side=4)
        assert (order.order_type, order.order_id) == (brivet.OrderType.ORDER_GENERIC, None)
        assert tavish.InternalData(ticker="I", timestamp=TS).code == 0

    def test_report_to_trade_keywords_are_accepted(self):
        trade_id = uuid.uuid4()
        record = brivet.TransactionData(ticker="X", timestamp=TS, price=10.0, volume=3.0, notional=30.0, side=16,
                                        transaction_id=trade_id, multiplier=1.0)
        assert record.side == 16 and record.transaction_id == trade_id

    @pytest.mark.parametrize("cls, kwargs, error, text", [
        (brivet.TransactionData, dict(ticker="X", timestamp=TS, price=1.0, volume=1.0), TypeError, "side"),
        (brivet.TransactionData, dict(ticker="X", timestamp=TS, price=1.0, volume=1.0, side=2**31),
         OverflowError, "int32_t"),
        (brivet.TransactionData, dict(ticker="X", timestamp=TS, price="1", volume=1.0, side=1), TypeError, None),
        (brivet.TransactionData, dict(ticker=1, timestamp=TS, price=1.0, volume=1.0, side=1), TypeError, "ticker"),
        (brivet.OrderData, dict(ticker="X", timestamp=TS, price=1.0, volume=1.0, side=1, order_type=1.5),
         TypeError, None),
        (brivet.BarData, dict(ticker="X", timestamp=TS, high_price=1.0, low_price=1.0), TypeError, "close_price"),
        (brivet.BarData, dict(ticker="X", timestamp=TS, high_price=1.0, low_price=1.0, close_price=1.0,
                              trade_count=-1), OverflowError, "negative"),
        (tavish.InternalData, dict(ticker="X", timestamp=TS, code=-1), OverflowError, "negative"),
    ])
    def test_bad_arguments_raise_before_a_header_is_made(self, cls, kwargs, error, text):
        record = cls.__new__(cls)
        with pytest.raises(error, match=text):
            record.__init__(**kwargs)
        assert record.data_addr == 0

    def test_positional_arguments_are_refused(self):
        with pytest.raises(TypeError, match="positional"):
            tavish.InternalData("X", TS)

    def test_unknown_side_code_is_stored_and_its_enum_error_propagates(self):
        record = brivet.TransactionData(ticker="X", timestamp=TS, price=1.0, volume=1.0, side=3)
        assert record.side_int == 3
        with pytest.raises(ValueError):
            record.side

    def test_getters_refuse_a_header_of_another_kind(self, capi):
        internal = tavish.InternalData(ticker="I", timestamp=TS)
        record = brivet.TransactionData.__new__(brivet.TransactionData)
        capi.attach_header(record, internal.data_addr, 0)
        with pytest.raises(ValueError, match="data type 1, not 20"):
            record.price


class TestCompactIds:
    """Record ids kept inside a body's outside bytes: equal in, equal out."""

    @pytest.mark.parametrize("value", [None, 0, -5, 2**64 - 1, 2**100, -2**100, "", "T" * 64, b"\x00raw",
                                       bytes(63), uuid.UUID(int=1), uuid.uuid4()])
    def test_transaction_ids_round_trip(self, value):
        record = brivet.TransactionData(ticker="X", timestamp=TS, price=1.0, volume=1.0, side=10,
                                        transaction_id=value)
        assert record.transaction_id == value
        assert type(record.transaction_id) is type(value)

    @pytest.mark.parametrize("cls, field, value", [
        (brivet.TransactionData, "transaction_id", "T" * 65),
        (brivet.TransactionData, "transaction_id", b"\xff" * 64),
        (brivet.OrderData, "order_id", "O" * 17),
        (brivet.OrderData, "order_id", b"\xff" * 16),
    ])
    def test_ids_longer_than_the_record_keeps_are_refused(self, cls, field, value):
        kwargs = dict(ticker="X", timestamp=TS, price=1.0, volume=1.0, side=10)
        with pytest.raises(ValueError, match=field):
            cls(**kwargs, **{field: value})

    def test_order_ids_round_trip(self):
        for value in (uuid.uuid4(), "O" * 16, b"\xff" * 15, 2**127 - 1, -2**127):
            assert brivet.OrderData(ticker="X", timestamp=TS, price=1.0, volume=1.0, side=6,
                                    order_id=value).order_id == value
