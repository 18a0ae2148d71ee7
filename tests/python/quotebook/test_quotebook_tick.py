"""TickData: keyword construction with depth levels, the level parser, lite
ticks (copies and views), copies with their own books, and the lifetimes of
everything a tick shares."""
import copy
import ctypes
import gc
import math
import pickle
import struct
import weakref

import pytest

from quotebook_helpers import book_pointers, churn
from velmora.base.quenlo.quenlo import MarketData
from velmora.base.quenlo.quotebook import OrderBook, TickData, TickDataLite

BASE = dict(ticker="000001.SZ", timestamp=1_700_000_000.0, last_price=10.05)
DEPTH = dict(bid_price_1=10.0, bid_volume_1=5, ask_price_1=10.1, ask_volume_1=3,
             bid_price_2=9.9, bid_volume_2=7, bid_orders_2=2, ask_price_2=10.2, ask_volume_2=8)


def tick(**changes):
    return TickData(**{**BASE, **changes})


class TestConstruction:
    def test_level_one_keywords_set_best_quotes_and_level_zero(self):
        t = tick(bid_price_1=10.0, bid_volume_1=5, ask_price_1=10.1, ask_volume_1=3)
        assert (t.bid_price, t.bid_volume, t.ask_price, t.ask_volume) == (10.0, 5.0, 10.1, 3.0)
        assert (t.bid.size, t.ask.size) == (1, 1)
        assert t.bid[0] == (10.0, 5.0, 1) and t.ask[0] == (10.1, 3.0, 1)
        assert (t.best_bid_price, t.best_bid_volume, t.best_ask_price, t.best_ask_volume) == (10.0, 5.0, 10.1, 3.0)
        assert t.__dict__ == {}

    def test_fields_and_defaults(self):
        t = tick(total_bid_volume=100.0, total_ask_volume=200.0, weighted_bid_price=9.5, total_trade_count=3)
        assert (t.dtype, t.owner, t.last_price, t.total_trade_count) == (32, 1, 10.05, 3)
        assert (t.total_bid_volume, t.total_ask_volume, t.weighted_bid_price) == (100.0, 200.0, 9.5)
        assert math.isnan(t.weighted_ask_price) and math.isnan(t.open_price) and math.isnan(t.prev_close)
        assert (t.total_traded_volume, t.total_traded_notional) == (0.0, 0.0)
        assert t.bid.direction == 2 and t.ask.direction == 0
        assert (t.bid.capacity, t.bid.sorted, t.ask.sorted) == (10, True, True)
        assert book_pointers(t.data_addr) == (t.bid.to_numpy().ctypes.data - 24, t.ask.to_numpy().ctypes.data - 24)

    def test_without_depth_keywords(self):
        t = tick()
        assert t.best_bid_price == 0.0 and math.isnan(t.bid_price)
        assert (t.bid.size, t.ask.size, len(t.bid)) == (0, 0, 0)

    def test_missing_required_and_positional(self):
        with pytest.raises(TypeError, match="needs keyword-only argument last_price$"):
            TickData(ticker="X", timestamp=1.0)
        with pytest.raises(TypeError, match="positional"):
            TickData("X", timestamp=1.0, last_price=1.0)
        with pytest.raises(TypeError, match="expected str"):
            tick(ticker=1)
        with pytest.raises(OverflowError, match="negative"):
            tick(total_trade_count=-1)
        with pytest.raises(TypeError):
            tick(bid_price_1="x")

    def test_mid_price_spread_and_repr(self):
        t = tick(bid_price_1=10.0, ask_price_1=10.2)
        assert t.mid_price == pytest.approx(10.1) and t.spread == pytest.approx(0.2)
        stamp = t.market_time.strftime("%Y-%m-%d %H:%M:%S")
        assert repr(t) == f"<TickData>([{stamp}] 000001.SZ, bid=10.0, ask=10.2)"

    def test_pickling_is_refused_and_methods_are_signed(self):
        with pytest.raises(TypeError, match="^self.header cannot be converted to a Python object for pickling$"):
            pickle.dumps(tick())
        assert TickData.lite.__doc__ == "TickData.lite(self, bint copy=True) -> TickDataLite"
        assert TickData.parse.__doc__ == "TickData.parse(self, dict kwargs) -> None"
        assert TickData.__copy__.__doc__ == "TickData.__copy__(self) -> TickData"


