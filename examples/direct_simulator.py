"""Driving a simulator directly, without the event bus.

A limit buy order is launched on the simulator, light ticks are handed to it
one by one, and the order fills from the ask side as the market comes down to
it. Without a bus, the simulator hands what it would publish to its own
`on_order` and `on_report`; the subclass below prints them instead.

Run it from the top of the checkout, once `bash scripts/install.sh` has
installed the package into the project environment:

    bash scripts/run.sh examples/direct_simulator.py

or with that environment's own interpreter:
`.venv/bin/python examples/direct_simulator.py`.
"""
from __future__ import annotations

from datetime import datetime, timedelta, timezone
from typing import Any

from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo.brivet import OrderType, TransactionSide
from velmora.base.quenlo.dealkit import TradeInstruction, TradeReport
from velmora.base.quenlo.quotebook import TickDataLite
from velmora.exchange_profile.venuecal import PROFILE_CN

TICKER = "600000.SH"
ASKS = [(10.05, 200.0), (10.00, 300.0), (9.98, 400.0), (9.97, 800.0)]  # (best ask, its volume) per tick


class PrintingSimulator(SimMatchEx):
    """A simulator that prints its order updates and trade reports."""

    def on_order(self, order: TradeInstruction, **kwargs: Any) -> None:
        # An order's repr shows its average price, which is nan until a fill.
        filled = f"{order.filled_volume:.0f} at {order.average_price:.4f}" if order.filled_volume else "nothing"
        print(f"  order   {str(order.order_id)} {order.order_state.name}: filled {filled} of {order.volume:.0f}")

    def on_report(self, report: TradeReport, **kwargs: Any) -> None:
        print(f"  report  {report}")


def main() -> None:
    PROFILE_CN.activate()  # times print in the market's zone (UTC+08:00)
    opening = datetime(2024, 6, 14, 9, 30, tzinfo=timezone(timedelta(hours=8))).timestamp()

    sim = PrintingSimulator(TICKER, seed=7, fee_rate=0.00025, slippery_rate=0.0)
    order = TradeInstruction(ticker=TICKER, timestamp=opening, side=TransactionSide.BUY, volume=600.0,
                             order_type=OrderType.ORDER_LIMIT, limit_price=10.00, order_id="direct-1")
    print("launch:")
    sim.launch_order(order)

    for i, (ask, volume) in enumerate(ASKS, start=1):
        tick = TickDataLite(ticker=TICKER, timestamp=opening + i, last_price=round(ask - 0.01, 2),
                            bid_price=round(ask - 0.02, 2), bid_volume=500.0, ask_price=ask, ask_volume=volume)
        print(f"tick {i}: {tick}")
        # Market data goes in by keyword. `sim(tick)` is refused:
        #   TypeError: __call__() takes exactly 0 positional arguments (1 given)
        sim(market_data=tick)

    print(f"done at {sim.market_time}: {order.order_state.name}, filled {order.filled_volume:.0f} "
          f"at {order.average_price:.4f}, fee {order.fee:.4f}; {len(order.trades or {})} trades; "
          f"working {list(sim.working)}, history {list(sim.history)}")


if __name__ == "__main__":
    main()
