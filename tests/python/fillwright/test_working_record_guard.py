"""An order's record while a simulator works on it: the simulator keeps the
header by address (and files the order by the id, side and limit written
there), so every call that would release or rewrite that header refuses with
RuntimeError and changes nothing; once the order leaves the simulator, the
same calls work as before."""
import ctypes
import gc

import pytest

from capi_helpers import vtable_slots
from fillwright_helpers import BUY, SELL, T0, order, trade
from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo import dealkit, quenlo

PLACED, PARTFILLED, FILLED, CANCELED = 5, 6, 7, 9
WORKING_TEXT = (r"^TradeInstruction 'A' is working in a simulator; its record cannot be released or rewritten "
                r"until it leaves the simulator \(filled, canceled, eod or clear\)$")


def record_state(o):
    """Everything a refused call must leave as it was: the header (address and
    bytes), the reports (same dict, same content) and the instance dict."""
    return o.data_addr, o.to_bytes(), id(o.trades), dict(o.trades), dict(vars(o))


# The calls that release or rewrite the header an order object holds.
REWRITES = {
    "MarketData.__init__": lambda o: quenlo.MarketData.__init__(o, ticker="X", timestamp=1.0, note=1),
    "TradeInstruction.__init__": lambda o: dealkit.TradeInstruction.__init__(
        o, ticker="X", timestamp=T0, side=SELL, volume=5.0, limit_price=50.0, order_id="B", note=1),
    "reset_order_id": lambda o: o.reset_order_id("B"),
    "reset_order_id (fresh id)": lambda o: o.reset_order_id(),
}


def launch_directly(sim, o, engine, topics):
    sim.launch_order(order=o)


def launch_through_the_bus(sim, o, engine, topics):
    sim.register(pulvane=engine)
    engine.put(topic=topics.launch_order(ticker="X"), order=o)
    engine.drain()


