"""Calls bound by the shared argument binder: each mistake gets the one
standard text, whichever class or method it is made on."""
import pytest

from pulvane.buscore import Pulvane
from pulvane.nimbel import EventHook
from pulvane.orlet import Topic

TEMPLATE = Topic("launch_order.{ticker}")


@pytest.mark.parametrize("call, text", [
    (lambda e: e.put(Topic("eod")), "put() takes exactly 0 positional arguments (1 given)"),
    (lambda e: e.put(order=1), "put() needs keyword-only argument topic"),
    (lambda e: Topic(), "Topic() missing required argument 'topic' (pos 1)"),
    (lambda e: Topic("eod", "bod"), "Topic() takes exactly 1 positional argument (2 given)"),
    (lambda e: Topic(b"eod"), "Argument 'topic' has incorrect type (expected str, got bytes)"),
    (lambda e: TEMPLATE.format("x"), "format() takes exactly 0 positional arguments (1 given)"),
    (lambda e: TEMPLATE("x", ticker="y"), "format() takes exactly 0 positional arguments (1 given)"),
    (lambda e: EventHook(Topic("eod")), "EventHook() missing required argument 'owner' (pos 2)"),
    (lambda e: Pulvane(1, 2), "Pulvane() takes at most 1 positional argument (2 given)"),
    (lambda e: Pulvane(size=3), "Pulvane() got an unexpected keyword argument 'size'"),
    (lambda e: e.register_handler(Topic("eod"), print, topic=Topic("eod")),
     "argument for register_handler() given by name ('topic') and position (1)"),
    (lambda e: e.unregister_handler(topic=Topic("eod")),
     "unregister_handler() missing required argument 'handler' (pos 2)"),
])
def test_mistakes_get_the_standard_texts(engine, call, text):
    with pytest.raises(TypeError) as err:
        call(engine)
    assert str(err.value) == text
    assert engine.pending == 0


def test_arguments_bind_by_position_or_name(engine):
    topic = Topic(topic="eod")
    seen = []
    engine.register_handler(topic, seen.append)
    engine.unregister_handler(handler=seen.append, topic=topic)
    assert engine.get_hook(topic) is None
    assert Pulvane(capacity=3).capacity == Pulvane(3).capacity == 3
    assert str(Topic("launch_order.{ticker}").format(**{"ticker": "A"})) == "launch_order.A"
