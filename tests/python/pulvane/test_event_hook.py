"""EventHook: made through __new__ from a Topic and an owner, holding its
evt_hook record, its topic and its Python handlers."""
import gc
import sys

import pytest

from pulvane.nimbel import EventHook
from pulvane.orlet import Topic
from pulvane_helpers import HANDLER_PYTHON, hook_entries, hook_record, text_at, topic_record


def test_new_hook_has_an_empty_record_and_keeps_its_topic_alive():
    owner = object()
    hook = EventHook.__new__(EventHook, Topic("launch_order.600000"), owner)
    record = hook_record(hook)
    assert (record.handlers, record.n_handlers) == (None, 0)
    assert hook.owner is owner
    gc.collect()
    # The temporary Topic lives on through the hook, and so does its record.
    assert str(hook.topic) == "launch_order.600000"
    record = topic_record(hook.topic)
    assert text_at(record.key, record.key_len) == "launch_order.600000"


def test_new_refuses_a_topic_that_is_not_a_topic():
    with pytest.raises(TypeError, match="Argument 'topic' has incorrect type"):
        EventHook.__new__(EventHook, "eod", None)
    with pytest.raises(TypeError):
        EventHook.__new__(EventHook, None, None)


class Receiver:
    def on_event(self, **kwargs):
        pass


def test_handlers_are_kept_once_and_removed_by_equality():
    hook = EventHook(Topic("eod"), None)
    receiver = Receiver()
    refs = sys.getrefcount(receiver)
    hook.add_handler(receiver.on_event)
    hook.add_handler(receiver.on_event)  # a fresh bound method, equal to the first
    assert hook.n_handlers == 1
    assert [entry.kind for entry in hook_entries(hook)] == [HANDLER_PYTHON]
    assert hook.handlers == [receiver.on_event]
    assert hook.remove_handler(receiver.on_event) is True
    assert hook.remove_handler(receiver.on_event) is False
    assert hook.n_handlers == 0
    assert hook_record(hook).handlers is None
    assert sys.getrefcount(receiver) == refs


def test_handlers_must_be_callable():
    with pytest.raises(TypeError):
        EventHook(Topic("eod"), None).add_handler(42)


def test_a_hook_in_a_cycle_with_its_handler_is_collected():
    import weakref

    class Handler:
        def __call__(self, **kwargs):
            pass

    handler = Handler()
    handler.hook = EventHook(Topic("eod"), None)
    handler.hook.add_handler(handler)
    alive = weakref.ref(handler)
    del handler
    gc.collect()
    assert alive() is None