class TestLevelKeywords:
    def test_orders_alone_fill_their_level(self):
        t = tick(bid_orders_2=4)
        assert t.bid.size == 2
        assert t.bid.to_numpy()[:2].tolist() == [(0.0, 0.0, 0), (0.0, 0.0, 4)]

    def test_explicit_zero_orders_count_as_one(self):
        assert tick(bid_orders_1=0).bid[0] == (0.0, 0.0, 1)

    def test_levels_stay_in_level_order(self):
        t = tick(bid_price_1=9.0, bid_volume_1=1, bid_price_2=10.0, bid_volume_2=1)
        assert [level[0] for level in t.bid] == [9.0, 10.0]

    @pytest.mark.parametrize("key", ["bid_price_11", "total_bid_price_x", "mid_quote", "bid_price_x", "foo_bar_1",
                                     "bid_n_orders_1", "bid_size_1", "bíd_price_1", "bid_price_"])
    def test_other_keys_land_in_the_dict(self, key):
        t = tick(**{key: 1.5})
        assert t.__dict__ == {key: 1.5}
        assert getattr(t, key) == 1.5
        assert (t.bid.size, t.ask.size) == (0, 0)

    @pytest.mark.parametrize("key, error, text", [
        ("bid_price_0", OverflowError, "^can't convert negative value to size_t$"),
        ("foo_bar_0", OverflowError, "negative"),
        ("ask_volume_99999999999999999999999", OverflowError, "^value too large to convert to size_t$"),
        ("bid_price_²", ValueError, None),
    ])
    def test_level_numbers_that_cannot_be_sizes(self, key, error, text):
        with pytest.raises(error, match=text):
            tick(**{key: 1.0})

    def test_other_decimal_digits_are_level_numbers(self):
        assert tick(**{"ask_price_\u0661": 10.5, "ask_volume_\u0661": 2}).ask[0] == (10.5, 2.0, 1)

    def test_bad_values(self):
        with pytest.raises(TypeError):
            tick(bid_price_2="10")
        with pytest.raises(OverflowError, match="negative value to uint64_t"):
            tick(bid_orders_2=-3)

    def test_parse_arguments(self):
        t = tick()
        assert t.parse({"ask_price_3": 11.0, "note": "x"}) is None
        assert (t.ask.size, t.note) == (3, "x")
        assert t.parse(kwargs={}) is None
        with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'items'"):
            t.parse(None)
        with pytest.raises(TypeError, match=r"expected dict, got list"):
            t.parse([("bid_price_1", 1.0)])
        with pytest.raises(TypeError, match="str"):
            t.parse({1: 2.0})

    def test_changing_the_dict_during_parse(self):
        kwargs = {}

        class Grows:
            def __float__(self):
                kwargs["extra"] = 1
                return 1.0

        kwargs["bid_price_1"] = Grows()
        kwargs["bid_volume_1"] = 2.0
        with pytest.raises(RuntimeError, match="changed size"):
            tick().parse(kwargs)

    def test_reinit_from_a_value_conversion_is_safe(self):
        t = tick()

        class Sneaky:
            def __float__(self):
                t.__init__(**BASE)  # replaces the header and books under the parser
                return 4.5

        t.parse({"bid_price_1": Sneaky()})
        assert t.bid[0] == (4.5, 0.0, 1)

    def test_subclass_parse_runs_from_the_constructor(self):
        seen = []

        class Logged(TickData):
            def parse(self, kwargs):
                seen.append(dict(kwargs))
                super().parse(kwargs)

        t = Logged(**BASE, bid_price_1=10.0, mood="calm")
        assert seen == [{"bid_price_1": 10.0, "mood": "calm"}]
        assert t.mood == "calm" and t.bid.size == 1
        seen.clear()
        Logged(**BASE)
        assert seen == []