class TestRefusedWhileWorking:
    @pytest.mark.parametrize("launch", [launch_directly, launch_through_the_bus], ids=["direct", "C engine"])
    @pytest.mark.parametrize("call", list(REWRITES))
    def test_refused_and_the_order_still_trades_as_launched(self, call, launch, engine, topics):
        sim = SimMatchEx("X", seed=3, slippery_rate=0.0)
        o = order("A", volume=10.0, limit=10.0)
        launch(sim, o, engine, topics)
        assert sim.working == {"A": o}
        before = record_state(o)
        with pytest.raises(RuntimeError, match=WORKING_TEXT):
            REWRITES[call](o)
        assert record_state(o) == before
        sim(market_data=trade(9.0, 10.0))
        assert (o.order_id, o.side_int, o.limit_price, o.order_state_int, o.filled_volume) == ("A", BUY, 10.0,
                                                                                               FILLED, 10.0)
        assert sim.history == {"A": o} and sim.working == {}

    def test_a_released_record_is_not_taken_over_by_a_new_order(self):
        # Releasing A's record would let the next record take its memory:
        # an order never launched would then fill, and eod cancel it.
        sim = SimMatchEx("X", slippery_rate=0.0)
        o = order("A", volume=100.0, limit=10.0)
        sim.launch_order(order=o)
        with pytest.raises(RuntimeError, match=WORKING_TEXT):
            quenlo.MarketData.__init__(o, ticker="X", timestamp=1.0)
        other = order("NEVER-LAUNCHED", volume=5.0, limit=50.0)
        other.set_order_state(PLACED)
        sim(market_data=trade(9.0, 50.0, timestamp=T0 + 2))
        assert (o.order_state_int, o.filled_volume) == (PARTFILLED, 50.0)
        assert (other.order_state_int, other.filled_volume, other.trades) == (PLACED, 0.0, {})
        sim.eod()
        assert (o.order_state_int, other.order_state_int) == (CANCELED, PLACED)
        assert sim.history == {"A": o}

    @pytest.mark.parametrize("n_working", [16, 17])
    def test_a_second_init_is_refused_on_either_side_of_the_order_index(self, n_working):
        # Up to 16 working orders a record walks the list; above, it asks the
        # order index, which filed each order by the side and limit of its
        # header at launch. Rewriting them would make the two disagree.
        def run(attempt):
            sim = SimMatchEx("X", seed=11, slippery_rate=0.0)
            others = [order(f"F{i}", volume=1.0, limit=9.0 + i / 100) for i in range(n_working - 1)]
            target = order("A", volume=5.0, limit=10.0)
            for o in others + [target]:
                sim.launch_order(order=o)
            assert len(sim.working) == n_working
            if attempt:
                with pytest.raises(RuntimeError, match=WORKING_TEXT):
                    REWRITES["TradeInstruction.__init__"](target)
            sim(market_data=trade(9.5, 100.0))  # reaches the target only
            sim(market_data=trade(8.0, 100.0, timestamp=T0 + 2))  # reaches every other
            return [(o.order_id, o.side_int, o.order_state_int, o.filled_volume, o.filled_notional,
                     [(trade_id, r.price, r.volume) for trade_id, r in o.trades.items()]) for o in others + [target]]

        fills = run(attempt=True)
        assert fills == run(attempt=False)
        assert fills[-1][:5] == ("A", BUY, FILLED, 5.0, 47.5)

    def test_refused_while_the_simulator_tells_of_the_completing_fill(self):
        # The listeners see a complete fill before the order leaves the list.
        class Reinitializing(SimMatchEx):
            def on_report(self, report, **kwargs):
                try:
                    quenlo.MarketData.__init__(self.target, ticker="X", timestamp=1.0)
                except RuntimeError as error:
                    self.refusals.append(str(error))

            def on_order(self, order, **kwargs):
                pass

        sim = Reinitializing("X", slippery_rate=0.0)
        sim.target, sim.refusals = order("A", volume=10.0, limit=10.0), []
        sim.launch_order(order=sim.target)
        before = sim.target.data_addr
        sim(market_data=trade(9.0, 10.0))
        assert len(sim.refusals) == 1 and sim.target.data_addr == before
        assert sim.target.order_state_int == FILLED and sim.history == {"A": sim.target}

    def test_held_until_it_leaves_every_simulator_it_works_in(self):
        first, second = SimMatchEx("X"), SimMatchEx("X")
        o = order("A")
        first.launch_order(order=o)
        second.launch_order(order=o)
        first.cancel_order(order=o)
        with pytest.raises(RuntimeError, match=WORKING_TEXT):
            o.reset_order_id("B")
        second.eod()
        assert o.reset_order_id("B").order_id == "B"

    def test_a_view_may_be_pointed_elsewhere_but_may_not_rewrite_the_held_header(self):
        from_header = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_int)(
            vtable_slots(quenlo.MarketData, 5)[0])
        sim = SimMatchEx("X")
        o = order("A")
        sim.launch_order(order=o)
        before = o.to_bytes()
        views = [from_header(o.data_addr, 0) for _ in range(3)]
        assert [(type(v), v.owner) for v in views] == [(dealkit.TradeInstruction, 0)] * 3
        # A decoded view has no trades to carry the id to: it fails before
        # it would rewrite anything.
        with pytest.raises(AttributeError, match="values"):
            views[0].reset_order_id("B")
        # A view owns nothing: a new header for it leaves the order's alone.
        quenlo.MarketData.__init__(views[1], ticker="Y", timestamp=1.0)
        dealkit.TradeInstruction.__init__(views[2], ticker="Z", timestamp=T0, side=SELL, volume=1.0, order_id="C")
        assert (views[1].ticker, views[2].order_id, views[1].owner, views[2].owner) == ("Y", "C", 1, 1)
        assert o.to_bytes() == before and sim.working == {"A": o}


def leave_filled(sims, o):
    sims[0](market_data=trade(9.0, 10.0))


def leave_canceled(sims, o):
    sims[0].cancel_order(order=o)


def leave_at_eod(sims, o):
    sims[0].eod()


def leave_on_clear(sims, o):
    sims[0].clear()


def leave_with_the_simulator(sims, o):
    sims.clear()
    gc.collect()


LEAVES = {"filled": leave_filled, "canceled": leave_canceled, "eod": leave_at_eod, "clear": leave_on_clear,
          "simulator released": leave_with_the_simulator}


@pytest.mark.parametrize("leave", list(LEAVES))
def test_after_it_leaves_the_calls_work_as_before(leave):
    sims = [SimMatchEx("X", slippery_rate=0.0)]
    o = order("A", volume=10.0, limit=10.0)
    sims[0].launch_order(order=o)
    LEAVES[leave](sims, o)

    assert o.reset_order_id("B").order_id == "B"
    address = o.data_addr
    dealkit.TradeInstruction.__init__(o, ticker="X", timestamp=T0, side=SELL, volume=5.0, limit_price=50.0,
                                      order_id="C")
    assert (o.data_addr, o.order_id, o.side_int, o.volume, o.order_state_int, o.trades) == (address, "C", SELL,
                                                                                            5.0, 3, {})
    quenlo.MarketData.__init__(o, ticker="Y", timestamp=1.0)
    assert (o.dtype, o.ticker) == (0, "Y") and o.data_addr != address
