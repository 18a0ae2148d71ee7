"""The flat byte image: `to_bytes` writes it, `MarketData.from_bytes` rebuilds
a record with its own header, and never reads outside the bytes given."""
import copy
import ctypes
import gc
import random
import struct

import pytest

from quenlo_helpers import header_bytes
from velmora.base.quenlo import brivet, quenlo, tavish

MarketData = quenlo.MarketData
BODY_BYTES = {0: 0, 10: 0, 1: 8, 20: 112, 30: 48, 31: 80, 32: 112, 40: 64, 50: 320, 51: 224}
DECODED_CLASS = {1: tavish.InternalData, 20: brivet.TransactionData, 30: brivet.OrderData, 40: brivet.BarData}
SESSION = bytes(range(100, 148))


def image(dtype, ticker=b"AB", timestamp=1_700_000_000.5, body=None, books=None):
    """An image assembled by hand from the documented layout (a tick has no books by default)."""
    if books is None:
        books = b"\x00\x00" if dtype == 32 else b""
    if body is None:
        body = bytes((i * 7 + dtype) % 256 for i in range(BODY_BYTES[dtype]))
    return (bytes([dtype]) + struct.pack("<d", timestamp) + SESSION + struct.pack("<I", len(ticker)) + ticker
            + b"\x00" + body + books)


def book(capacity, levels, direction=2, is_sorted=1):
    encoded = b"".join(struct.pack("<ddQ", *level) for level in levels)
    return b"\x01" + struct.pack("<QQ", capacity, len(levels)) + bytes([direction, is_sorted]) + encoded


BID_LEVELS = [(10.0, 5.0, 1), (9.9, 3.0, 2), (9.8, 1.0, 4)]
TICK_WITH_BID = image(32, books=book(10, BID_LEVELS) + b"\x00")


def valid_images():
    for dtype in BODY_BYTES:
        for ticker in (b"", b"A", b"600000.SH"):
            yield image(dtype, ticker=ticker)
    yield TICK_WITH_BID
    yield image(32, books=b"\x00" + book(5, [(1.0, 2.0, 3)], direction=0, is_sorted=0))
    yield image(32, books=b"\x00\x00")


def rebuilds_exactly_or_refuses(data):
    """True when accepted; an accepted record reads what its image's head
    says, and its image comes back byte for byte."""
    try:
        record = MarketData.from_bytes(data)
    except ValueError:
        return False
    (length,) = struct.unpack_from("<I", data, 57)
    assert (record.dtype, record.ticker) == (data[0], data[61:61 + length].decode())
    assert struct.pack("<d", record.timestamp) == data[1:9]  # bit for bit, NaN included
    assert header_bytes(record, 72)[24:72] == data[9:57]
    assert record.to_bytes() == data
    assert record.owner == 1
    return True


class TestWrittenImage:
    def test_transaction_image_layout(self):
        record = brivet.TransactionData(ticker="AB", timestamp=1_700_000_000.5, price=10.5, volume=3.0, side=16)
        data = record.to_bytes()
        raw = header_bytes(record)
        assert len(data) == 62 + 2 + 112
        assert data[0] == 20
        assert struct.unpack_from("<d", data, 1)[0] == 1_700_000_000.5
        assert data[9:57] == raw[24:72]
        assert data[57:61] == b"\x02\x00\x00\x00"
        assert data[61:64] == b"AB\x00"
        assert struct.unpack_from("<d", data, 64)[0] == 10.5
        assert data[64:] == raw[72:184]

    def test_empty_ticker_is_a_single_zero_byte(self):
        data = MarketData(ticker="", timestamp=0.0).to_bytes()
        assert len(data) == 62 and data[57:62] == bytes(5)