class TestLite:
    def test_copy_is_an_independent_owning_light_tick(self):
        t = tick(**DEPTH, total_trade_count=9)
        light = t.lite()
        assert type(light) is TickDataLite and (light.dtype, light.owner) == (31, 1)
        names = ("last_price", "bid_price", "bid_volume", "ask_price", "ask_volume", "total_trade_count")
        assert [getattr(light, n) for n in names] == [getattr(t, n) for n in names]
        assert light.data_addr != t.data_addr and light.ticker == t.ticker
        struct.pack_into("<d", (ctypes.c_char * 200).from_address(t.data_addr), 104, 99.0)
        assert (t.last_price, light.last_price) == (99.0, 10.05)
        assert t.lite(copy=1).owner == 1

    def test_view_follows_the_tick_header(self):
        t = tick(**DEPTH)
        view = t.lite(False)
        assert (view.dtype, view.owner, view.data_addr) == (32, 0, t.data_addr)
        assert t.owner == 1, "sharing the header with a view leaves the tick its owner"
        struct.pack_into("<d", (ctypes.c_char * 200).from_address(t.data_addr), 104, 99.0)
        assert view.last_price == 99.0

    def test_view_outlives_the_tick(self):
        view = tick(**DEPTH).lite(copy=False)
        keep = churn()
        assert (view.bid_price, view.ask_price, view.last_price) == (10.0, 10.1, 10.05)
        del keep

    def test_view_outlives_a_second_init_of_the_tick(self):
        t = tick(**DEPTH)
        view = t.lite(False)
        t.__init__(**{**BASE, "last_price": 1.0})
        keep = churn()
        assert (view.last_price, view.bid_price, t.last_price) == (10.05, 10.0, 1.0)
        del keep

    def test_views_of_a_view(self):
        t = tick(**DEPTH)
        first = t.lite(False)
        second = t.lite(False)
        del t
        churn()
        assert first.bid_price == second.bid_price == 10.0

    def test_tick_without_header(self):
        bare = TickData.__new__(TickData)
        assert repr(bare) == "<TickData>(Uninitialized)"
        assert bare.bid is None and bare.ask is None
        for action in (bare.lite, lambda: bare.lite(False), lambda: bare.parse({}), lambda: bare.best_bid_price,
                       lambda: bare.bid_price, lambda: bare.mid_price):
            with pytest.raises(ValueError, match="no header"):
                action()


class TestCopy:
    def test_copy_has_equal_levels_in_separate_buffers(self):
        source = tick(**DEPTH)
        duplicate = copy.copy(source)
        assert type(duplicate) is TickData and duplicate.owner == 1
        assert duplicate.data_addr != source.data_addr
        assert list(duplicate.bid) == list(source.bid) and list(duplicate.ask) == list(source.ask)
        assert book_pointers(duplicate.data_addr) == (duplicate.bid.to_numpy().ctypes.data - 24,
                                                      duplicate.ask.to_numpy().ctypes.data - 24)
        assert set(book_pointers(duplicate.data_addr)).isdisjoint(book_pointers(source.data_addr))
        duplicate.bid.to_numpy()["price"][0] = 1.0
        assert source.bid[0] == (10.0, 5.0, 1)
        del source
        churn()
        assert duplicate.ask[1] == (10.2, 8.0, 1) and duplicate.bid[0] == (1.0, 5.0, 1)

    def test_copy_of_a_decoded_tick_without_books(self, capi):
        address = capi.init_buffer(32, b"NOBOOK", 5.0)
        bare = capi.from_header(address, 1)
        duplicate = bare.__copy__()
        assert book_pointers(duplicate.data_addr) == (0, 0)
        assert repr(duplicate.bid) == "<OrderBook>(Uninitialized)"

    def test_copy_of_a_light_view_does_not_depend_on_the_tick(self):
        t = tick(**DEPTH)
        duplicate = copy.copy(t.lite(False))
        assert type(duplicate) is TickData and duplicate.owner == 1
        assert set(book_pointers(duplicate.data_addr)).isdisjoint(book_pointers(t.data_addr))
        del t
        keep = churn()
        assert list(duplicate.bid) == [(10.0, 5.0, 1), (9.9, 7.0, 2)]
        del keep
        light = copy.copy(t_lite := tick(**DEPTH).lite())
        assert type(light) is TickDataLite and light.bid_price == t_lite.bid_price == 10.0

    def test_subclass_override_of_copy_calling_super(self):
        class Kept(TickData):
            def __copy__(self):
                return super().__copy__()

        duplicate = copy.copy(Kept(**BASE, **DEPTH))
        assert type(duplicate) is TickData and duplicate.bid.size == 2


