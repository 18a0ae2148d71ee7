"""A record a simulator uses by address stays as it was for the whole
operation: the simulator claims itself before it reads anything from the
Python objects (so a wait for another thread's operation comes first), reads
the header after the last Python code, and holds it until the core call
returns. Code that runs in between (a conversion, a subclass's property, a
patched uuid4, a listener of another thread) may re-initialise a record that
is not held yet, which the operation then sees as it is; a record that is
held refuses, at the moment it would be released or rewritten, with the
RuntimeError working orders get, and changes nothing."""
import ctypes
import threading
import time
import uuid

import pytest

from capi_helpers import vtable_slots
from fillwright_helpers import BUY, SELL, T0, order, trade
from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo import brivet, dealkit, quenlo, quotebook

PENDING, PLACED, FILLED, CANCELED = 3, 5, 7, 9
WORKING = r"^TradeInstruction 'A' is working in a simulator"
HELD_TEXT = ("record is in use by a call that reads it by address (a simulator's or a market-data service's); it "
             "cannot be released or rewritten until that call returns")


class Launching:
    """A number whose conversion first runs `action` (once)."""

    def __init__(self, value, action):
        self.value, self.action = value, action

    def __float__(self):
        action, self.action = self.action, None
        if action is not None:
            action()
        return float(self.value)

    __index__ = __int__ = lambda self: int(self.__float__())


def fills_as_launched(sim, o):
    """The order still trades under the id, side and limit it was launched with."""
    sim(market_data=trade(9.0, 10.0))
    return (o.order_id, o.side_int, o.limit_price, o.order_state_int, sim.history.get("A")) == (
        "A", BUY, 10.0, FILLED, o)


class TestConversionsThatLaunchTheRecord:
    """The refusal comes where the record would be released or rewritten,
    after the arguments' Python code, which here launches the very record."""

    REINITS = {
        "MarketData.__init__ (timestamp)": lambda o, n: quenlo.MarketData.__init__(o, ticker="X", timestamp=n),
        "TradeInstruction.__init__ (volume)": lambda o, n: dealkit.TradeInstruction.__init__(
            o, ticker="X", timestamp=T0, side=SELL, volume=n, limit_price=50.0, order_id="B"),
        "TradeInstruction.__init__ (side)": lambda o, n: dealkit.TradeInstruction.__init__(
            o, ticker="X", timestamp=T0, side=n, volume=5.0, limit_price=50.0, order_id="B"),
    }

    @pytest.mark.parametrize("call", list(REINITS))
    def test_refused_once_the_conversion_launched_it(self, call):
        sim = SimMatchEx("X", slippery_rate=0.0)
        o = order("A", volume=10.0, limit=10.0)
        number = Launching(SELL if "side" in call else 5.0, lambda: sim.launch_order(order=o))
        with pytest.raises(RuntimeError, match=WORKING):
            self.REINITS[call](o, number)
        assert sim.working == {"A": o} and o.order_state_int == PLACED
        assert fills_as_launched(sim, o)

    def test_reset_order_id_refused_when_uuid4_launches_it(self, monkeypatch):
        sim = SimMatchEx("X", slippery_rate=0.0)
        o = order("A", volume=10.0, limit=10.0)
        real_uuid4 = uuid.uuid4

        def launching_uuid4():
            sim.launch_order(order=o)
            return real_uuid4()

        monkeypatch.setattr(uuid, "uuid4", launching_uuid4)
        with pytest.raises(RuntimeError, match=WORKING):
            o.reset_order_id()
        monkeypatch.undo()
        assert sim.working == {"A": o}
        assert fills_as_launched(sim, o)


class TestPythonCodeInsideALaunch:
    def test_a_property_that_launches_and_cancels_the_order_cannot_get_it_launched_twice(self):
        sim = SimMatchEx("X")
        inner = []

        class Sneaky(dealkit.TradeInstruction):
            @property
            def limit_price(self):
                if not inner:
                    inner.append(None)
                    for step in (lambda: sim.launch_order(order=self), lambda: sim.cancel_order(order=self)):
                        try:
                            step()
                        except RuntimeError as error:
                            inner.append(str(error))
                return 10.0

        o = Sneaky(ticker="X", timestamp=T0, side=BUY, volume=1.0, order_type=10, limit_price=10.0, order_id="A")
        sim.launch_order(order=o)
        assert inner[1:] == [f"SimMatchEx.{name}() cannot run while the simulator's launch_order() reads its "
                             f"arguments on this thread (it was started by Python code that reading runs, such as "
                             f"a property of the order or a log handler)" for name in ("launch_order", "cancel_order")]
        assert sim.working == {"A": o} and sim.history == {} and o.order_state_int == PLACED


