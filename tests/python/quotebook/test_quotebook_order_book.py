"""OrderBook: construction, best-first sorting, lookups by level and by
price, volume over a price range, the properties and the refusals. NumPy is
the oracle for book contents and order."""
import copy
import math
import pickle
import struct

import numpy as np
import pytest

from velmora.base.quenlo.brivet import TransactionDirection, TransactionSide
from velmora.base.quenlo.quotebook import OrderBook, TickData, TickDataLite

BID, ASK = 2, 0


def image(levels, capacity=10, direction=BID, is_sorted=0, size=None):
    """A book image assembled from the documented layout."""
    head = struct.pack("<QQiB3x", capacity, len(levels) if size is None else size, direction, is_sorted)
    body = b"".join(struct.pack("<ddQ", *level) for level in levels)
    return head + body + bytes(24 * (capacity - len(levels)))


def unsorted_book(levels, direction=BID):
    return OrderBook.from_bytes(image(levels, direction=direction))


class TestShell:
    def test_reads_as_empty_and_refuses_what_needs_a_buffer(self):
        book = OrderBook()
        assert repr(book) == "<OrderBook>(Uninitialized)"
        assert (len(book), book.size, book.capacity, book.sorted, book.price) == (0, 0, 0, False, None)
        assert book.direction is TransactionDirection.DIRECTION_UNKNOWN
        assert book.side == 5 and type(book.side) is int
        with pytest.raises(RuntimeError, match=r"^Uninitialized OrderBook cannot be sorted\.$"):
            book.sort()
        with pytest.raises(RuntimeError, match="Uninitialized OrderBook cannot be sorted"):
            iter(book)
        with pytest.raises(RuntimeError, match="Uninitialized OrderBook cannot be sorted"):
            book.loc_volume(0.0, 1.0)
        with pytest.raises(ValueError, match=r"^Cannot convert uninitialized data to bytes$"):
            book.to_bytes()
        with pytest.raises(IndexError, match=r"^price 1\.0 not found!$"):
            book.at_price(1.0)
        with pytest.raises(BufferError):
            memoryview(book)
        with pytest.raises(BufferError):
            book.to_numpy()
        assert next(book, "end") == "end"

    def test_repr_names_the_objects_class(self):
        class DepthSide(OrderBook):
            pass

        assert repr(DepthSide()) == "<DepthSide>(Uninitialized)"
        assert repr(DepthSide(direction=ASK)) == "<DepthSide ask>(size=0, capacity=10, sorted=True)"


