"""OrderBook's buffer in and out: the buffer export, NumPy views, byte images
and views over callers' buffers, which never read or write outside the
memory they were given and never outlive it."""
import ctypes
import gc
import random
import struct
import weakref

import numpy as np
import pytest

from quotebook_helpers import churn
from velmora.base.quenlo.quotebook import OrderBook

BID, ASK = 2, 0
HEAD = struct.Struct("<QQiB3s")


def image(levels, capacity=10, direction=BID, is_sorted=0, size=None, padding=b"\0\0\0"):
    head = HEAD.pack(capacity, len(levels) if size is None else size, direction, is_sorted, padding)
    body = b"".join(struct.pack("<ddQ", *level) for level in levels)
    return head + body + bytes(24 * (capacity - len(levels)))


LEVELS = [(10.0, 1.0, 1), (10.2, 2.0, 3), (10.1, 3.0, 2)]


def decoded(data):
    """An accepted image as its bytes say: the head's fields and every level
    slot, each as its own 24 bytes (so NaN prices compare too)."""
    capacity, size, direction, is_sorted, _ = HEAD.unpack_from(data)
    levels = [data[24 + 24 * i:48 + 24 * i] for i in range(capacity)]
    return capacity, size, direction, is_sorted, levels


def level_bytes(level):
    return struct.pack("<ddQ", *level)


def reads_back_its_image(book, data):
    """What an accepted book reads is what its image holds: the head fields,
    the bytes, the levels and a lookup limited to the filled ones."""
    capacity, size, direction, is_sorted, levels = decoded(data)
    end = 24 * (capacity + 1)
    side = {BID: "bid", ASK: "ask"}.get(direction, "unknown")
    assert (book.capacity, book.size, len(book), book.sorted) == (capacity, size, size, is_sorted != 0)
    assert repr(book) == f"<OrderBook {side}>(size={size}, capacity={capacity}, sorted={is_sorted != 0})"
    assert book.to_bytes() == data[:end]
    if capacity:
        assert memoryview(book).tobytes() == data[24:end]
        assert book.to_numpy().tobytes() == data[24:end]
    for price, _, _ in (struct.unpack("<ddQ", level) for level in levels):
        first = next((level for level in levels[:size] if struct.unpack_from("<d", level)[0] == price), None)
        if first is None:
            with pytest.raises(IndexError, match="not found"):
                book.at_price(price)
        else:
            assert level_bytes(book.at_price(price)) == first


def sorts_as_its_image_says(book, data):
    """Reads the book in order (which sorts it unless its image is flagged
    sorted) and checks the order and the volume sum against the image; returns
    the levels read, or None when the direction cannot be sorted."""
    _, size, direction, is_sorted, levels = decoded(data)
    if direction not in (BID, ASK) and size and not is_sorted:
        with pytest.raises(RuntimeError, match="^OrderBook sorting failed with error code -1.$"):
            list(book)
        return None
    read = [level_bytes(level) for level in book]
    if is_sorted or not size:
        assert read == levels[:size]
    else:
        assert sorted(read) == sorted(levels[:size])
        filled = [struct.unpack("<ddQ", level) for level in read if struct.unpack_from("<Q", level, 16)[0]]
        assert read[:len(filled)] == [level_bytes(level) for level in filled], "filled levels come first"
        prices = [price for price, _, _ in filled if price == price]
        assert prices == sorted(prices, reverse=direction == BID)
        assert book.sorted
    walked = 0.0
    for price, volume, n_orders in (struct.unpack("<ddQ", level) for level in read):
        if not n_orders:
            break
        if -1e300 <= price < 1e300:
            walked += volume
    assert book.loc_volume(-1e300, 1e300) == walked
    return read


class TestExport:
    def test_memoryview_shape_strides_and_bytes(self):
        book = OrderBook(direction=BID, price=[10.0, 9.0], volume=[1.0, 2.0], n_orders=[1, 1])
        view = memoryview(book)
        assert (view.ndim, view.shape, view.strides, view.itemsize) == (2, (10, 3), (24, 8), 8)
        assert (view.nbytes, view.readonly, view.obj) == (240, False, book)
        assert view.tobytes() == book.to_bytes()[24:]

    def test_to_numpy_is_a_writable_view_that_keeps_the_book_alive(self):
        levels = OrderBook(direction=BID, price=[10.0, 9.0], volume=[1.0, 2.0], n_orders=[1, 2]).to_numpy()
        keep = churn()
        assert levels.shape == (10,)
        assert levels.dtype.names == ("price", "volume", "n_orders")
        assert [levels.dtype[name] for name in levels.dtype.names] == [np.dtype("f8"), np.dtype("f8"),
                                                                       np.dtype("u8")]
        assert levels.flags.writeable
        assert levels[:2].tolist() == [(10.0, 1.0, 1), (9.0, 2.0, 2)]
        del keep

    def test_writes_through_to_numpy_reach_the_book(self):
        book = OrderBook(direction=BID, price=[10.0, 9.0], volume=[1.0, 2.0], n_orders=[1, 2])
        levels = book.to_numpy()
        levels["price"][0] = 9.9
        assert book.at_level(0) == (9.9, 1.0, 1)
        assert np.shares_memory(levels, book.to_numpy())


