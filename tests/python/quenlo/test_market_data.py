"""MarketData: construction, attributes, objects without a header, copying,
pickling refusal and garbage collection."""
import copy
import ctypes
import datetime
import gc
import importlib.util
import pickle
import weakref

import pytest

from quenlo_helpers import AP_DEALLOC_MAGIC, protocol_magic
from velmora.base.quenlo import brivet, quenlo, tavish

MarketData = quenlo.MarketData
VENUECAL = "velmora.exchange_profile.venuecal"


def transaction(**extra):
    fields = dict(ticker="AB", timestamp=1_700_000_000.25, price=10.5, volume=3.0, side=16)
    fields.update(extra)
    return brivet.TransactionData(**fields)


class TestConstruction:
    def test_generic_record_reads_back(self):
        record = MarketData(ticker="600000.SH", timestamp=1_700_000_000.5, note="kept")
        assert (record.ticker, record.timestamp, record.dtype) == ("600000.SH", 1_700_000_000.5, 0)
        assert record.owner == 1
        assert record.data_addr != 0
        assert record.note == "kept"
        assert record.__dict__ == {"note": "kept"}

    def test_unicode_ticker_round_trips(self):
        assert MarketData(ticker="黄金.SHFE", timestamp=0.0).ticker == "黄金.SHFE"

    @pytest.mark.parametrize("args, kwargs, error, text", [
        (("AB", 1.0), {}, TypeError, "positional"),
        ((), {"timestamp": 1.0}, TypeError, "ticker"),
        ((), {"ticker": "AB"}, TypeError, "timestamp"),
        ((), {"ticker": b"AB", "timestamp": 1.0}, TypeError, "expected str, got bytes"),
        ((), {"ticker": None, "timestamp": 1.0}, TypeError, "expected str, got NoneType"),
        ((), {"ticker": "AB", "timestamp": "soon"}, TypeError, None),
    ])
    def test_bad_arguments_are_refused(self, args, kwargs, error, text):
        with pytest.raises(error, match=text):
            MarketData(*args, **kwargs)

    def test_second_init_releases_the_first_header(self):
        record = transaction()
        first = record.data_addr
        record.__init__(ticker="CD", timestamp=2.0, price=1.0, volume=1.0, side=10)
        assert (record.ticker, record.price, record.owner) == ("CD", 1.0, 1)
        assert record.data_addr != first
        assert protocol_magic(first) == AP_DEALLOC_MAGIC

    def test_time_the_calendar_cannot_place_is_kept(self):
        record = MarketData(ticker="AB", timestamp=float("nan"))
        assert record.timestamp != record.timestamp
        with pytest.raises(ValueError):
            record.market_time


class TestWithoutHeader:
    @pytest.mark.parametrize("cls", [MarketData, brivet.TransactionData, brivet.OrderData, brivet.BarData,
                                     tavish.InternalData])
    def test_allocation_alone_succeeds_and_reads_raise(self, cls):
        record = cls.__new__(cls)
        assert (record.data_addr, record.owner) == (0, 0)
        for name in ("ticker", "timestamp", "market_time", "dtype"):
            with pytest.raises(ValueError, match="has no header"):
                getattr(record, name)
        for method in (copy.copy, lambda r: r.to_bytes()):
            with pytest.raises(ValueError, match="has no header"):
                method(record)

    @pytest.mark.parametrize("cls, field", [(brivet.TransactionData, "price"), (brivet.OrderData, "order_id"),
                                            (brivet.BarData, "close_price"), (tavish.InternalData, "code"),
                                            (brivet.TransactionData, "side")])
    def test_record_fields_raise(self, cls, field):
        with pytest.raises(ValueError, match="has no header"):
            getattr(cls.__new__(cls), field)


