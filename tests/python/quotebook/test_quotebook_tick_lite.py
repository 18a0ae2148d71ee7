"""TickDataLite: keyword construction over a code-31 header, its getters,
repr and refusals; objects without a header raise instead of reading."""
import math
import pickle

import pytest

from velmora.base.quenlo.quenlo import MarketData
from velmora.base.quenlo.quotebook import TickDataLite

REQUIRED = dict(ticker="600000.SH", timestamp=1_700_000_000.0, last_price=10.05, bid_price=10.0, bid_volume=5.0,
                ask_price=10.2, ask_volume=3.0)


def lite(**changes):
    return TickDataLite(**{**REQUIRED, **changes})


class TestConstruction:
    def test_fields_and_defaults(self):
        tick = lite(total_traded_volume=1e6, total_traded_notional=1e7, total_trade_count=42)
        assert isinstance(tick, MarketData)
        assert (tick.ticker, tick.timestamp, tick.dtype, tick.owner) == ("600000.SH", 1_700_000_000.0, 31, 1)
        assert tick.data_addr != 0
        assert (tick.last_price, tick.bid_price, tick.bid_volume, tick.ask_price, tick.ask_volume) == (
            10.05, 10.0, 5.0, 10.2, 3.0)
        assert (tick.total_traded_volume, tick.total_traded_notional, tick.total_trade_count) == (1e6, 1e7, 42)
        plain = lite()
        assert math.isnan(plain.open_price) and math.isnan(plain.prev_close)
        assert plain.total_trade_count == 0 and type(plain.total_trade_count) is int
        assert plain.total_traded_volume == 0.0

    def test_extra_keywords_become_attributes(self):
        tick = lite(venue="SSE", sequence=7)
        assert (tick.venue, tick.sequence) == ("SSE", 7)
        assert tick.__dict__ == {"venue": "SSE", "sequence": 7}

    def test_missing_required_keyword_is_named(self):
        with pytest.raises(TypeError, match="needs keyword-only argument bid_price$"):
            TickDataLite(ticker="X", timestamp=1.0, last_price=1.0)

    @pytest.mark.parametrize("changes, error, text", [
        ({"ticker": 600000}, TypeError, r"^Argument 'ticker' has incorrect type \(expected str, got int\)$"),
        ({"ticker": None}, TypeError, "expected str, got NoneType"),
        ({"ticker": b"X"}, TypeError, "expected str, got bytes"),
        ({"bid_price": "10"}, TypeError, None),
        ({"timestamp": None}, TypeError, None),
        ({"total_trade_count": -1}, OverflowError, "^can't convert negative value to uint64_t$"),
        ({"total_trade_count": 2 ** 64}, OverflowError, "^value too large to convert to uint64_t$"),
        ({"total_trade_count": 1.0}, TypeError, None),
    ])
    def test_bad_arguments(self, changes, error, text):
        with pytest.raises(error, match=text):
            lite(**changes)

    def test_keywords_only(self):
        with pytest.raises(TypeError, match="positional"):
            TickDataLite("X", **{k: v for k, v in REQUIRED.items() if k != "ticker"})

    def test_a_second_init_releases_the_owned_header(self):
        tick = lite()
        first = tick.data_addr
        tick.__init__(**{**REQUIRED, "last_price": 11.0})
        assert tick.data_addr != first and tick.last_price == 11.0
        # The heap free list hands the released header out again.
        assert lite().data_addr == first

    def test_a_failed_second_init_changes_nothing(self):
        tick = lite()
        address = tick.data_addr
        with pytest.raises(TypeError):
            tick.__init__(**{**REQUIRED, "ask_price": "x"})
        assert (tick.data_addr, tick.ask_price) == (address, 10.2)


class TestReading:
    def test_mid_price_and_spread(self):
        tick = lite(bid_price=10.0, ask_price=10.2)
        assert tick.mid_price == pytest.approx(10.1)
        assert tick.spread == pytest.approx(0.2)
        one_sided = lite(ask_price=math.nan)
        assert math.isnan(one_sided.mid_price) and math.isnan(one_sided.spread)

    def test_repr_shows_market_time_ticker_and_best_quotes(self):
        tick = lite()
        stamp = tick.market_time.strftime("%Y-%m-%d %H:%M:%S")
        assert repr(tick) == f"<TickDataLite>([{stamp}] 600000.SH, bid=10.0, ask=10.2)"

    def test_repr_reads_a_subclass_properties(self):
        class Quoted(TickDataLite):
            @property
            def bid_price(self):
                return "best"

        tick = Quoted(**REQUIRED)
        assert repr(tick).startswith("<Quoted>([") and repr(tick).endswith("600000.SH, bid=best, ask=10.2)")

    def test_object_without_header(self):
        bare = TickDataLite.__new__(TickDataLite)
        assert repr(bare) == "<TickDataLite>(Uninitialized)"
        for name in ("last_price", "bid_price", "total_trade_count", "mid_price", "spread"):
            with pytest.raises(ValueError, match="no header"):
                getattr(bare, name)

    def test_header_of_another_kind_is_not_read_as_a_tick(self):
        tick = lite()
        MarketData.__init__(tick, ticker="X", timestamp=1.0)  # a generic header, shorter than a tick's
        with pytest.raises(ValueError, match="data type 0"):
            tick.bid_price

    def test_pickling_is_refused(self):
        with pytest.raises(TypeError, match="^self.header cannot be converted to a Python object for pickling$"):
            pickle.dumps(lite())

    def test_signature_lines(self):
        assert TickDataLite.__doc__.startswith("TickDataLite(*, str ticker, double timestamp, double last_price")
        assert TickDataLite.last_price.__doc__ == "TickDataLite.last_price -> float"
