"""The module: its exports, the singletons, the start-up that starts
nothing, and the topic matcher with Python's `re` as pattern test."""
import os

import pytest

from pulvane.buscore import Pulvane, PulvaneEx
from pulvane.orlet import Topic
from velmora.engine import topicbus
from capi_helpers import capsule_word
from topicbus_helpers import Matcher, word

def test_exports_and_singletons():
    capi = topicbus.__capi__
    # Variable entries hold the variables' addresses: they read the live objects.
    assert capsule_word(capi["TOPIC"]) == id(topicbus.TOPIC)
    assert capsule_word(capi["PULVANE"]) == id(topicbus.PULVANE)
    assert type(topicbus.PULVANE) is PulvaneEx and isinstance(topicbus.PULVANE, Pulvane)
    assert type(topicbus.TOPIC) is topicbus.TopicSet
    assert topicbus.__test__ == {}


def test_import_starts_no_thread(fresh_python):
    proc = fresh_python("""
        import os
        import pulvane.buscore, velmora.base.quenlo.quenlo, velmora.exchange_profile.venuecal
        before = len(os.listdir('/proc/self/task'))
        from velmora.engine import topicbus
        print(len(os.listdir('/proc/self/task')) - before, topicbus.PULVANE.is_running)
    """, env={**os.environ})
    assert proc.stdout.split() == ["0", "False"]


@pytest.fixture(scope="module")
def matcher():
    return Matcher(topicbus.__capi__)


@pytest.mark.parametrize("template, topic, steps", [
    ("realtime.{ticker}.{dtype}", "realtime.600000.TickData",
     [(1, "realtime"), (1, "600000"), (1, "TickData")]),
    ("realtime.{ticker}.{dtype}", "realtime.{ticker}.{dtype}", [(1, "realtime.{ticker}.{dtype}")]),
    ("md./^60/.x", "md.600000.x", [(1, "md"), (1, None), (1, "x")]),
    ("md./^00/", "md.600000", [(1, "md"), (0, None)]),
    ("md./(/", "md.600000", [(1, "md"), (0, None)]),
    ("md./^60\\.SH$/", "md.{t}", [(1, "md"), (0, None)]),
    ("eod", "eod_done", [(0, None)]),
])
def test_matching_with_python_patterns_without_the_lock_held(matcher, template, topic, steps):
    assert matcher.steps(Topic(template), Topic(topic)) == steps


def test_the_pattern_searches_exactly_one_filled_part(matcher):
    filled = Topic("md.{t}").format(t="600000.SH")
    assert matcher.steps(Topic("md./^60\\d+\\.SH$/"), filled) == [(1, "md"), (1, None)]
    assert matcher.steps(Topic("md./^60\\d+$/"), filled) == [(1, "md"), (0, None)]


def test_two_different_topics_without_parts_give_no_steps(matcher):
    first, second = Topic(""), Topic("")
    assert matcher.match(word(first, 24), word(second, 24)) is None
    assert matcher.match(0, word(second, 24)) is None