class TestMarketTime:
    def test_is_a_datetime_of_the_timestamp(self):
        record = MarketData(ticker="AB", timestamp=86_400.0 * 365 + 3_723.5)
        when = record.market_time
        assert isinstance(when, datetime.datetime)
        assert (when.minute, when.second, when.microsecond) == (2, 3, 500_000)
        assert when.date() >= datetime.date(1970, 12, 31)

    def test_agrees_with_the_session_view_made_with_the_header(self):
        record = MarketData(ticker="AB", timestamp=1_700_000_000.0)
        view = record.to_bytes()[9:57]
        year, month, day = int.from_bytes(view[16:18], "little"), view[18], view[19]
        hour, minute, second = view[12], view[13], view[14]
        when = record.market_time
        assert (when.year, when.month, when.day, when.hour, when.minute, when.second) == (
            year, month, day, hour, minute, second)

    def test_exchange_profile_module_is_bound_at_first_use_only(self, fresh_python):
        fresh_python(f"""
            import importlib.util, sys
            from velmora.base.quenlo import quenlo
            assert "{VENUECAL}" not in sys.modules
            quenlo.MarketData(ticker="AB", timestamp=0.0).market_time
            installed = importlib.util.find_spec("{VENUECAL}") is not None
            assert ("{VENUECAL}" in sys.modules) == installed
        """)

    # A stand-in exchange-profile module whose `unix_to_datetime` capsule
    # carries the given type text and answers with a marker.
    FAKE_VENUECAL = """
        import ctypes, sys, types
        convert = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_double)(lambda ts: ("converted", ts))
        new_capsule = ctypes.pythonapi.PyCapsule_New
        new_capsule.restype = ctypes.py_object
        new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        name = ctypes.create_string_buffer({text!r})
        fake = types.ModuleType("{module}")
        fake.__capi__ = {{"unix_to_datetime": new_capsule(ctypes.cast(convert, ctypes.c_void_p), name, None)}}
        sys.modules["{module}"] = fake
        from velmora.base.quenlo import quenlo
        record = quenlo.MarketData(ticker="AB", timestamp=12.5)
    """

    def test_conversion_goes_through_the_published_entry(self, fresh_python):
        fresh_python(self.FAKE_VENUECAL.format(text=b"PyObject *(double)", module=VENUECAL) + """
        assert record.market_time == ("converted", 12.5)
        """)

    def test_entry_with_another_signature_is_refused(self, fresh_python):
        fresh_python(self.FAKE_VENUECAL.format(text=b"PyObject *(float)", module=VENUECAL) + """
        try:
            record.market_time
        except ImportError as error:
            assert "wrong signature" in str(error)
        else:
            raise AssertionError("a mismatched entry was used")
        """)

    def test_without_the_exchange_profile_module_the_session_view_is_used(self, fresh_python):
        fresh_python(f"""
            import datetime, sys
            sys.modules["{VENUECAL}"] = None
            from velmora.base.quenlo import quenlo
            when = quenlo.MarketData(ticker="AB", timestamp=86_400.0 * 366 + 45_296.75).market_time
            assert isinstance(when, datetime.datetime) and when.tzinfo is None
            assert (when.minute, when.second, when.microsecond) == (34, 56, 750_000)
        """)

    @pytest.mark.skipif(importlib.util.find_spec(VENUECAL) is None, reason="exchange-profile module not built")
    def test_matches_the_exchange_profile_conversion(self):
        venuecal = importlib.import_module(VENUECAL)
        for ts in (0.0, 1_700_000_000.125, 1_234_567_890.5):
            assert MarketData(ticker="AB", timestamp=ts).market_time == venuecal.unix_to_datetime(ts)


