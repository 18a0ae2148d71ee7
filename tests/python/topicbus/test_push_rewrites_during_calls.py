"""TopicSet.push when the lookup of a record's cached topic runs Python code
(a cache mapping of the caller's) that re-initialises the record: the topic
is filed under the ticker and data type the lookup used, so a topic for the
record's new data type is never cached under the old one."""
import pytest

from velmora.base.quenlo.brivet import BarData
from velmora.base.quenlo.quenlo import MarketData


class RewritingCache:
    """A per-ticker cache that is not a dict: its lookup runs `action` once
    and finds nothing."""

    def __init__(self, action):
        self.action = action
        self.items = {}

    def __getitem__(self, code):
        action, self.action = self.action, None
        if action is not None:
            action()
        return self.items[code]

    def __setitem__(self, code, topic):
        self.items[code] = topic


def test_a_record_re_initialised_during_the_lookup_is_refused_and_nothing_is_cached(topic_set):
    bar = BarData(ticker="X", timestamp=1.0, high_price=2.0, low_price=1.0, close_price=1.5)
    cache = RewritingCache(lambda: MarketData.__init__(bar, ticker="X", timestamp=2.0))
    topic_set.push_topic_map["X"] = cache
    with pytest.raises(RuntimeError, match="BarData object was re-initialised while its topic was looked up"):
        topic_set.push(bar)
    assert cache.items == {}
    # The record as it is now (data type 0) gets its own topic, filed under 0.
    topic = topic_set.push(bar)
    assert str(topic) == "realtime.X.GenericMarketData" and cache.items == {0: topic}
    fresh = BarData(ticker="X", timestamp=3.0, high_price=2.0, low_price=1.0, close_price=1.5)
    assert str(topic_set.push(fresh)) == "realtime.X.BarData" and set(cache.items) == {0, 40}
