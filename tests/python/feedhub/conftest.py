import pytest

from feedhub_helpers import ManagerTable, RecordingLogger, ServiceTable
from velmora.engine import feedhub


@pytest.fixture
def logger(monkeypatch):
    recording = RecordingLogger()
    monkeypatch.setattr(feedhub, "LOGGER", recording)
    return recording


@pytest.fixture
def service(logger):
    return feedhub.MarketDataService()


@pytest.fixture(scope="session")
def manager_table():
    return ManagerTable()


@pytest.fixture(scope="session")
def service_table():
    return ServiceTable()
