"""The ticker text every record constructor hands to its header: the header
keeps a NUL-terminated C string, so a str with a NUL inside is refused (as
the interpreter refuses it wherever it needs such a string) instead of being
kept cut short at the NUL, and text beyond ASCII is kept whole."""
import pytest

from velmora.base.quenlo import brivet, dealkit, quenlo, quotebook, tavish

# Each record class with the fields it needs besides its ticker.
RECORDS = {
    "MarketData": (quenlo.MarketData, {}),
    "TransactionData": (brivet.TransactionData, dict(price=1.0, volume=1.0, side=1)),
    "TradeData": (brivet.TradeData, dict(price=1.0, volume=1.0, side=1)),
    "OrderData": (brivet.OrderData, dict(price=1.0, volume=1.0, side=4)),
    "BarData": (brivet.BarData, dict(high_price=1.0, low_price=1.0, close_price=1.0)),
    "InternalData": (tavish.InternalData, {}),
    "TickData": (quotebook.TickData, dict(last_price=1.0)),
    "TickDataLite": (quotebook.TickDataLite, dict(last_price=1.0, bid_price=1.0, bid_volume=1.0, ask_price=1.0,
                                                  ask_volume=1.0)),
    "TradeReport": (dealkit.TradeReport, dict(price=1.0, volume=1.0, side=1)),
    "TradeInstruction": (dealkit.TradeInstruction, dict(side=1, volume=1.0)),
}


@pytest.mark.parametrize("cls, fields", RECORDS.values(), ids=RECORDS.keys())
@pytest.mark.parametrize("ticker", ["X\0Y", "X\0", "\0"], ids=["inside", "at the end", "alone"])
def test_a_ticker_with_a_nul_is_refused_and_no_header_is_made(cls, fields, ticker):
    with pytest.raises(ValueError, match=r"^embedded null character$"):
        cls(ticker=ticker, timestamp=1.0, **fields)
    fresh = cls.__new__(cls)
    with pytest.raises(ValueError, match=r"^embedded null character$"):
        fresh.__init__(ticker=ticker, timestamp=1.0, **fields)
    assert fresh.data_addr == 0


@pytest.mark.parametrize("cls, fields", RECORDS.values(), ids=RECORDS.keys())
def test_a_ticker_beyond_ascii_is_kept_whole(cls, fields):
    # Two- to four-byte UTF-8 sequences: the check counts bytes, not characters.
    ticker = "é股\U0001f4c8.X"
    assert cls(ticker=ticker, timestamp=1.0, **fields).ticker == ticker
