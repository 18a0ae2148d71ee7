"""The module as other code binds it: names, the MDS singleton and its
capsule, signature docstrings."""
import pytest

from capi_helpers import capsule_word
from feedhub_helpers import tick
from velmora.exchange_profile import venuecal
from velmora.engine import feedhub


def test_module_names():
    public = {name for name in dir(feedhub) if not name.startswith("_")}
    assert public == {"MarketDataMonitor", "MonitorManager", "MarketDataService", "abc", "uuid", "Any", "LOGGER",
                      "MDS"}
    import abc
    import typing
    import uuid
    from velmora.engine import LOGGER
    assert (feedhub.abc, feedhub.uuid, feedhub.Any, feedhub.LOGGER) == (abc, uuid, typing.Any, LOGGER)


def test_mds_is_a_service_over_the_active_profile_exported_by_address():
    assert type(feedhub.MDS) is feedhub.MarketDataService
    assert feedhub.MDS.profile is venuecal.PROFILE
    assert capsule_word(feedhub.__capi__["MDS"]) == id(feedhub.MDS)


def test_mds_serves_records(monkeypatch):
    lines = []
    monkeypatch.setattr(feedhub, "LOGGER", type("L", (), {"info": lambda self, t: lines.append(t)})())
    try:
        feedhub.MDS.on_market_data(tick("MDS-ONLY", 1.0, 2.0))
        assert feedhub.MDS.get_market_price("MDS-ONLY") == 2.0
        assert lines == ["MDS confirmed [MDS-ONLY] <TickData> subscribed!"]
    finally:
        feedhub.MDS.clear()


SIGNATURES = {
    feedhub.MonitorManager: {
        "feed_monitor": "MonitorManager.feed_monitor(self, monitor_id, MarketData market_data) -> void",
        "on_market_data": "MonitorManager.on_market_data(self, MarketData market_data) -> void",
        "add_monitor": "MonitorManager.add_monitor(self, monitor) -> void",
        "pop_monitor": "MonitorManager.pop_monitor(self, monitor_id) -> void",
        "clear_monitors": "MonitorManager.clear_monitors(self) -> void",
        "clear": "MonitorManager.clear(self) -> void",
        "start": "MonitorManager.start(self) -> void",
        "stop": "MonitorManager.stop(self) -> void",
        "__enter__": "MonitorManager.__enter__(self)",
        "__exit__": "MonitorManager.__exit__(self, exc_type, exc_val, exc_tb)",
        "get_values": "MonitorManager.get_values(self) -> dict",
    },
    feedhub.MarketDataService: {
        "on_market_data": "MarketDataService.on_market_data(self, MarketData market_data) -> void",
        "on_internal_data": "MarketDataService.on_internal_data(self, InternalData internal_data) -> void",
        "get_market_price": "MarketDataService.get_market_price(self, str ticker) -> double",
        "set_manager": "MarketDataService.set_manager(self, MonitorManager manager) -> void",
        "add_monitor": "MarketDataService.add_monitor(self, monitor) -> void",
        "pop_monitor": ("MarketDataService.pop_monitor(self, monitor=None, monitor_id=None, str monitor_name=None) "
                        "-> void"),
        "clear": "MarketDataService.clear(self) -> void",
    },
    feedhub.MarketDataMonitor: {
        "__init__": "MarketDataMonitor.__init__(self, str name: str, monitor_id: Any = None)",
        "__call__": "MarketDataMonitor.__call__(self, MarketData market_data: MarketData, **kwargs)",
        "clear": "MarketDataMonitor.clear(self) -> None",
        "value": "MarketDataMonitor.value(self) -> dict[str, float] | float",
        "is_ready": "MarketDataMonitor.is_ready(self) -> bool",
    },
}


@pytest.mark.parametrize("cls", list(SIGNATURES), ids=lambda c: c.__name__)
def test_methods_carry_their_signature_lines(cls):
    assert {name: getattr(cls, name).__doc__ for name in SIGNATURES[cls]} == SIGNATURES[cls]


def test_import_fails_without_the_parent_packages_logger(fresh_python):
    proc = fresh_python("""
        import velmora.engine
        del velmora.engine.LOGGER
        try:
            import velmora.engine.feedhub
        except (ImportError, AttributeError) as err:
            print("refused:", type(err).__name__)
    """)
    assert proc.stdout.strip() == "refused: AttributeError"