class TestCopy:
    def test_copy_holds_a_fresh_header_with_the_same_bytes(self):
        source = transaction(transaction_id=7)
        duplicate = copy.copy(source)
        assert type(duplicate) is brivet.TransactionData
        assert duplicate.data_addr not in (0, source.data_addr)
        assert duplicate.owner == 1
        assert ctypes.string_at(duplicate.data_addr, 184) == ctypes.string_at(source.data_addr, 184)
        del source
        gc.collect()
        assert (duplicate.ticker, duplicate.price, duplicate.transaction_id) == ("AB", 10.5, 7)

    @pytest.mark.parametrize("make, cls", [
        (lambda: MarketData(ticker="G", timestamp=1.0), MarketData),
        (lambda: transaction(), brivet.TransactionData),
        (lambda: brivet.TradeData(ticker="T", timestamp=1.0, price=1.0, volume=1.0, side=10),
         brivet.TransactionData),
        (lambda: brivet.OrderData(ticker="O", timestamp=1.0, price=1.0, volume=1.0, side=6), brivet.OrderData),
        (lambda: brivet.BarData(ticker="B", timestamp=1.0, high_price=2, low_price=1, close_price=1.5),
         brivet.BarData),
        (lambda: tavish.InternalData(ticker="I", timestamp=1.0, code=3), tavish.InternalData),
    ])
    def test_copy_is_made_by_the_decoder_of_its_kind(self, make, cls):
        duplicate = copy.copy(make())
        assert type(duplicate) is cls
        assert duplicate.owner == 1 and duplicate.data_addr != 0

    def test_kind_without_decoder_copies_to_the_same_python_subclass(self):
        class Quote(MarketData):
            pass

        duplicate = copy.copy(Quote(ticker="Q", timestamp=5.0, note=1))
        assert type(duplicate) is Quote
        assert (duplicate.ticker, duplicate.timestamp, duplicate.owner) == ("Q", 5.0, 1)

    def test_copy_of_a_view_owns_its_header(self, capi):
        source = transaction()
        view = capi.from_header(source.data_addr, 0)
        duplicate = copy.copy(view)
        del view, source
        gc.collect()
        assert (duplicate.owner, duplicate.price) == (1, 10.5)


class TestPickling:
    @pytest.mark.parametrize("record", [
        MarketData(ticker="G", timestamp=1.0),
        transaction(),
        tavish.InternalData(ticker="I", timestamp=1.0),
    ], ids=["MarketData", "TransactionData", "InternalData"])
    @pytest.mark.parametrize("action", [pickle.dumps, copy.deepcopy, lambda r: r.__setstate__({})],
                             ids=["dumps", "deepcopy", "setstate"])
    def test_is_refused(self, record, action):
        with pytest.raises(TypeError, match="^self.header cannot be converted to a Python object for pickling$"):
            action(record)


class TestSubclassing:
    def test_python_subclass_keeps_attributes_and_is_collected_in_a_cycle(self):
        class Tagged(brivet.TransactionData):
            @property
            def doubled(self):
                return self.price * 2

        record = Tagged(ticker="AB", timestamp=1.0, price=2.0, volume=1.0, side=10, tag="x")
        assert (record.doubled, record.tag) == (4.0, "x")
        record.me = record
        ref = weakref.ref(record)
        del record
        gc.collect()
        assert ref() is None


class TestHeaderRelease:
    """Headers live in the default protocol's heap pages, out of sight of
    leak checkers: a leaked header shows as heap growth under churn."""

    @staticmethod
    def heap_page_count():
        from velmora.base.quenlo import pelrin
        heap = ctypes.c_void_p.from_address(pelrin.MD_DEFAULT_ALLOCATOR + 16).value
        return ctypes.c_uint64.from_address(heap + 40).value

    @staticmethod
    def churn(rounds):
        tick = MarketData.from_bytes(
            bytes([32]) + bytes(56) + (1).to_bytes(4, "little") + b"Z\x00" + bytes(112)
            + b"\x01" + (400).to_bytes(8, "little") + bytes(8) + b"\x02\x01" + b"\x00")
        for i in range(rounds):
            record = transaction(transaction_id=i, extra=i)
            copy.copy(record)
            MarketData.from_bytes(record.to_bytes())
            copy.copy(tick)
            tavish.InternalData(ticker="I", timestamp=1.0).__init__(ticker="J", timestamp=2.0)
            try:
                brivet.TransactionData(ticker="X", timestamp=1.0, price=1.0, volume=1.0, side=1,
                                       transaction_id="x" * 65)
            except ValueError:
                pass

    def test_records_copies_and_images_release_their_headers(self):
        self.churn(200)
        gc.collect()
        before = self.heap_page_count()
        self.churn(20_000)  # about 100 MB of headers and books if none were released
        gc.collect()
        assert self.heap_page_count() <= before + 1
