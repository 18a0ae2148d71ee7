import logging

import pytest

from dealkit_helpers import T0, Capi
from velmora.base.quenlo.dealkit import TradeInstruction, TradeReport


@pytest.fixture(scope="session")
def capi():
    return Capi()


@pytest.fixture
def make_report():
    def make(**overrides):
        fields = dict(ticker="X", timestamp=T0, price=10.0, volume=1.0, side=10, order_id="A")
        fields.update(overrides)
        return TradeReport(**fields)
    return make


@pytest.fixture
def make_instruction():
    def make(**overrides):
        fields = dict(ticker="X", timestamp=T0, side=10, volume=10.0, order_id="A")
        fields.update(overrides)
        return TradeInstruction(**fields)
    return make


@pytest.fixture
def warnings(caplog):
    """The texts the module's LOGGER warned with during the test."""
    caplog.set_level(logging.WARNING, logger="velmora.base")

    def texts():
        return [r.getMessage() for r in caplog.records if r.name == "velmora.base" and r.levelno == logging.WARNING]
    return texts
