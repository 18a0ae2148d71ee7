"""TopicSet: the standard topics, the realtime-topic cache of push, and
parse of exact realtime topics."""
import copy
import ctypes
import pickle

import pytest

from pulvane.orlet import Topic
from velmora.base.quenlo.brivet import BarData
from velmora.base.quenlo.quenlo import MarketData
from velmora.engine.topicbus import TopicSet
from capi_helpers import vtable_slots
from topicbus_helpers import word

STANDARD = [("on_order", "on_order"), ("on_report", "on_report"), ("eod", "eod"), ("eod_done", "eod_done"),
            ("bod", "bod"), ("bod_done", "bod_done"), ("launch_order", "launch_order.{ticker}"),
            ("cancel_order", "cancel_order.{ticker}"), ("realtime", "realtime.{ticker}.{dtype}")]


def test_a_new_set_has_the_standard_topics_in_field_order(topic_set):
    for index, (name, text) in enumerate(STANDARD):
        topic = getattr(topic_set, name)
        assert type(topic) is Topic and str(topic) == text
        # The simulator reads them straight from the fields, in this order.
        assert word(topic_set, 32 + 8 * index) == id(topic)
    assert word(topic_set, 24) == id(topic_set.__dict__)
    assert topic_set.push_topic_map == {}
    assert word(topic_set, 104) == id(topic_set.push_topic_map)


def test_constructor_arguments_are_ignored():
    assert str(TopicSet(1, 2, x=3).eod) == "eod"


@pytest.mark.parametrize("name", [name for name, _ in STANDARD] + ["push_topic_map"])
def test_the_named_fields_are_read_only(topic_set, name):
    with pytest.raises(AttributeError):
        setattr(topic_set, name, Topic("x"))


def test_instances_have_a_dict_and_subclasses_their_own_attributes():
    class Mine(TopicSet):
        def __init__(self, label):
            self.label = label

    mine = Mine("a")
    assert mine.label == "a" and mine.__dict__ == {"label": "a"}
    assert str(mine.realtime) == "realtime.{ticker}.{dtype}"


@pytest.mark.parametrize("attempt", [pickle.dumps, copy.copy, lambda s: s.__setstate__({})])
def test_pickling_is_refused(topic_set, attempt):
    with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
        attempt(topic_set)


# ---- push ----

def test_push_makes_the_realtime_topic_once_per_ticker_and_type(topic_set):
    first = topic_set.push(MarketData(ticker="600000.SH", timestamp=1.0))
    assert str(first) == "realtime.600000.SH.GenericMarketData" and first.is_exact
    assert topic_set.push(MarketData(ticker="600000.SH", timestamp=2.0)) is first
    bar = topic_set.push(BarData(ticker="600000.SH", timestamp=3.0, high_price=2.0, low_price=1.0, close_price=1.5))
    assert str(bar) == "realtime.600000.SH.BarData"
    assert topic_set.push_topic_map == {"600000.SH": {0: first, 40: bar}}


def test_push_serves_whatever_the_cache_holds(topic_set):
    planted = Topic("anything")
    topic_set.push_topic_map["X"] = {0: planted}
    topic_set.push_topic_map["Y"] = {0: None}
    assert topic_set.push(MarketData(ticker="X", timestamp=0.0)) is planted  # format never ran
    assert topic_set.push(MarketData(ticker="Y", timestamp=0.0)) is None


@pytest.mark.parametrize("value", [None, "600000.SH", Topic("eod")])
def test_push_takes_only_market_data(topic_set, value):
    with pytest.raises(TypeError, match="Argument 'market_data' has incorrect type"):
        topic_set.push(value)


def test_push_refuses_a_record_without_header(topic_set):
    with pytest.raises(ValueError, match="has no header"):
        topic_set.push(MarketData.__new__(MarketData))
    assert topic_set.push_topic_map == {}


