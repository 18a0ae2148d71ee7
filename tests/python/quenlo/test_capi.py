"""The C exports other modules bind: the book size, `c_init_buffer`, and the
five slots of the MarketData table (entries and type texts are checked with
every module's in tests/python/test_capi_layouts.py)."""
import ctypes
import gc
import struct

import pytest

from quenlo_helpers import AP_DEALLOC_MAGIC, AP_HEADER_BYTES, AP_MAGIC, header_bytes, protocol_magic
from velmora.base.quenlo import brivet, quenlo, tavish

MarketData = quenlo.MarketData


class TestExports:
    def test_book_size(self, capi):
        assert capi.book_size.value == 10

    def test_record_modules_register_their_decoders_at_import(self, fresh_python):
        fresh_python("""
            from capi_helpers import capsule_word
            from velmora.base.quenlo import quenlo
            def value(name):
                return capsule_word(quenlo.__capi__[name])
            names = ["transaction_from_header", "order_from_header", "bar_from_header", "internal_from_header"]
            assert [value(n) for n in names] == [None] * 4
            record = quenlo.MarketData.from_bytes(bytes([20]) + bytes(56) + bytes(5) + bytes(112))
            assert type(record) is quenlo.MarketData
            from velmora.base.quenlo import brivet, tavish
            assert None not in [value(n) for n in names]
            record = quenlo.MarketData.from_bytes(bytes([20]) + bytes(56) + bytes(5) + bytes(112))
            assert type(record) is brivet.TransactionData
        """)


class TestInitBuffer:
    def test_sets_the_head_and_keeps_its_own_ticker_text(self, capi):
        text = ctypes.create_string_buffer(b"RB2405")
        header = capi.init_buffer(20, text, 1_700_000_000.25)
        text.value = b"XXXXXX"
        record = capi.from_header(header, 1)
        assert (record.ticker, record.timestamp, record.dtype) == ("RB2405", 1_700_000_000.25, 20)
        raw = header_bytes(record)
        assert struct.unpack_from("<d", raw, 24 + 24)[0] == 1_700_000_000.25, "session view made from the timestamp"
        assert struct.unpack_from("<I", raw, 24 + 40)[0] > 0, "session view has its day ordinal"
        assert raw[72:] == bytes(112), "the body is left zero"

    def test_headers_share_one_ticker_text(self):
        a = MarketData(ticker="SAME", timestamp=1.0)
        b = brivet.BarData(ticker="SAME", timestamp=2.0, high_price=1, low_price=1, close_price=1)
        assert header_bytes(a)[8:16] == header_bytes(b)[8:16]

    def test_uses_a_locking_protocol(self, capi):
        record = MarketData(ticker="L", timestamp=1.0)
        with_lock = ctypes.c_uint8.from_address(record.data_addr - AP_HEADER_BYTES + 32).value
        assert with_lock == 1
        assert protocol_magic(record.data_addr) == AP_MAGIC

    @pytest.mark.parametrize("dtype, ticker", [(7, b"X"), (256, b"X"), (-1, b"X"), (20, None)])
    def test_refusals(self, capi, dtype, ticker):
        with pytest.raises(ValueError):
            capi.init_buffer(dtype, ticker, 1.0)


class TestSlots:
    def test_slot0_decodes_an_owned_header_with_data_addr_set(self, capi):
        header = capi.init_buffer(30, b"OD", 3.0)
        record = capi.from_header(header, 1)
        assert type(record) is brivet.OrderData
        assert (record.data_addr, record.owner) == (header, 1)
        del record
        gc.collect()
        assert protocol_magic(header) == AP_DEALLOC_MAGIC, "the owning object released its header"

    def test_slot0_view_never_frees(self, capi):
        source = tavish.InternalData(ticker="I", timestamp=1.0, code=9)
        view = capi.from_header(source.data_addr, 0)
        assert type(view) is tavish.InternalData
        assert (view.data_addr, view.owner, view.code) == (source.data_addr, 0, 9)
        del view
        gc.collect()
        assert protocol_magic(source.data_addr) == AP_MAGIC
        assert source.code == 9

    def test_slot0_gives_none_without_a_decoder_and_leaves_the_header(self, capi):
        header = capi.init_buffer(10, b"G", 1.0)
        assert capi.from_header(header, 1) is None
        holder = MarketData.__new__(MarketData)
        capi.attach_header(holder, header, 1)
        assert (holder.ticker, holder.dtype, holder.data_addr) == ("G", 10, header)

    def test_slot0_refuses_null(self, capi):
        with pytest.raises(ValueError):
            capi.from_header(None, 0)

    def test_slot1_releases_the_header_it_replaces(self, capi):
        record = MarketData(ticker="A", timestamp=1.0)
        first = record.data_addr
        capi.attach_header(record, capi.init_buffer(0, b"B", 2.0), 1)
        assert protocol_magic(first) == AP_DEALLOC_MAGIC
        assert (record.ticker, record.owner) == ("B", 1)

    @pytest.mark.parametrize("record, name", [
        (MarketData(ticker="G", timestamp=1.0), "GenericMarketData"),
        (brivet.TradeData(ticker="T", timestamp=1.0, price=1.0, volume=1.0, side=10), "TransactionData"),
        (tavish.InternalData(ticker="I", timestamp=1.0), "InternalData"),
    ])
    def test_slot2_names_the_data_type(self, capi, record, name):
        assert capi.dtype_name(record) == name

    def test_slots_3_and_4_run_python_overrides(self, capi):
        class Custom(brivet.TransactionData):
            def __copy__(self):
                return "own copy"

            def to_bytes(self):
                return b"own image"

        custom = Custom(ticker="C", timestamp=1.0, price=1.0, volume=1.0, side=10)
        assert (capi.copy(custom), capi.to_bytes(custom)) == ("own copy", b"own image")
        plain = brivet.TransactionData(ticker="C", timestamp=1.0, price=1.0, volume=1.0, side=10)
        duplicate = capi.copy(plain)
        assert type(duplicate) is brivet.TransactionData and duplicate.data_addr != plain.data_addr
        assert capi.to_bytes(plain) == plain.to_bytes()

    @pytest.mark.parametrize("slot, method", [("copy", "__copy__"), ("to_bytes", "to_bytes")])
    def test_slots_3_and_4_in_a_subclass_that_keeps_the_method_or_fails(self, capi, slot, method):
        """A Python subclass that keeps the base's method gets the C body;
        an error of the override, or of looking it up, reaches the caller."""
        entry = getattr(capi, slot)
        image_of = (lambda result: result.to_bytes()) if slot == "copy" else (lambda result: result)
        fields = dict(ticker="C", timestamp=1.0, price=1.0, volume=1.0, side=10)

        class Keeps(brivet.TransactionData):
            pass

        def fail(self):
            raise KeyError(f"own {method}")

        def refuse_lookup(self, name):
            if name == method:
                raise LookupError(f"no {name}")
            return object.__getattribute__(self, name)

        keeps = Keeps(**fields)
        assert image_of(entry(keeps)) == keeps.to_bytes()
        with pytest.raises(KeyError, match=f"own {method}"):
            entry(type("Fails", (brivet.TransactionData,), {method: fail})(**fields))
        with pytest.raises(LookupError, match=f"no {method}"):
            entry(type("Hides", (brivet.TransactionData,), {"__getattribute__": refuse_lookup})(**fields))