class TestBytes:
    def test_round_trip_is_an_independent_owning_copy(self):
        source = OrderBook.from_bytes(image(LEVELS, padding=b"abc"))
        copy = OrderBook.from_bytes(source.to_bytes())
        assert copy.to_bytes() == source.to_bytes() == image(LEVELS, padding=b"abc")
        assert (copy.capacity, copy.size, copy.direction, copy.sorted) == (10, 3, BID, False)
        copy.sort()
        copy.to_numpy()["volume"][:] = 0.0
        assert source.to_bytes() == image(LEVELS, padding=b"abc")
        assert list(source) == [(10.2, 2.0, 3), (10.1, 3.0, 2), (10.0, 1.0, 1)]

    def test_always_an_order_book(self):
        class Side(OrderBook):
            pass

        assert type(Side.from_bytes(image(LEVELS))) is OrderBook

    @pytest.mark.parametrize("data", [bytearray(image(LEVELS)), None, memoryview(image(LEVELS)),
                                      type("Bytes", (bytes,), {})(image(LEVELS))])
    def test_only_exact_bytes(self, data):
        with pytest.raises(TypeError, match=r"^Argument 'data' has incorrect type \(expected bytes, got "):
            OrderBook.from_bytes(data)


BAD_IMAGES = [
    ("short_head", image(LEVELS)[:23], "shorter than its 24-byte head"),
    ("truncated_levels", image(LEVELS)[:-1], "shorter than the 264 bytes of its capacity 10"),
    ("huge_capacity", HEAD.pack(2 ** 64 - 1, 0, BID, 0, b"\0\0\0") + bytes(24), "too large"),
    ("wrapping_capacity", HEAD.pack(2 ** 64 // 24 + 1, 0, BID, 0, b"\0\0\0") + bytes(24), "too large"),
    ("large_capacity", HEAD.pack(2 ** 40, 0, BID, 0, b"\0\0\0") + bytes(24), "shorter than"),
    ("size_over_capacity", image(LEVELS, size=11), "size 11 above its capacity 10"),
]


class TestBadInput:
    @pytest.mark.parametrize("name, data, text", BAD_IMAGES, ids=[case[0] for case in BAD_IMAGES])
    def test_from_bytes_and_from_buffer_refuse(self, name, data, text):
        with pytest.raises(ValueError, match=text):
            OrderBook.from_bytes(data)
        with pytest.raises(ValueError, match=text):
            OrderBook.from_buffer(bytearray(data))

    def test_empty_input(self):
        with pytest.raises(ValueError, match="empty"):
            OrderBook.from_bytes(b"")
        for empty in (b"", bytearray(), None, np.zeros(0)):
            with pytest.raises(IndexError, match=r"^Out of bounds on buffer access \(axis 0\)$"):
                OrderBook.from_buffer(empty)

    def test_from_buffer_needs_contiguous_aligned_memory(self):
        data = bytearray(image(LEVELS) * 2)
        with pytest.raises(ValueError, match="contiguous"):
            OrderBook.from_buffer(memoryview(data)[::2])
        with pytest.raises(ValueError, match="aligned"):
            OrderBook.from_buffer(memoryview(bytearray(b"\0" + image(LEVELS)))[1:])
        with pytest.raises(TypeError):
            OrderBook.from_buffer(12)

    def test_fuzzed_images_never_leave_their_bytes(self):
        rng = random.Random(1234)
        valid = image(LEVELS)
        samples = [bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 300))) for _ in range(400)]
        samples += [valid[:cut] for cut in range(len(valid) + 1)]
        for _ in range(600):
            mutated = bytearray(valid + bytes(rng.randrange(0, 48)))
            for _ in range(rng.randrange(1, 4)):
                mutated[rng.randrange(0, 24)] = rng.getrandbits(8)
            samples.append(bytes(mutated))
        accepted = 0
        for data in samples:
            buffer = bytearray(data)
            for make, source in ((OrderBook.from_bytes, data), (OrderBook.from_buffer, buffer)):
                try:
                    book = make(source)
                except (ValueError, IndexError):
                    continue
                accepted += 1
                reads_back_its_image(book, data)
                levels = sorts_as_its_image_says(book, data)
                if source is buffer and levels is not None:
                    # Sorting the view wrote into the caller's buffer, and only inside the book.
                    end = 24 * (book.capacity + 1)
                    assert bytes(buffer[24:end]) == b"".join(levels) + data[24 + 24 * len(levels):end]
                    assert buffer[:20] == data[:20] and buffer[21:24] == data[21:24] and buffer[end:] == data[end:]
        assert accepted > 0


