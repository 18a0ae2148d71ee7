import logging

import pytest

from fillwright_helpers import PyEngine
from pulvane.buscore import Pulvane
from velmora.engine import topicbus


@pytest.fixture
def engine():
    """A C engine of its own with a small queue."""
    made = Pulvane(capacity=64)
    yield made
    made.drain()


@pytest.fixture
def py_engine():
    return PyEngine()


@pytest.fixture
def topics():
    return topicbus.TOPIC


@pytest.fixture
def log(caplog):
    """The texts logged through velmora.backtest's LOGGER, by level name."""
    caplog.set_level(logging.INFO, logger="velmora.backtest")

    def texts(level):
        return [r.getMessage() for r in caplog.records if r.name == "velmora.backtest" and r.levelname == level]
    return texts
