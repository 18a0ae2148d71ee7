"""A short back-test: one simulated instrument on an event engine. A limit
buy order is launched through the bus, a few light ticks arrive, the order
fills from the ask side as the market comes down to it, and every trade
report published on the bus is printed."""
from pulvane.buscore import Pulvane
from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo.dealkit import TradeInstruction
from velmora.base.quenlo.quotebook import TickDataLite
from velmora.engine.topicbus import TOPIC

T0 = 1_704_159_000.0  # 2024-01-02 01:30:00 UTC
ASKS = [(10.05, 200.0), (10.00, 300.0), (9.98, 400.0), (9.97, 800.0)]  # (ask price, ask volume) per tick


def main():
    engine = Pulvane(capacity=256)
    sim = SimMatchEx("600000.SH", engine, seed=7, fee_rate=0.0003, slippery_rate=0.0)
    sim.register()
    engine.register_handler(topic=TOPIC.on_report, handler=lambda report, **_: print(f"  report  {report}"))
    engine.register_handler(topic=TOPIC.on_order, handler=lambda order, **_: print(f"  order   {order}"))

    order = TradeInstruction(ticker="600000.SH", timestamp=T0, side=10, volume=600.0, order_type=10,
                             limit_price=10.00, order_id="demo-1")
    print("launch:")
    engine.put(topic=TOPIC.launch_order(ticker="600000.SH"), order=order)
    engine.drain()

    for i, (ask, volume) in enumerate(ASKS, start=1):
        tick = TickDataLite(ticker="600000.SH", timestamp=T0 + i, last_price=ask - 0.01, bid_price=ask - 0.02,
                            bid_volume=500.0, ask_price=ask, ask_volume=volume)
        print(f"tick {i}: ask {ask:.2f} x {volume:.0f}")
        engine.put(topic=TOPIC.push(tick), market_data=tick)
        engine.drain()

    print(f"done: {order.order_state.name}, filled {order.filled_volume:.0f} at {order.average_price:.4f}, "
          f"fee {order.fee:.4f}; {len(order.trades)} trades, working {list(sim.working)}, "
          f"history {list(sim.history)}")
    sim.unregister()


if __name__ == "__main__":
    main()
