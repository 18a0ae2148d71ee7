"""Tick calls that make an object after reading the tick: making it may start
the collector, whose finalizers may re-initialise the tick (which frees its
header and books) and make records that take over that memory. The calls
show the tick as it was when they began or as it is when they read it, never
the records that took its memory."""
import ctypes

import pytest

from capi_helpers import capsule_address
from collector_trap import CollectorTrap
from velmora.base.quenlo import quenlo
from velmora.base.quenlo.quotebook import TickData


@pytest.fixture
def trap():
    armed = CollectorTrap()
    yield armed
    armed.restore()


def tick_fields(ticker, price):
    return dict(ticker=ticker, timestamp=1.0, last_price=price,
                bid_price_1=price - 1.0, bid_volume_1=1.0, bid_price_2=price - 2.0, bid_volume_2=2.0,
                ask_price_1=price + 1.0, ask_volume_1=3.0, ask_price_2=price + 2.0, ask_volume_2=4.0)


def levels(book):
    return [tuple(level) for level in book]


@pytest.mark.parametrize("source_of", [lambda tick: tick, lambda tick: tick.lite(copy=False)],
                         ids=["TickData", "TickDataLite view"])
def test_a_copy_has_the_books_the_source_had_when_the_copy_began(trap, source_of):
    tick = TickData(**tick_fields("A", 10.0))
    source = source_of(tick)
    bid, ask = levels(tick.bid), levels(tick.ask)
    others = []

    def rewrite():
        TickData.__init__(tick, **tick_fields("B", 50.0))  # frees the books the copy's header points at
        others.append(TickData(**tick_fields("C", 90.0)))  # new books take their memory

    trap.arm(rewrite)
    copy = source.__copy__()
    assert (trap.fired, trap.error) == (1, None)
    assert tick.ticker == "B"
    assert (copy.ticker, levels(copy.bid), levels(copy.ask)) == ("A", bid, ask)
    del tick, source, others
    assert (levels(copy.bid), levels(copy.ask)) == (bid, ask), "the copy owns its books"


@pytest.mark.parametrize("copy", [True, False], ids=["copy", "view"])
def test_lite_reads_the_header_the_tick_holds_after_the_object_is_made(trap, copy):
    tick = TickData(**tick_fields("A", 10.0))
    others = []

    def rewrite():
        TickData.__init__(tick, **tick_fields("B", 20.0))
        view = tick.lite(copy=False)  # keeps B's header while the tick moves on
        TickData.__init__(tick, **tick_fields("C", 30.0))
        del view  # B's header is freed ...
        others.append(TickData(**tick_fields("Z", 90.0)))  # ... and Z's most likely takes its memory

    trap.arm(rewrite)
    lite = tick.lite(copy=copy)
    assert (trap.fired, trap.error) == (1, None)
    assert (lite.ticker, lite.last_price, lite.bid_price, lite.ask_price) == ("C", 30.0, 29.0, 31.0)
    del others
    assert (lite.ticker, lite.last_price) == ("C", 30.0)


def test_a_base_copy_of_a_tick_without_a_tick_class_takes_the_books_before_making_its_object(trap):
    # With no tick decoder the base's __copy__ makes a plain object and gives
    # the copied header books of its own; making that object may start the
    # collector, whose code frees the books the header still points at.
    variable = ctypes.c_void_p.from_address(capsule_address(quenlo.__capi__["tick_from_header"]))
    decoder, variable.value = variable.value, 0
    try:
        tick = TickData(**tick_fields("A", 10.0))
        bid, ask = levels(tick.bid), levels(tick.ask)
        others = []

        def rewrite():
            TickData.__init__(tick, **tick_fields("B", 50.0))
            others.append(TickData(**tick_fields("C", 90.0)))

        trap.arm(rewrite)
        copy = quenlo.MarketData.__copy__(tick)
    finally:
        variable.value = decoder
    assert (trap.fired, trap.error) == (1, None)
    decoded = quenlo.MarketData.from_bytes(copy.to_bytes())  # read back through the tick class again
    assert (decoded.ticker, levels(decoded.bid), levels(decoded.ask)) == ("A", bid, ask)
