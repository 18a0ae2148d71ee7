"""Messages a full queue drops: a producer that never waits (the simulator
publishing its order updates) loses them, the engine counts each one in
`dropped` and reports them through the package's LOGGER once it is back
on a thread that may call Python; put() refuses instead, and says so."""
import logging
import re
import threading

import pytest

import pulvane
from pulvane import buscore
from pulvane.buscore import Pulvane
from pulvane.orlet import Topic
from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo import dealkit
from velmora.engine import topicbus

T0 = 1704159000.0
BUY, LIMIT = 10, 10
REPORT = re.compile(r"dropped (\d+) message")


def launch(sim, order_ids):
    """Launches resting limit orders; each publishes one order update."""
    for order_id in order_ids:
        sim.launch_order(order=dealkit.TradeInstruction(ticker=sim.ticker, timestamp=T0, side=BUY, volume=1.0,
                                                        order_type=LIMIT, order_id=order_id, limit_price=10.0))


@pytest.fixture
def drop_reports(caplog):
    """The number each drop warning of the pulvane logger names, in order."""
    caplog.set_level(logging.WARNING, logger="pulvane")

    def counts():
        return [int(REPORT.search(r.getMessage()).group(1)) for r in caplog.records
                if r.name == "pulvane" and r.levelno == logging.WARNING]
    return counts


@pytest.fixture
def simulator():
    made = []

    def make(engine, ticker="X"):
        sim = SimMatchEx(ticker, engine)
        sim.register()
        made.append(sim)
        return sim
    yield make
    for sim in made:
        sim.unregister()


def test_drops_of_the_simulator_are_counted_and_reported_once(simulator, drop_reports):
    engine = Pulvane(capacity=1)
    launch(simulator(engine), ["A", "B", "C"])
    assert (engine.pending, engine.dropped) == (1, 2)
    assert engine.drain() == 1
    assert drop_reports() == [2]
    assert engine.drain() == 0 and drop_reports() == [2]  # nothing new, nothing said again
    launch(simulator(engine, "Y"), ["D", "E"])
    engine.stop()  # not running: still reports what was dropped meanwhile
    assert (engine.dropped, drop_reports()) == (3, [2, 1])
    with pytest.raises(AttributeError):
        engine.dropped = 0


def test_the_report_goes_to_the_logger_bound_now_and_its_failure_is_unraisable(simulator, monkeypatch,
                                                                                  unraisable):
    """The module's LOGGER is the package's, looked up at each report; a
    logger that raises is reported without naming the engine (the report may
    run in its tear-down), and those drops count as reported."""
    assert buscore.LOGGER is pulvane.LOGGER

    class Refusing:
        def warning(self, text):
            raise LookupError(text)

    monkeypatch.setattr(buscore, "LOGGER", Refusing())
    engine = Pulvane(capacity=1)
    launch(simulator(engine), ["A", "B", "C"])
    assert engine.drain() == 1
    assert [(type(seen.exc_value), seen.object) for seen in unraisable] == [(LookupError, None)]
    assert REPORT.search(str(unraisable[0].exc_value)).group(1) == "2"
    engine.stop()
    del engine
    assert len(unraisable) == 1


def test_a_refused_put_raises_and_is_not_a_drop(drop_reports):
    engine = Pulvane(capacity=1)
    topic = Topic("eod")
    engine.put(topic=topic)
    with pytest.raises(RuntimeError, match="full"):
        engine.put(topic=topic)
    engine.drain()
    assert engine.dropped == 0 and drop_reports() == []


def test_four_producer_threads_lose_nothing_unaccounted(simulator, drop_reports):
    """Four simulators publish from four threads while the consumer is held
    up: every order update is either received or counted and reported."""
    engine = Pulvane(capacity=16)
    produced = threading.Event()
    received = []

    def slow_listener(**kwargs):
        produced.wait(10)
        received.append(kwargs["order"].order_id)

    engine.register_handler(topic=topicbus.TOPIC.on_order, handler=slow_listener)
    sims = [simulator(engine, ticker) for ticker in ("P", "Q", "R", "S")]
    producers = [threading.Thread(target=launch, args=(sim, [f"{sim.ticker}{n}" for n in range(50)]))
                 for sim in sims]
    engine.start()
    try:
        for thread in producers:
            thread.start()
        for thread in producers:
            thread.join(10)
        produced.set()
    finally:
        produced.set()
        engine.stop()
    engine.drain()
    assert not any(thread.is_alive() for thread in producers)
    assert engine.dropped > 0
    assert len(received) + engine.dropped == 200
    assert sum(drop_reports()) == engine.dropped