class TestSharedLifetimes:
    def test_decoded_book_views_outlive_the_tick(self):
        decoded = MarketData.from_bytes(tick(**DEPTH).to_bytes())
        bid = decoded.bid
        del decoded
        keep = churn()
        assert list(bid) == [(10.0, 5.0, 1), (9.9, 7.0, 2)]
        del keep

    def test_decoded_book_views_still_held_when_the_tick_goes(self, capi):
        # Views that were never read through `bid`, only through the table: the
        # tick hands them the header's keeper when it lets go of them.
        decoded = MarketData.from_bytes(tick(**DEPTH).to_bytes())
        books = gc.get_referents(decoded)
        views = [obj for obj in books if isinstance(obj, OrderBook)]
        assert len(views) == 2
        del decoded, books
        keep = churn()
        assert sorted(list(view) for view in views) == [[(10.0, 5.0, 1), (9.9, 7.0, 2)],
                                                        [(10.1, 3.0, 1), (10.2, 8.0, 1)]]
        del keep

    def test_books_that_go_are_unhooked_from_a_header_that_stays(self):
        t = tick(**DEPTH)
        t.me = t  # a cycle: only the collector frees it
        view = t.lite(False)
        address = t.data_addr
        del t
        gc.collect()
        assert book_pointers(address) == (0, 0)
        churn()
        assert view.bid_price == 10.0
        again = copy.copy(view)  # reads the header's book pointers
        assert repr(again.bid) == "<OrderBook>(Uninitialized)"
        assert MarketData.from_bytes(view.to_bytes()).bid_price == 10.0

    def test_a_tick_in_a_cycle_is_collected(self):
        class Marker:
            pass

        marker = Marker()
        alive = weakref.ref(marker)
        t = tick(**DEPTH)
        t.me, t.marker = t, marker
        del t, marker
        gc.collect()
        assert alive() is None

    def test_old_books_held_elsewhere_keep_working_after_a_second_init(self):
        t = tick(**DEPTH)
        bid = t.bid
        t.__init__(**BASE)
        churn()
        assert list(bid) == [(10.0, 5.0, 1), (9.9, 7.0, 2)]
        assert t.bid is not bid and t.bid.size == 0

    def test_a_second_init_releases_header_and_books(self):
        t = tick(**DEPTH)
        header, books = t.data_addr, book_pointers(t.data_addr)
        t.__init__(**BASE, **DEPTH)
        # Released first, so the heap free list hands the same memory out again.
        assert t.data_addr == header and set(book_pointers(t.data_addr)) == set(books)
        assert t.bid.size == 2

    def test_shared_header_is_released_by_its_last_holder(self):
        t = tick(**DEPTH)
        header = t.data_addr
        view = t.lite(False)
        t.__init__(**BASE)
        assert t.data_addr != header  # still held by the view
        del view
        gc.collect()
        assert tick().data_addr == header


class TestNoBooks:
    """A decoded tick whose header has no books reads them as empty ones."""

    def test_best_levels_and_parse(self, capi):
        address = capi.init_buffer(32, b"NOBOOK", 1.0)
        t = capi.from_header(address, 1)
        assert type(t) is TickData and book_pointers(address) == (0, 0)
        assert repr(t.bid) == repr(t.ask) == "<OrderBook>(Uninitialized)"
        assert (t.best_bid_price, t.best_ask_volume) == (0.0, 0.0)
        t.parse({"bid_price_1": 10.0, "ask_orders_2": 3})
        assert t.__dict__ == {"bid_price_1": 10.0, "ask_orders_2": 3}

    def test_books_without_level_slots(self, book_size):
        book_size(0)
        t = tick(bid_price_1=10.0)
        assert (t.bid.capacity, t.best_bid_price, t.best_ask_price) == (0, 0.0, 0.0)
        assert (t.bid_price_1, t.bid_price, t.bid.size) == (10.0, 10.0, 0)

    def test_sort_failure_names_the_side(self):
        t = tick(bid_price_1=1.0, ask_price_1=6.0, ask_price_2=5.0)
        bid_at, ask_at = book_pointers(t.data_addr)
        bid_head = (ctypes.c_char * 24).from_address(bid_at)
        struct.pack_into("<iB", bid_head, 16, 1, 0)  # neither side, not yet sorted
        struct.pack_into("<B", (ctypes.c_char * 24).from_address(ask_at), 20, 0)
        with pytest.raises(RuntimeError, match=r"^OrderBook\.bid sorting failed with error code -1\.$"):
            t.parse({})
        assert not t.ask.sorted  # not reached after the bid failure
        struct.pack_into("<i", bid_head, 16, 2)
        t.parse({})
        assert [level[0] for level in t.ask] == [5.0, 6.0]