class TestBufferViews:
    def test_view_shares_the_callers_memory(self):
        data = bytearray(image(LEVELS))
        view = OrderBook.from_buffer(data)
        assert (view.capacity, view.size, view.sorted) == (10, 3, False)
        view.sort()
        assert data[20] == 1  # the sorted flag was written into the caller's buffer
        assert struct.unpack_from("<d", data, 24)[0] == 10.2
        struct.pack_into("<d", data, 24, 11.0)
        assert view[0] == (11.0, 2.0, 3)

    def test_view_is_of_the_class_it_is_called_on(self):
        class Side(OrderBook):
            pass

        view = Side.from_buffer(bytearray(image(LEVELS)))
        assert type(view) is Side
        assert view.size == 3

    def test_view_holds_its_buffer(self):
        data = bytearray(image(LEVELS))
        view = OrderBook.from_buffer(data)
        with pytest.raises(BufferError):
            data.extend(b"x")
        del view
        gc.collect()
        data.extend(b"x")

    def test_view_keeps_a_temporary_buffer_alive(self):
        view = OrderBook.from_buffer(bytearray(image(LEVELS, is_sorted=1)))
        keep = churn()
        assert list(view) == LEVELS
        del keep

    def test_read_only_source_is_never_sorted_and_exported_read_only(self):
        data = image(LEVELS)
        view = OrderBook.from_buffer(data)
        with pytest.raises(RuntimeError, match="read-only"):
            view.sort()
        with pytest.raises(RuntimeError, match="read-only"):
            view[0]
        assert data == image(LEVELS)
        assert view.at_price(10.1) == (10.1, 3.0, 2)
        assert memoryview(view).readonly
        assert not view.to_numpy().flags.writeable
        with pytest.raises(RuntimeError, match="read-only"):
            OrderBook.from_buffer(image(LEVELS)).loc_volume(0.0, 20.0)

    def test_read_only_source_already_sorted_reads_fine(self):
        view = OrderBook.from_buffer(image(LEVELS, is_sorted=1))
        assert list(view) == LEVELS
        assert view.loc_volume(10.0, 10.15) == 4.0

    def test_numpy_array_as_source(self):
        levels = np.zeros(11, dtype=[("price", "f8"), ("volume", "f8"), ("n_orders", "u8")])
        levels.view(np.uint8)[:24] = np.frombuffer(HEAD.pack(10, 2, ASK, 0, b"\0\0\0"), dtype=np.uint8)
        levels[1:3] = [(2.0, 1.0, 1), (1.0, 1.0, 1)]
        view = OrderBook.from_buffer(levels)
        assert list(view) == [(1.0, 1.0, 1), (2.0, 1.0, 1)]
        assert levels[1]["price"] == 1.0

    def test_head_rewritten_after_the_view_was_made_cannot_widen_it(self):
        data = bytearray(image(LEVELS, capacity=3, is_sorted=1))
        view = OrderBook.from_buffer(data)
        struct.pack_into("<QQ", data, 0, 2 ** 40, 2 ** 40)  # capacity and size far beyond the memory
        assert (view.capacity, view.size, len(view)) == (3, 3, 3)
        assert list(view) == LEVELS
        assert view.to_numpy().shape == (3,)
        struct.pack_into("<QQ", data, 0, 1, 2 ** 40)
        assert (view.capacity, len(view), list(view)) == (1, 1, LEVELS[:1])

    def test_view_in_a_cycle_through_its_buffer_is_collected(self):
        # A buffer object that refers back to the view made over it: only the
        # collector can free the pair, and the view must let it.
        class Image(ctypes.Structure):
            _fields_ = [("head", ctypes.c_char * 24), ("levels", ctypes.c_char * 72), ("anchor", ctypes.py_object)]

        class Marker:
            pass

        source = Image()
        ctypes.memmove(ctypes.addressof(source), image(LEVELS, capacity=3, is_sorted=1), 96)
        view = OrderBook.from_buffer(source)
        assert list(view) == LEVELS
        marker = Marker()
        source.anchor = (view, marker)
        alive = weakref.ref(marker)
        del source, view, marker
        gc.collect()
        assert alive() is None