class TestAnotherThreadRewritesWhileALaunchWaits:
    """Thread 1 calls the simulator while thread 2 runs an operation on it;
    inside that operation thread 2 re-initialises thread 1's record (legal:
    it is not held yet) and makes a new record that takes the freed memory.
    Thread 1 must work on its record as it is once its turn comes, never on
    the new record."""

    @staticmethod
    def run(first_thread_call, rewrite, resting=()):
        done = {}

        class Listening(SimMatchEx):
            attack = None

            def on_order(self, order, **kwargs):
                attack, Listening.attack = Listening.attack, None
                if attack is not None:
                    attack()

        sim = Listening("X", slippery_rate=0.0)
        for o in resting:
            sim.launch_order(order=o)

        def first_thread():
            try:
                first_thread_call(sim)
            except (RuntimeError, ValueError) as error:
                done["error"] = type(error).__name__

        waiting = threading.Thread(target=first_thread)

        def attack():
            waiting.start()
            time.sleep(0.3)  # thread 1 is now waiting for this operation
            done["made"] = rewrite()

        Listening.attack = attack
        sim.launch_order(order=order("T", side=SELL, volume=1.0, limit=100.0))  # thread 2's operation
        waiting.join(30)
        assert not waiting.is_alive()
        return sim, done

    def test_a_launch_never_places_the_record_made_in_its_place(self):
        o = order("A", volume=1.0, limit=10.0)

        def rewrite():
            quenlo.MarketData.__init__(o, ticker="X", timestamp=1.0)
            return order("NEVER", volume=7.0, limit=10.0)

        sim, done = self.run(lambda sim: sim.launch_order(order=o), rewrite)
        never = done["made"]
        assert "NEVER" not in sim.working and never.order_state_int == PENDING
        assert done.get("error") == "ValueError"  # o is a generic record now: no order to launch
        sim(market_data=trade(9.0, 10.0))
        assert never.filled_volume == 0.0

    def test_market_data_never_reads_the_record_made_in_its_place(self):
        resting = order("R", volume=5.0, limit=10.0)
        given = trade(20.0, 5.0)  # cannot fill a buy at 10

        def rewrite():
            quenlo.MarketData.__init__(given, ticker="X", timestamp=1.0)
            return trade(1.0, 5.0)  # would fill it at 1.0

        sim, done = self.run(lambda sim: sim(market_data=given), rewrite, resting=[resting])
        assert "error" not in done
        assert resting.filled_volume == 0.0 and resting.order_state_int == PLACED


def transaction(price, volume):
    return trade(price, volume)


def tick_data(price, volume):
    return quotebook.TickData(ticker="X", timestamp=T0 + 1, last_price=price, bid_price_1=price - 0.01,
                              bid_volume_1=volume, ask_price_1=price, ask_volume_1=volume)


def tick_lite(price, volume):
    return quotebook.TickDataLite(ticker="X", timestamp=T0 + 1, last_price=price, bid_price=price - 0.01,
                                  bid_volume=volume, ask_price=price, ask_volume=volume)


def lite_view(price, volume):
    """A view of a tick's header (the tick, kept on the view, keeps its books)."""
    tick = tick_data(price, volume)
    view = tick.lite(False)
    view.tick = tick
    return view


class TestMarketDataHeldThroughItsFill:
    """A listener (on_report of the fill a record drives) tries to release
    or rewrite that very record: refused, the record reads as before."""

    RECORDS = {"TransactionData": transaction, "TickData": tick_data, "TickDataLite": tick_lite,
               "TickDataLite view": lite_view}
    # Each class's own __init__ with what it needs.
    OWN_INIT = {brivet.TransactionData: dict(price=1.0, volume=1.0, side=SELL),
                quotebook.TickData: dict(last_price=1.0),
                quotebook.TickDataLite: dict(last_price=1.0, bid_price=1.0, bid_volume=1.0, ask_price=1.1,
                                             ask_volume=1.0)}
    REINITS = {
        "MarketData.__init__": lambda md: quenlo.MarketData.__init__(md, ticker="Y", timestamp=1.0),
        "own class __init__": lambda md: type(md).__init__(
            md, ticker="Y", timestamp=1.0, **TestMarketDataHeldThroughItsFill.OWN_INIT[type(md)]),
    }

    @staticmethod
    def through_the_c_table(sim, record):
        on_market_data = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p)(
            vtable_slots(SimMatchEx, 1)[0])
        assert on_market_data(sim, record.data_addr) == 0

    FEEDS = {"calling the simulator": lambda sim, record: sim(market_data=record),
             "the C-level table": through_the_c_table}

    @pytest.mark.parametrize("feed", list(FEEDS))
    @pytest.mark.parametrize("reinit", list(REINITS))
    @pytest.mark.parametrize("make", list(RECORDS))
    def test_refused_inside_the_fill(self, make, reinit, feed):
        refused = []
        record = self.RECORDS[make](9.0, 5.0)

        class Listening(SimMatchEx):
            def on_report(self, report, **kwargs):
                try:
                    TestMarketDataHeldThroughItsFill.REINITS[reinit](record)
                except RuntimeError as error:
                    refused.append(str(error))

        sim = Listening("X", slippery_rate=0.0)
        o = order("A", volume=1.0, limit=10.0)
        sim.launch_order(order=o)
        before = (record.data_addr, record.to_bytes())
        self.FEEDS[feed](sim, record)
        assert (o.order_state_int, o.filled_notional) == (FILLED, 9.0)
        if reinit == "MarketData.__init__" and make in ("TickData", "TickDataLite view"):
            # A new header for the object, while its keeper keeps the one the
            # simulator holds: nothing is released, nothing refused.
            assert refused == [] and record.ticker == "Y"
            return
        assert refused == [f"{type(record).__name__} {HELD_TEXT}"]
        assert (record.data_addr, record.to_bytes()) == before
        self.REINITS[reinit](record)  # no longer held
        assert record.ticker == "Y"
