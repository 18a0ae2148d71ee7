"""Trade-report calls that run Python code after they would read the report's
header: converting an id (a UUID subclass's `bytes`) or making an object (the
collector's finalizers). That code may re-initialise the report, which frees
its header, and make another report that takes the memory; the calls read
the header after such points, so nothing lands in or comes from the other
report."""
import uuid

import pytest

from collector_trap import CollectorTrap
from dealkit_helpers import T0
from velmora.base.quenlo.dealkit import TradeReport
from velmora.base.quenlo.quenlo import MarketData


@pytest.fixture
def trap():
    armed = CollectorTrap()
    yield armed
    armed.restore()


def rewriter(report, others, **fields):
    """Gives `report` a new header at another place, after a new report took
    the memory of its current one."""
    def rewrite():
        MarketData.__init__(report, ticker="X", timestamp=T0)  # frees the report's header
        other = TradeReport(ticker="X", timestamp=T0, price=99.0, volume=9.0, side=10, order_id="OTHER")
        others.append((other, other.order_id, other.trade_id))
        TradeReport.__init__(report, ticker="X", timestamp=T0, side=10, **fields)
    return rewrite


def assert_untouched(others):
    for other, order_id, trade_id in others:
        assert (other.price, other.order_id, other.trade_id) == (99.0, order_id, trade_id)


@pytest.mark.parametrize("reset, field", [("reset_trade_id", "trade_id"), ("reset_order_id", "order_id")])
def test_reset_id_writes_into_the_header_the_report_holds_after_the_conversion(make_report, reset, field):
    report = make_report()
    others = []
    rewrite = rewriter(report, others, price=5.0, volume=1.0)

    class RewritingId(uuid.UUID):
        @property
        def bytes(self):
            rewrite()
            return super().bytes

    new_id = RewritingId(int=7)
    assert getattr(report, reset)(new_id) is report
    assert (getattr(report, field), report.price) == (uuid.UUID(int=7), 5.0)
    assert_untouched(others)


def test_to_json_reads_each_field_from_the_header_the_report_holds_then(make_report, trap):
    # Reading a UUID id back makes an object the collector tracks.
    report = make_report(order_id=uuid.UUID(int=1), price=10.0)
    report.to_json(fmt="dict")  # the call's one-time set-up, so the trap fires inside the fields
    old_trade_id = report.trade_id
    others = []
    # The first tracked allocation is the call's keyword dict, before any
    # field is read; the rewrite comes at a later one (the order id's UUID).
    trap.arm(rewriter(report, others, price=5.0, volume=1.0, order_id=uuid.UUID(int=1)), skip=1)
    as_dict = report.to_json(fmt="dict")
    assert (trap.fired, trap.error) == (1, None)
    # Each field shows the report before the rewrite or after it.
    assert as_dict["price"] in (10.0, 5.0)
    assert as_dict["order_id"] == uuid.UUID(int=1)
    assert as_dict["trade_id"] in (old_trade_id, report.trade_id)
    assert_untouched(others)
