"""Start-up of quotebook and what it hands to the market-data base module:
the two decoders (reached through quenlo's from_bytes and its MarketData
table) and the C-level tables of the three classes."""
import ctypes
import struct

import pytest

from capi_helpers import vtable_slots
from quotebook_helpers import book_pointers, churn
from velmora.base.quenlo import quenlo, quotebook
from velmora.base.quenlo.quotebook import OrderBook, TickData, TickDataLite

MarketData = quenlo.MarketData
DEPTH = dict(bid_price_1=10.0, bid_volume_1=5, ask_price_1=10.1, ask_volume_1=3, bid_price_2=9.9,
             bid_volume_2=7, bid_orders_2=2)


class TestStartUp:
    def test_decoders_are_written_into_quenlo_at_import(self, fresh_python):
        fresh_python("""
            from capi_helpers import capsule_word
            from velmora.base.quenlo import quenlo
            def value(name):
                return capsule_word(quenlo.__capi__[name])
            assert value("tick_lite_from_header") is None and value("tick_from_header") is None
            from velmora.base.quenlo import quotebook
            assert value("tick_lite_from_header") and value("tick_from_header")
            lite = quotebook.TickDataLite(ticker="A", timestamp=1.0, last_price=1.0, bid_price=1.0,
                                          bid_volume=1.0, ask_price=1.0, ask_volume=1.0)
            assert type(quenlo.MarketData.from_bytes(lite.to_bytes())) is quotebook.TickDataLite
        """)

    @pytest.mark.parametrize("module, name", [("velmora.exchange_profile.venuecal", "SessionTime"),
                                              ("velmora.exchange_profile.venuecal", "ExchangeProfile"),
                                              ("velmora.base.quenlo.quenlo", "MarketData")])
    def test_a_class_of_another_layout_fails_the_import(self, fresh_python, module, name):
        fresh_python(f"""
            import importlib
            source = importlib.import_module("{module}")
            setattr(source, "{name}", type("{name}", (), {{}}))
            try:
                from velmora.base.quenlo import quotebook
            except ImportError as error:
                assert "{name}" in str(error), error
            else:
                raise AssertionError("imported")
        """)

    def test_module_attributes_and_tables(self):
        assert quotebook.__test__ == {}
        assert list(vtable_slots(TickData, 5)) == list(vtable_slots(MarketData, 5))
        assert all(vtable_slots(TickData, 7)) and all(vtable_slots(OrderBook, 6))
        assert (TickDataLite.__base__, TickData.__base__) == (MarketData, MarketData)


class TestDecoders:
    def test_light_tick_from_bytes(self):
        source = TickDataLite(ticker="A", timestamp=2.5, last_price=1.5, bid_price=1.0, bid_volume=2.0,
                              ask_price=3.0, ask_volume=4.0, total_trade_count=7)
        decoded = MarketData.from_bytes(source.to_bytes())
        assert type(decoded) is TickDataLite
        assert (decoded.owner, decoded.dtype) == (1, 31) and decoded.data_addr not in (0, source.data_addr)
        assert (decoded.ticker, decoded.timestamp, decoded.bid_volume, decoded.total_trade_count) == ("A", 2.5,
                                                                                                        2.0, 7)

    def test_tick_from_bytes_shows_its_books_through_views(self):
        source = TickData(ticker="B", timestamp=3.0, last_price=10.0, **DEPTH)
        decoded = MarketData.from_bytes(source.to_bytes())
        assert type(decoded) is TickData and decoded.owner == 1
        assert list(decoded.bid) == list(source.bid) and list(decoded.ask) == list(source.ask)
        assert (decoded.best_bid_price, decoded.bid_price) == (10.0, 10.0)
        assert set(book_pointers(decoded.data_addr)).isdisjoint(book_pointers(source.data_addr))

    def test_table_slot_zero_decodes_views_of_existing_headers(self, capi):
        source = TickData(ticker="C", timestamp=4.0, last_price=10.0, **DEPTH)
        view = capi.from_header(source.data_addr, 0)
        assert type(view) is TickData and (view.owner, view.data_addr) == (0, source.data_addr)
        source.bid.to_numpy()["volume"][0] = 42.0  # the view reads the same buffers
        assert view.bid[0] == (10.0, 42.0, 1)
        lite = capi.from_header(capi.init_buffer(31, b"D", 5.0), 1)
        assert type(lite) is TickDataLite and lite.ticker == "D" and lite.owner == 1

    def test_light_view_of_a_decoded_view_outlives_the_source(self, capi):
        # The decoded tick cannot keep the source's header alive, so its
        # light tick is a copy: it still reads right once the source is gone.
        source = TickData(ticker="C", timestamp=4.0, last_price=10.0, **DEPTH)
        light = capi.from_header(source.data_addr, 0).lite(False)
        assert light.owner == 1 and light.data_addr != source.data_addr
        del source
        keep = churn()
        assert (light.last_price, light.bid_price, light.ticker) == (10.0, 10.0, "C")
        del keep

    def test_header_without_books_gives_shells(self, capi):
        decoded = capi.from_header(capi.init_buffer(32, b"E", 6.0), 1)
        assert repr(decoded.bid) == "<OrderBook>(Uninitialized)"
        assert repr(decoded.ask) == "<OrderBook>(Uninitialized)"
        with pytest.raises(RuntimeError, match="Uninitialized OrderBook cannot be sorted"):
            decoded.bid.sort()
