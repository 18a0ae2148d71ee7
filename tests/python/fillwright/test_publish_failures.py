"""A simulator registered on a C engine whose message cannot be made (a
memory request fails while it is built): the message is not published, the
failure is reported through sys.unraisablehook under the publishing context,
and the simulator's call goes on as if the message had gone out."""
import sys

import pytest

from fillwright_helpers import order
from velmora.backtest.fillwright import SimMatchEx

_testcapi = pytest.importorskip("_testcapi", reason="needs _testcapi to make a memory request fail")
if not hasattr(_testcapi, "set_nomemory"):
    pytest.skip("needs _testcapi.set_nomemory to make a memory request fail", allow_module_level=True)

PUBLISHING = "velmora.backtest.fillwright publishing"
CANCELED = 9
MOST_REQUESTS = 300  # far more memory requests than one cancel makes


def cancel_failing_request(sim, o, n):
    """sim.cancel_order(order=o) with the memory request numbered n (from 0)
    failing: the MemoryError it raised, or None."""
    _testcapi.set_nomemory(n, n + 1)
    try:
        sim.cancel_order(order=o)
    except MemoryError as error:
        return error
    finally:
        _testcapi.remove_mem_hooks()
    return None


def test_a_cancel_whose_message_cannot_be_made_reports_it(engine, monkeypatch):
    """Each memory request of cancel_order is made to fail in turn, on a fresh
    working order, until one fails while the on_order message is built; a
    cancel that fails none of them (past its last request) ends the search."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    sim = SimMatchEx("X", engine, seed=1)
    sim.register()
    try:
        found = None
        for n in range(MOST_REQUESTS):
            o = order(f"A{n}")
            sim.launch_order(order=o)
            engine.drain()
            seen.clear()
            error = cancel_failing_request(sim, o, n)
            published = engine.pending
            engine.drain()
            reports = [r for r in seen if str(r.object).startswith(PUBLISHING)]
            if reports:
                found = (o, error, published, reports, list(seen))
                break
            if error is None and not seen and published == 1:
                break  # nothing failed: the request numbered n was never made
        assert found is not None, f"no failed publish of cancel_order was reported under {PUBLISHING!r}"
        o, error, published, reports, everything = found
        (report,) = reports
        assert report.exc_type is MemoryError and report.object == f"{PUBLISHING} for {o!r}"
        # Only the message is lost: the cancel itself went through whole.
        assert (error, published, everything) == (None, 0, reports)
        assert o.order_state_int == CANCELED and o.order_id not in sim.working and sim.history[o.order_id] is o

        # The simulator goes on: the next cancel publishes its message.
        following = order("B")
        sim.launch_order(order=following)
        engine.drain()
        sim.cancel_order(order=following)
        assert engine.pending == 1 and following.order_state_int == CANCELED
    finally:
        _testcapi.remove_mem_hooks()
        engine.drain()
        sim.unregister()