class TestConstruction:
    def test_empty_side_is_sorted_with_zero_levels(self):
        book = OrderBook(direction=BID)
        assert (book.capacity, book.size, len(book), book.sorted, book.price) == (10, 0, 0, True, None)
        data = book.to_bytes()
        assert len(data) == 11 * 24
        assert struct.unpack_from("<QQiB", data) == (10, 0, 2, 1)
        assert data[24:] == bytes(240)
        assert repr(book) == "<OrderBook bid>(size=0, capacity=10, sorted=True)"

    def test_capacity_is_the_current_book_size(self, book_size):
        book_size(3)
        assert OrderBook(direction=ASK).capacity == 3
        book_size(0)
        empty = OrderBook(direction=ASK, price=[1.0], volume=[1.0], n_orders=[1])
        assert (empty.capacity, empty.size, len(empty.to_bytes())) == (0, 0, 24)

    @pytest.mark.parametrize("direction, is_sorted, expected", [
        (BID, False, [10.2, 10.1, 10.0]),
        (ASK, False, [10.0, 10.1, 10.2]),
        (BID, True, [10.0, 10.2, 10.1]),
    ])
    def test_levels_come_out_best_first_unless_flagged_sorted(self, direction, is_sorted, expected):
        book = OrderBook(direction=direction, price=[10.0, 10.2, 10.1], volume=[1, 2, 3], n_orders=[1, 1, 1],
                         is_sorted=is_sorted)
        assert book.size == 3 and book.sorted
        assert [level[0] for level in book] == expected
        volumes = {10.0: 1.0, 10.2: 2.0, 10.1: 3.0}
        assert list(book) == [(price, volumes[price], 1) for price in expected]

    def test_only_order_counts_fill_levels(self):
        book = OrderBook(direction=BID, price=[10.0], volume=[1.0])
        assert (book.size, len(book)) == (0, 0)
        levels = book.to_numpy()
        assert levels[0]["price"] == 10.0 and levels[0]["n_orders"] == 0
        assert np.isnan(levels["price"][1:]).all() and np.isnan(levels["volume"][1:]).all()

    def test_volumes_without_prices_give_nan_prices(self):
        book = OrderBook(direction=BID, volume=[1.0, 2.0], n_orders=[1, 1])
        assert book.size == 2
        assert np.isnan(book.price).all()
        assert sorted(book.volume.tolist()) == [1.0, 2.0]

    def test_entries_past_the_capacity_are_ignored(self):
        prices = [float(p) for p in range(20)]
        book = OrderBook(direction=ASK, price=prices, volume=[1.0] * 20, n_orders=[1] * 20)
        assert (book.size, book.capacity) == (10, 10)
        assert book.price.tolist() == prices[:10]

    @pytest.mark.parametrize("make", [tuple, np.array, lambda xs: {i: x for i, x in enumerate(xs)}])
    def test_any_sequence_with_length_and_integer_indexing(self, make):
        book = OrderBook(direction=ASK, price=make([2.0, 1.0]), volume=make([5.0, 6.0]), n_orders=make([1, 3]))
        assert list(book) == [(1.0, 6.0, 3), (2.0, 5.0, 1)]

    @pytest.mark.parametrize("kwargs, error, text", [
        ({"direction": 5}, ValueError, "^Invalid Direction 5. expecting {short} or {long}$"),
        ({"direction": -1}, ValueError, "^Invalid Direction -1. expecting"),
        ({"direction": "2"}, TypeError, None),
        ({"direction": 2 ** 40}, OverflowError, "value too large to convert to int"),
        ({"direction": 2, "price": ["x"], "volume": [1.0]}, TypeError, None),
        ({"direction": 2, "price": [1.0], "volume": [1.0], "n_orders": [-1]}, OverflowError,
         "^can't convert negative value to uint64_t$"),
        ({"direction": 2, "price": [1.0], "volume": [1.0], "n_orders": [1.5]}, TypeError, None),
        ({"direction": 2, "price": 5, "volume": [1.0]}, TypeError, None),
        ({"sideways": 2}, TypeError, "unexpected keyword argument 'sideways'"),
    ])
    def test_bad_arguments(self, kwargs, error, text):
        if text:
            text = text.format(short=TransactionDirection.DIRECTION_SHORT, long=TransactionDirection.DIRECTION_LONG)
        with pytest.raises(error, match=text):
            OrderBook(**kwargs)

    def test_keywords_only(self):
        with pytest.raises(TypeError):
            OrderBook(2)


class TestArgumentBinding:
    """Every call of the module binds its arguments the same way, with the
    same texts for the same mistakes."""

    @pytest.mark.parametrize("call, text", [
        (lambda book: OrderBook(2), "OrderBook() takes exactly 0 positional arguments (1 given)"),
        (lambda book: book.loc_volume(1.0), "loc_volume() missing required argument 'p1' (pos 2)"),
        (lambda book: book.loc_volume(1.0, p0=2.0), "argument for loc_volume() given by name ('p0') and position (1)"),
        (lambda book: book.at_price(1.0, 2.0), "at_price() takes exactly 1 positional argument (2 given)"),
        (lambda book: book.at_level(level=0), "at_level() got an unexpected keyword argument 'level'"),
        (lambda book: OrderBook.from_bytes(), "from_bytes() missing required argument 'data' (pos 1)"),
        (lambda book: OrderBook.from_buffer(source=b""), "from_buffer() got an unexpected keyword argument 'source'"),
        (lambda book: TickData(ticker="X", timestamp=1.0, last_price=1.0).lite(True, copy=False),
         "argument for lite() given by name ('copy') and position (1)"),
        (lambda book: TickData(ticker="X", timestamp=1.0, last_price=1.0).parse(),
         "parse() missing required argument 'kwargs' (pos 1)"),
        (lambda book: TickDataLite("X"), "TickDataLite.__init__() takes exactly 0 positional arguments (1 given)"),
    ])
    def test_mistakes_and_their_texts(self, call, text):
        with pytest.raises(TypeError) as raised:
            call(OrderBook(direction=BID))
        assert str(raised.value) == text

    def test_arguments_by_position_or_by_name(self):
        book = OrderBook(direction=BID, price=[10.0, 9.0], volume=[1.0, 2.0], n_orders=[1, 1])
        assert book.loc_volume(9.0, 11.0) == book.loc_volume(p1=11.0, p0=9.0) == 3.0
        assert book.at_level(1) == book.at_level(idx=1) == (9.0, 2.0, 1)
        assert book.at_price(price=10.0) == (10.0, 1.0, 1)
        assert OrderBook.from_bytes(data=book.to_bytes()).size == 2


