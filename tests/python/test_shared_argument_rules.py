"""Rules every module applies the same way: which objects a record
constructor takes as its ticker, and how a class is named in a text (its
__name__, as type(obj).__name__ gives it, for a subclass too)."""
import pytest

from velmora.base.quenlo.brivet import BarData, TransactionData
from velmora.base.quenlo.dealkit import TradeInstruction, TradeReport
from velmora.base.quenlo.quotebook import OrderBook, TickData, TickDataLite
from velmora.base.quenlo.tavish import InternalData
from velmora.engine.topicbus import TopicSet
from velmora.exchange_profile.venuecal import CallAuction


class Text(str):
    pass


# The market-data records take any str; the trade records exactly a str.
RECORDS = {
    "TickDataLite": (lambda t: TickDataLite(ticker=t, timestamp=1.0, last_price=1.0, bid_price=1.0,
                                            bid_volume=1.0, ask_price=1.0, ask_volume=1.0), True),
    "TickData": (lambda t: TickData(ticker=t, timestamp=1.0, last_price=1.0), True),
    "TransactionData": (lambda t: TransactionData(ticker=t, timestamp=1.0, price=1.0, volume=1.0, side=1), True),
    "BarData": (lambda t: BarData(ticker=t, timestamp=1.0, high_price=1.0, low_price=1.0, close_price=1.0), True),
    "InternalData": (lambda t: InternalData(ticker=t, timestamp=1.0), True),
    "TradeReport": (lambda t: TradeReport(ticker=t, timestamp=1.0, price=1.0, volume=1.0, side=1), False),
    "TradeInstruction": (lambda t: TradeInstruction(ticker=t, timestamp=1.0, side=1, volume=1.0), False),
}


@pytest.mark.parametrize("make, takes_subclass", RECORDS.values(), ids=RECORDS.keys())
def test_ticker_is_a_str_exactly_for_the_trade_records_only(make, takes_subclass):
    assert make("X").ticker == "X"
    if takes_subclass:
        assert make(Text("X")).ticker == "X"
    else:
        with pytest.raises(TypeError, match=r"^Argument 'ticker' has incorrect type \(expected str, got Text\)$"):
            make(Text("X"))
    with pytest.raises(TypeError, match=r"^Argument 'ticker' has incorrect type \(expected str, got NoneType\)$"):
        make(None)


def bare(base):
    """An object of a subclass whose __name__ holds a dot, made without __init__."""
    cls = type("odd.Name", (base,), {})
    return cls.__new__(cls)


def read(attribute):
    def reader(obj):
        with pytest.raises(ValueError) as caught:
            getattr(obj, attribute)
        return str(caught.value)
    return reader


@pytest.mark.parametrize("base, text_of, text", [
    (TradeReport, repr, "<odd.Name>(Uninitialized)"),
    (TradeReport, read("price"), "odd.Name object has no header"),
    (TickDataLite, read("bid_price"), "odd.Name object has no header"),
    (TickDataLite, repr, "<odd.Name>(Uninitialized)"),
    (OrderBook, repr, "<odd.Name>(Uninitialized)"),
    (CallAuction, repr, "<odd.Name>(no record)"),
], ids=["trade repr", "trade header", "tick header", "tick repr", "book repr", "auction repr"])
def test_a_class_is_named_by_its_own_name(base, text_of, text):
    assert text_of(bare(base)) == text


def test_a_renamed_class_is_named_by_its_new_name():
    cls = type("Before", (TopicSet,), {})
    cls.__name__ = "After"
    assert repr(cls()).startswith("<After>(")