class TestFromBytes:
    @pytest.mark.parametrize("dtype", sorted(BODY_BYTES))
    def test_rebuilds_every_kind_with_its_own_header(self, dtype):
        data = image(dtype)
        record = MarketData.from_bytes(data)
        assert isinstance(record, DECODED_CLASS.get(dtype, MarketData))
        assert (record.dtype, record.ticker, record.timestamp, record.owner) == (dtype, "AB", 1_700_000_000.5, 1)
        raw = header_bytes(record)
        assert raw[24:72] == SESSION
        assert raw[72:72 + BODY_BYTES[dtype]] == data[64:64 + BODY_BYTES[dtype]]
        assert record.to_bytes() == data

    def test_accepts_any_contiguous_buffer(self):
        data = image(20)
        for source in (bytearray(data), memoryview(data)):
            assert MarketData.from_bytes(source).to_bytes() == data

    def test_decoded_transaction_reads_the_body(self):
        source = brivet.TransactionData(ticker="XY", timestamp=5.0, price=2.5, volume=4.0, side=10,
                                        transaction_id="T9")
        record = brivet.TransactionData.from_bytes(source.to_bytes())
        assert (record.price, record.volume, record.side, record.transaction_id) == (2.5, 4.0, 10, "T9")
        assert record.data_addr != source.data_addr

    def test_tick_books_are_rebuilt_and_owned_by_the_header(self):
        record = MarketData.from_bytes(TICK_WITH_BID)
        raw = header_bytes(record, 200)
        bid_address, ask_address = struct.unpack_from("<QQ", raw, 184)
        assert ask_address == 0
        capacity, size, direction, is_sorted = struct.unpack_from("<QQiB", ctypes.string_at(bid_address, 24))
        assert (capacity, size, direction, is_sorted) == (10, 3, 2, 1)
        levels = ctypes.string_at(bid_address + 24, 3 * 24)
        assert [struct.unpack_from("<ddQ", levels, 24 * i) for i in range(3)] == BID_LEVELS
        assert record.to_bytes() == TICK_WITH_BID

    def test_copy_of_a_rebuilt_tick_outlives_the_source(self):
        source = MarketData.from_bytes(TICK_WITH_BID)
        duplicate = copy.copy(source)
        del source
        gc.collect()
        MarketData.from_bytes(image(32, books=book(10, [(0.0, 0.0, 0)] * 10) + b"\x00"))  # reuse freed memory
        assert duplicate.to_bytes() == TICK_WITH_BID

    @pytest.mark.parametrize("data, text", [
        (b"", "shorter than its head"),
        (image(20)[:61], "shorter than its head"),
        (b"\x07" + image(20)[1:], "unknown data type"),
        (b"\xff" + image(0)[1:], "unknown data type"),
        (image(0)[:57] + struct.pack("<I", 1000) + image(0)[61:], "ticker length"),
        (image(0)[:57] + struct.pack("<I", 2**32 - 1) + image(0)[61:], "ticker length"),
        (image(0, ticker=b"AB")[:63] + b"\x01", "not terminated"),
        (image(0, ticker=b"A\x00B"), "holds a 0 byte"),
        (image(20)[:-1], "shorter than its body"),
        (image(20) + b"\x00", "bytes after its end"),
        (image(32, books=b"\x02\x00"), "presence flag"),
        (image(32, books=b"\x00"), "before an order book"),
        (image(32, books=b""), "before an order book"),
        (image(32, books=book(2, BID_LEVELS) + b"\x00"), "size exceeds its capacity"),
        (image(32, books=book(2**62, []) + b"\x00"), "capacity is too large"),
        (image(32, books=book(10, BID_LEVELS, is_sorted=2) + b"\x00"), "sorted flag"),
        (image(32, books=book(10, BID_LEVELS)[:-1]), "inside order-book levels"),
        (image(32, books=book(10, [])[:10]), "inside an order-book head"),
    ], ids=lambda case: case if isinstance(case, str) else "")
    def test_malformed_images_are_refused(self, data, text):
        # The texts name what is wrong; each case reaches a different check.
        with pytest.raises(ValueError, match=text):
            MarketData.from_bytes(data)

    def test_ticker_must_be_utf8(self):
        with pytest.raises(UnicodeDecodeError):
            MarketData.from_bytes(image(20, ticker=b"\xff\xfe"))

    @pytest.mark.parametrize("data", [None, 12, "text"])
    def test_non_buffers_are_refused(self, data):
        with pytest.raises(TypeError):
            MarketData.from_bytes(data)


class TestFuzz:
    def test_every_truncation_and_extension_is_refused(self):
        for data in valid_images():
            assert rebuilds_exactly_or_refuses(data)
            for end in range(len(data)):
                with pytest.raises(ValueError):
                    MarketData.from_bytes(data[:end])
            with pytest.raises(ValueError):
                MarketData.from_bytes(data + b"\x00")

    def test_mutated_images_rebuild_exactly_or_are_refused(self):
        rng = random.Random(0x5EED)
        for data in valid_images():
            for _ in range(150):
                mutated = bytearray(data)
                for _ in range(rng.randint(1, 4)):
                    mutated[rng.randrange(len(mutated))] = rng.randrange(256)
                rebuilds_exactly_or_refuses(bytes(mutated))

    def test_random_inputs_rebuild_exactly_or_are_refused(self):
        rng = random.Random(0xF022)
        codes = sorted(BODY_BYTES)
        accepted = 0
        for _ in range(5000):
            data = bytearray(rng.randbytes(rng.choice([0, 1, 30, 61, 62, 70, 120, 200, 400])))
            if data and rng.random() < 0.7:
                data[0] = rng.choice(codes)
            if len(data) >= 62 and rng.random() < 0.7:
                # A plausible ticker length, so that some inputs get as far as the body.
                length = rng.randrange(min(8, len(data) - 61))
                data[57:61] = struct.pack("<I", length)
                data[61 + length] = 0
                data[61:61 + length] = b"X" * length
                body = BODY_BYTES[data[0]] if data[0] in BODY_BYTES else 0
                if rng.random() < 0.5 and data[0] != 32:
                    del data[62 + length + body:]
            accepted += rebuilds_exactly_or_refuses(bytes(data))
        assert accepted > 0
