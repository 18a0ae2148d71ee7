"""The engine as other modules read it: its first fields, the queue record,
the two hook maps and what they hold."""
import sys

import pytest

from pulvane.buscore import Pulvane, PulvaneEx
from pulvane.nimbel import EventHook
from pulvane.orlet import Topic
from pulvane_helpers import engine_record, map_contents, map_record, word


def test_first_fields_are_queue_maps_and_owner():
    engine = Pulvane(capacity=5)
    queue = engine_record(engine)
    assert (queue.capacity, queue.count, queue.head, queue.tail) == (5, 0, 0, 0)
    assert queue.slots
    exact, generic = map_record(engine, True), map_record(engine, False)
    assert word(engine, 32) != word(engine, 40)
    for hook_map in (exact, generic):
        assert (hook_map.size, hook_map.value_size, hook_map.entry_size, hook_map.seed) == (0, 8, 64, 0)
    assert word(engine, 64) == id(engine)  # the owner to make hooks with


def test_pulvane_ex_is_a_pulvane_made_without_arguments():
    engine = PulvaneEx()
    assert isinstance(engine, Pulvane)
    assert engine.capacity == engine_record(engine).capacity == 65536


@pytest.mark.parametrize("capacity, error", [
    (0, ValueError), (-1, OverflowError), ("8", TypeError), (2**64, OverflowError),
    # Slot arrays whose size in bytes overflows: refused before anything is allocated.
    (2**61, ValueError), (2**62, ValueError), (2**64 - 1, ValueError),
])
def test_bad_capacities_are_refused(capacity, error):
    with pytest.raises(error):
        Pulvane(capacity=capacity)


def test_a_large_capacity_is_still_accepted():
    assert Pulvane(capacity=2**20).capacity == 2**20


def test_hooks_are_filed_by_exactness_with_the_engine_as_owner(engine):
    handler = lambda **kwargs: None
    exact, template = Topic("on_order"), Topic("launch_order.{ticker}")
    engine.register_handler(topic=exact, handler=handler)
    engine.register_handler(topic=template, handler=handler)
    assert [key for key, _ in map_contents(engine, True)] == ["on_order"]
    assert [key for key, _ in map_contents(engine, False)] == ["launch_order.{ticker}"]
    hook = engine.get_hook(template)
    assert isinstance(hook, EventHook) and hook.owner is engine and hook.topic is template
    # Another Topic object of the same text finds the same hook.
    assert engine.get_hook(Topic("launch_order.{ticker}")) is hook
    assert engine.get_hook(Topic("eod")) is None


def test_the_map_holds_one_reference_per_filed_hook(engine):
    hook = EventHook(Topic("eod"), engine)
    refs = sys.getrefcount(hook)
    engine.register_hook(hook)
    assert sys.getrefcount(hook) == refs + 1
    engine.register_hook(hook)  # filing it again does not add a reference
    assert sys.getrefcount(hook) == refs + 1

    replacement = EventHook(Topic("eod"), engine)
    engine.register_hook(replacement)  # replaces the first, releasing its reference
    assert sys.getrefcount(hook) == refs
    assert engine.get_hook(Topic("eod")) is replacement
    assert engine.unregister_hook(Topic("eod")) is replacement
    assert engine.unregister_hook(Topic("eod")) is None
    assert map_record(engine, True).size == 0


def test_unregistering_the_last_handler_takes_the_hook_out(engine):
    class Receiver:
        def on_event(self, **kwargs):
            pass

    receiver = Receiver()
    topic = Topic("cancel_order.{ticker}")
    engine.register_handler(topic=topic, handler=receiver.on_event)
    engine.register_handler(topic, receiver.on_event)
    assert engine.get_hook(topic).n_handlers == 1
    engine.unregister_handler(topic=topic, handler=receiver.on_event)  # a fresh, equal bound method
    assert engine.get_hook(topic) is None
    engine.unregister_handler(topic=topic, handler=receiver.on_event)  # nothing left: no error


@pytest.mark.parametrize("call", [
    lambda e: e.register_handler(topic="eod", handler=print),
    lambda e: e.register_handler(topic=None, handler=print),
    lambda e: e.register_handler(topic=Topic("eod"), handler=42),
    lambda e: e.register_hook(Topic("eod")),
    lambda e: e.get_hook("eod"),
])
def test_wrong_argument_types_raise_type_error(engine, call):
    with pytest.raises(TypeError):
        call(engine)


def test_the_empty_topic_cannot_have_handlers(engine):
    with pytest.raises(ValueError):
        engine.register_handler(topic=Topic(""), handler=print)
