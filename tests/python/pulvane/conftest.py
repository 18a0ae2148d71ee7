import sys

import pytest

from pulvane.buscore import Pulvane


@pytest.fixture
def engine():
    """A small engine of its own; its consumer is stopped after the test."""
    made = Pulvane(capacity=8)
    yield made
    made.stop()


@pytest.fixture
def unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen
