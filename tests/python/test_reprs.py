"""Text forms of the objects a user prints while finding their way around:
call auctions and session breaks show their times, a topic set its topics, a
simulator its ticker, order counts and seed. Subclasses show their own name,
and objects without a record still print."""
import pytest

from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo.brivet import OrderType, TransactionSide
from velmora.base.quenlo.dealkit import TradeInstruction
from velmora.base.quenlo.quotebook import TickDataLite
from velmora.engine.topicbus import TopicSet
from velmora.exchange_profile.venuecal import PROFILE_CN, CallAuction, SessionBreak

TOPICS = ("on_order, on_report, eod, eod_done, bod, bod_done, launch_order.{ticker}, cancel_order.{ticker}, "
          "realtime.{ticker}.{dtype}")


class MyAuction(CallAuction):
    pass


class MyBreak(SessionBreak):
    pass


class MyTopics(TopicSet):
    pass


class MySim(SimMatchEx):
    pass


def buy(order_id, limit):
    return TradeInstruction(ticker="X", timestamp=1.0, side=TransactionSide.BUY, volume=100.0,
                            order_type=OrderType.ORDER_LIMIT, limit_price=limit, order_id=order_id)


def simulator_with_orders():
    """Two orders working, then one filled by a tick: one working, one in history."""
    sim = SimMatchEx("X", seed=7, slippery_rate=0.0)
    sim.launch_order(buy("low", 9.0))
    sim.launch_order(buy("high", 10.0))
    sim(market_data=TickDataLite(ticker="X", timestamp=2.0, last_price=10.0, bid_price=9.99, bid_volume=100.0,
                                 ask_price=10.0, ask_volume=100.0))
    return sim


def simulator_without_dicts():
    sim = SimMatchEx(None, seed=0)
    del sim.working
    sim.history = None
    return sim


@pytest.mark.parametrize("make, text", [
    (lambda: PROFILE_CN.open_call_auction, "<CallAuction>(start=09:15:00, uncross=09:25:00, end=09:25:00)"),
    (lambda: PROFILE_CN.close_call_auction, "<CallAuction>(start=14:57:00, uncross=15:00:00, end=15:00:00)"),
    (lambda: MyAuction.__new__(MyAuction), "<MyAuction>(no record)"),
    (lambda: PROFILE_CN.session_breaks[0], "<SessionBreak>(start=11:30:00, end=13:00:00)"),
    (lambda: MyBreak.__new__(MyBreak), "<MyBreak>(no record)"),
    (TopicSet, f"<TopicSet>({TOPICS})"),
    (MyTopics, f"<MyTopics>({TOPICS})"),
    (lambda: SimMatchEx("600000.SH", seed=7), "<SimMatchEx>(ticker=600000.SH, working=0, history=0, seed=7)"),
    (simulator_with_orders, "<SimMatchEx>(ticker=X, working=1, history=1, seed=7)"),
    (lambda: MySim("X", seed=2**64 - 1), f"<MySim>(ticker=X, working=0, history=0, seed={2**64 - 1})"),
    (simulator_without_dicts, "<SimMatchEx>(ticker=None, working=None, history=None, seed=0)"),
], ids=["open auction", "close auction", "auction without record", "lunch break", "break without record",
        "topic set", "topic set subclass", "new simulator", "simulator with orders", "simulator subclass",
        "simulator without dicts"])
def test_text_form(make, text):
    obj = make()
    assert repr(obj) == str(obj) == text