class TestAgainstNumpy:
    """Random books compared with NumPy's view of the same levels."""

    def random_levels(self, rng):
        filled = int(rng.integers(0, 11))
        prices = rng.choice(np.arange(90.0, 110.0, 0.5), size=filled, replace=False)
        volumes = rng.integers(1, 100, size=filled).astype(float)
        orders = rng.integers(1, 5, size=filled)
        return prices, volumes, orders

    def test_sorting_matches_numpy(self):
        rng = np.random.default_rng(7)
        for _ in range(300):
            direction = int(rng.choice([BID, ASK]))
            prices, volumes, orders = self.random_levels(rng)
            book = OrderBook(direction=direction, price=prices, volume=volumes, n_orders=orders)
            order = np.argsort(-prices if direction == BID else prices, kind="stable")
            expected = list(zip(prices[order].tolist(), volumes[order].tolist(), orders[order].tolist()))
            assert list(book) == expected
            if expected:
                assert book.price.tolist() == prices[order].tolist()
                assert book.n_orders.dtype == np.uint64
            assert len(book) == len(expected)

    def test_loc_volume_matches_numpy(self):
        rng = np.random.default_rng(11)
        for _ in range(300):
            direction = int(rng.choice([BID, ASK]))
            prices, volumes, orders = self.random_levels(rng)
            book = OrderBook(direction=direction, price=prices, volume=volumes, n_orders=orders)
            p0, p1 = sorted(rng.uniform(88.0, 112.0, size=2))
            expected = volumes[(prices >= p0) & (prices < p1)].sum()
            assert book.loc_volume(p0, p1) == pytest.approx(expected)

    def test_ties_keep_every_level(self):
        book = OrderBook(direction=BID, price=[10.0, 10.1, 10.0, 10.1], volume=[1, 2, 3, 4], n_orders=[1] * 4)
        assert [level[0] for level in book] == [10.1, 10.1, 10.0, 10.0]
        assert sorted(level[1] for level in book) == [1.0, 2.0, 3.0, 4.0]


class TestLookups:
    def test_indexing_sorts_once_and_counts_back_from_size(self):
        book = unsorted_book([(10.0, 1.0, 1), (10.2, 2.0, 1), (10.1, 3.0, 1)])
        assert not book.sorted
        assert book[0] == (10.2, 2.0, 1)
        assert book.sorted
        assert book[-1] == (10.0, 1.0, 1)
        assert book[-3] == book[0]

    @pytest.mark.parametrize("index", [3, -4, 2 ** 70, -(2 ** 70)])
    def test_index_out_of_range(self, index):
        book = OrderBook(direction=ASK, price=[1.0, 2.0, 3.0], volume=[1.0] * 3, n_orders=[1] * 3)
        with pytest.raises(IndexError, match=r"^OrderBook index out of range$"):
            book[index]
        with pytest.raises(IndexError):
            book.at_level(min(max(index, -(2 ** 62)), 2 ** 62))

    def test_index_must_be_an_integer(self):
        book = OrderBook(direction=ASK)
        for key in ("0", 0.0, slice(0, 1)):
            with pytest.raises(TypeError):
                book[key]

    def test_at_level_sorts_and_accepts_keywords(self):
        book = unsorted_book([(10.0, 1.0, 1), (9.0, 2.0, 1)], direction=ASK)
        assert book.at_level(idx=-1) == (10.0, 1.0, 1)
        assert book.at_level(0) == (9.0, 2.0, 1)

    def test_at_price_scans_storage_order_without_sorting(self):
        book = unsorted_book([(10.0, 1.0, 1), (10.1, 3.0, 1), (10.2, 2.0, 1)])
        assert book.at_price(10.1) == (10.1, 3.0, 1)
        assert not book.sorted
        with pytest.raises(IndexError, match=r"^price 9\.0 not found!$"):
            book.at_price(9.0)
        with pytest.raises(IndexError, match=r"^price 10\.0 not found!$"):
            OrderBook(direction=BID).at_price(10)
        with pytest.raises(IndexError, match=r"^price nan not found!$"):
            OrderBook(direction=BID, volume=[1.0], n_orders=[1]).at_price(math.nan)

    def test_loc_volume_over_a_half_open_range(self):
        book = OrderBook(direction=BID, price=[10.2, 10.1, 10.0], volume=[1.0, 2.0, 4.0], n_orders=[1, 1, 1])
        assert book.loc_volume(10.0, 10.2) == 6.0
        assert book.loc_volume(p1=10.3, p0=10.2) == 1.0
        assert book.loc_volume(11.0, 12.0) == 0.0

    def test_iteration_shares_one_position(self):
        book = OrderBook(direction=ASK, price=[1.0, 2.0, 3.0], volume=[1.0] * 3, n_orders=[1] * 3)
        assert iter(book) is book
        pairs = [(outer[0], inner[0]) for outer in book for inner in book]
        assert pairs == [(1.0, 1.0), (1.0, 2.0), (1.0, 3.0)]
        assert next(book, None) is None
        assert [level[0] for level in book] == [1.0, 2.0, 3.0]