def test_a_pushed_topic_parses_back_even_with_a_dotted_ticker(topic_set):
    topic = topic_set.push(MarketData(ticker="000001.SZ", timestamp=0.0))
    assert topic_set.parse(topic) == {"ticker": "000001.SZ", "dtype": "GenericMarketData"}


# ---- parse ----

def test_parse_gives_one_entry_per_placeholder(topic_set):
    topic = Topic("realtime.600000.TickData")
    assert topic_set.parse(topic) == {"ticker": "600000", "dtype": "TickData"}


@pytest.mark.parametrize("text", ["realtime.{ticker}.{dtype}", "realtime.600000.{dtype}", "realtime.(a|b).x"])
def test_parse_refuses_topics_that_are_not_exact(topic_set, text):
    with pytest.raises(ValueError) as raised:
        topic_set.parse(Topic(text))
    assert str(raised.value) == f"Topic {text} is not an exact topic."


@pytest.mark.parametrize("text", ["realtime.600000", "realtime.600000.TickData.x", "eod", "bar.600000.TickData"])
def test_parse_refuses_exact_topics_of_another_shape(topic_set, text):
    with pytest.raises(ValueError) as raised:
        topic_set.parse(Topic(text))
    assert str(raised.value) == f"Topic {text} not match with realtime.{{ticker}}.{{dtype}}"


@pytest.mark.parametrize("value", [None, "realtime.a.b"])
def test_parse_takes_only_topics(topic_set, value):
    with pytest.raises(TypeError, match="Argument 'topic' has incorrect type"):
        topic_set.parse(value)


# ---- the C-level table ----

def table_slot(index, restype=ctypes.py_object):
    slots = vtable_slots(TopicSet, 2)
    return ctypes.PYFUNCTYPE(restype, ctypes.py_object, ctypes.py_object)(slots[index])


def test_the_table_runs_a_subclass_override_and_otherwise_the_c_code():
    class Logged(TopicSet):
        def push(self, market_data):
            self.pushed = market_data
            return super().push(market_data)

        def parse(self, topic):
            return {"overridden": True}

    record = MarketData(ticker="T", timestamp=0.0)
    logged = Logged()
    topic = table_slot(0)(logged, record)
    assert logged.pushed is record and str(topic) == "realtime.T.GenericMarketData"
    assert table_slot(1)(logged, topic) == {"overridden": True}
    assert table_slot(1)(TopicSet(), topic) == {"ticker": "T", "dtype": "GenericMarketData"}


class DictSubclass(dict):
    pass


# C callers use a slot's result as the C code would return it: a Topic (or
# None, which push returns for a kind cached as None) and a dict.
@pytest.mark.parametrize("slot, result, refusal", [
    (0, Topic("realtime.T.x"), None),
    (0, None, None),
    (0, ("pushed", 1), "Cannot convert tuple to Topic"),
    (0, "realtime.T.x", "Cannot convert str to Topic"),
    (0, {}, "Cannot convert dict to Topic"),
    (1, {"ticker": "T"}, None),
    (1, DictSubclass(ticker="T"), None),
    (1, None, "Cannot convert NoneType to dict"),
    (1, [("ticker", "T")], "Cannot convert list to dict"),
    (1, Topic("realtime.T.x"), "Cannot convert Topic to dict"),
])
def test_the_table_refuses_an_override_result_of_another_type(slot, result, refusal):
    class Overriding(TopicSet):
        def push(self, market_data):
            return result

        def parse(self, topic):
            return result

    argument = MarketData(ticker="T", timestamp=0.0) if slot == 0 else Topic("realtime.T.x")
    if refusal is None:
        assert table_slot(slot)(Overriding(), argument) is result
        return
    with pytest.raises(TypeError) as caught:
        table_slot(slot)(Overriding(), argument)
    assert str(caught.value) == refusal
    # The Python methods hand the override's result back as it is.
    assert getattr(Overriding(), ("push", "parse")[slot])(argument) is result