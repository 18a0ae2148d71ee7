"""Slot 2 of the engine's C-level table, c_put_one: what put(topic=t,
key=value) does, for C callers (a simulator's order updates and reports)
without building a call. It must queue the same message, refuse what put
refuses with the same texts, and let a Python subclass's put run instead."""
import ctypes
import re
import sys

import pytest

from capi_helpers import vtable_slots
from pulvane.buscore import Pulvane
from pulvane.orlet import Topic

put_one = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.py_object, ctypes.py_object, ctypes.py_object)(
    vtable_slots(Pulvane, 3)[2])


def received(engine, topic):
    got = []
    engine.register_handler(topic=topic, handler=lambda **kw: got.append(list(kw.items())))
    return got


def test_queues_what_put_queues():
    topic = Topic("updates")
    by_slot, by_put = Pulvane(capacity=8), Pulvane(capacity=8)
    slot_got, put_got = received(by_slot, topic), received(by_put, topic)
    value = object()
    assert put_one(by_slot, topic, "order", value) == 0
    by_put.put(topic=topic, order=value)
    assert by_slot.pending == by_put.pending == 1
    by_slot.drain(), by_put.drain()
    assert slot_got == put_got == [[("order", value), ("topic", topic)]]


@pytest.mark.parametrize("key, text", [("topic", "put() got multiple values for argument 'topic'"),
                                       (5, "keywords must be strings")])
def test_a_key_put_could_not_take_is_refused(key, text):
    engine = Pulvane(capacity=8)
    with pytest.raises(TypeError, match=re.escape(text)):
        put_one(engine, Topic("t"), key, 1)
    assert engine.pending == 0


def test_refusals_read_as_put_s():
    engine = Pulvane(capacity=1)
    texts = []
    for call in (lambda: engine.put(topic="t", order=1), lambda: put_one(engine, "t", "order", 1)):
        with pytest.raises(TypeError) as refused:
            call()
        texts.append(str(refused.value))
    assert texts == ["Argument 'topic' has incorrect type (expected pulvane.orlet.Topic, got str)"] * 2
    put_one(engine, Topic("t"), "order", 1)
    texts = []
    for call in (lambda: engine.put(topic=Topic("t"), order=2), lambda: put_one(engine, Topic("t"), "order", 2)):
        with pytest.raises(RuntimeError) as refused:
            call()
        texts.append(str(refused.value))
    assert texts == ["event queue is full (1 messages)"] * 2
    assert engine.pending == 1 and engine.dropped == 0
    engine.drain()


def test_a_subclass_s_put_runs_instead():
    class Counting(Pulvane):
        def put(self, *args, **kwargs):
            self.calls = getattr(self, "calls", []) + [(args, list(kwargs))]
            return super().put(**kwargs)

    engine = Counting(capacity=8)
    topic = Topic("t")
    assert put_one(engine, topic, "report", 7) == 0
    assert engine.calls == [((), ["topic", "report"])] and engine.pending == 1
    engine.drain()

    class Refusing(Pulvane):
        def put(self, **kwargs):
            raise LookupError("no")

    with pytest.raises(LookupError):
        put_one(Refusing(capacity=8), topic, "report", 7)
    assert sys.exc_info() == (None, None, None)