class TestProperties:
    def test_columns_cover_the_filled_levels_and_share_the_buffer(self):
        book = OrderBook(direction=BID, price=[10.0, 9.0], volume=[1.0, 2.0], n_orders=[3, 4])
        assert book.price.tolist() == [10.0, 9.0]
        assert book.volume.tolist() == [1.0, 2.0]
        assert book.n_orders.tolist() == [3, 4]
        column = book.volume
        column[1] = 7.5
        assert book[1] == (9.0, 7.5, 4)

    def test_full_book_column_is_the_whole_column(self, book_size):
        book_size(2)
        book = OrderBook(direction=ASK, price=[1.0, 2.0], volume=[1.0, 1.0], n_orders=[1, 1])
        assert book.price.shape == (2,)

    def test_columns_come_from_a_subclass_to_numpy(self):
        class Logged(OrderBook):
            calls = 0

            def to_numpy(self):
                Logged.calls += 1
                return super().to_numpy()

        book = Logged(direction=ASK, price=[1.0], volume=[1.0], n_orders=[1])
        assert book.price.tolist() == [1.0]
        assert Logged.calls == 1

    def test_side_and_direction(self):
        bid, ask = OrderBook(direction=BID), OrderBook(direction=ASK)
        assert bid.side is TransactionSide.BID and ask.side is TransactionSide.ASK
        assert bid.direction is TransactionDirection.DIRECTION_LONG
        assert ask.direction is TransactionDirection.DIRECTION_SHORT
        assert isinstance(bid.size, int) and isinstance(bid.capacity, int) and bid.sorted is True

    @pytest.mark.parametrize("direction, side", [
        (ASK, TransactionSide.ASK), (1, 5), (BID, TransactionSide.BID), (3, 7),
        # Direction values that are no direction but whose value with the order offset is a side.
        (4, TransactionSide.ASK), (6, TransactionSide.BID),
        (8, 12), (16, 20), (255, 255), (2 ** 31 - 1, 2 ** 31 - 1), (-1, -1), (-2 ** 31, -2 ** 31 + 4),
    ])
    def test_side_of_any_direction_an_image_holds(self, direction, side):
        book = OrderBook.from_bytes(image([], direction=direction))
        assert book.side == side
        assert type(book.side) is type(side)  # the member where one has the value, a plain int otherwise

    def test_pickling_and_copying_are_refused(self):
        book = OrderBook(direction=BID)
        for action in (pickle.dumps, copy.copy, copy.deepcopy):
            with pytest.raises(TypeError, match="^no default __reduce__ due to non-trivial __cinit__$"):
                action(book)


class TestTableDispatch:
    """The C-level entries at_price and at_level run a Python subclass's override."""

    def test_overrides_run_through_the_table(self, capi):
        class Priced(OrderBook):
            def at_price(self, price):
                return ("price", price)

            def at_level(self, idx):
                return ("level", idx)

        book = Priced(direction=ASK, price=[1.0], volume=[2.0], n_orders=[1])
        assert capi.book_at_price(book, 1.0) == ("price", 1.0)
        assert capi.book_at_level(book, -1) == ("level", -1)
        plain = OrderBook(direction=ASK, price=[1.0], volume=[2.0], n_orders=[1])
        assert capi.book_at_price(plain, 1.0) == (1.0, 2.0, 1)
        assert capi.book_at_level(plain, -1) == (1.0, 2.0, 1)
        with pytest.raises(IndexError):
            capi.book_at_level(plain, 1)

    def test_an_override_lookup_that_raises_is_the_entry_s_error(self, capi):
        def refuse(self):
            raise LookupError("looked up")

        class Unreadable(OrderBook):
            at_price = at_level = property(refuse)

        book = Unreadable(direction=ASK, price=[1.0], volume=[2.0], n_orders=[1])
        for entry, argument in ((capi.book_at_price, 1.0), (capi.book_at_level, 0)):
            with pytest.raises(LookupError, match="^looked up$"):
                entry(book, argument)

    def test_methods_carry_their_signature_lines(self):
        assert OrderBook.loc_volume.__doc__ == "OrderBook.loc_volume(self, double p0, double p1) -> float"
        assert OrderBook.at_level.__doc__.startswith("OrderBook.at_level(self, ")
        assert OrderBook.from_bytes.__doc__.startswith("OrderBook.from_bytes(cls, ")
