"""Calls bound by the shared argument binder: each mistake gets the one
standard text, on the manager and the service alike."""
import pytest

from velmora.engine import feedhub


@pytest.fixture
def both(service):
    return feedhub.MonitorManager(), service


@pytest.mark.parametrize("call, text", [
    (lambda m, s: m(None, None), "__call__() takes exactly 1 positional argument (2 given)"),
    (lambda m, s: m(), "__call__() missing required argument 'market_data' (pos 1)"),
    (lambda m, s: m(market_data=None, record=None), "__call__() got an unexpected keyword argument 'record'"),
    (lambda m, s: s(None, market_data=None),
     "argument for __call__() given by name ('market_data') and position (1)"),
    (lambda m, s: m.feed_monitor(1), "feed_monitor() missing required argument 'market_data' (pos 2)"),
    (lambda m, s: m.__exit__(None, None), "__exit__() missing required argument 'exc_tb' (pos 3)"),
    (lambda m, s: s.pop_monitor(1, 2, 3, 4), "pop_monitor() takes at most 3 positional arguments (4 given)"),
    (lambda m, s: s.get_market_price(), "get_market_price() missing required argument 'ticker' (pos 1)"),
    (lambda m, s: feedhub.MarketDataService(None, None),
     "MarketDataService() takes at most 1 positional argument (2 given)"),
    (lambda m, s: feedhub.MarketDataService(prof=None),
     "MarketDataService() got an unexpected keyword argument 'prof'"),
])
def test_mistakes_get_the_standard_texts(both, call, text):
    manager, service = both
    with pytest.raises(TypeError) as err:
        call(manager, service)
    assert str(err.value) == text
    assert manager.monitor == {} and service.n_subscribed == 0


def test_arguments_bind_by_position_or_name(both):
    manager, service = both
    assert manager(market_data=None) is None and service.pop_monitor(monitor_name=None) is None
    assert manager.__exit__(exc_tb=None, exc_val=None, exc_type=None) is None
    assert feedhub.MarketDataService(profile=None).profile is service.profile
