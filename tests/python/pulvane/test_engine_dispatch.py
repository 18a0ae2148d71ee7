"""Queueing and dispatching: order, exact then generic hooks, keyword-only
Python handlers, C handlers with the 64-byte payload, and payload release."""
import gc
import weakref

import pytest

from pulvane.buscore import Pulvane
from pulvane.nimbel import EventHook
from pulvane.orlet import Topic
from pulvane_helpers import C_HANDLER, Payload, append_c_handler, engine_record, object_at, word


class Recorder:
    def __init__(self, name, calls):
        self.name, self.calls = name, calls

    def __call__(self, *args, **kwargs):
        self.calls.append((self.name, args, kwargs))


def test_messages_leave_in_order_and_handlers_get_keywords_only(engine):
    calls = []
    order_topic, report_topic = Topic("on_order"), Topic("on_report")
    engine.register_handler(topic=order_topic, handler=Recorder("order", calls))
    engine.register_handler(topic=report_topic, handler=Recorder("report", calls))
    engine.put(topic=order_topic, order=1)
    engine.put(topic=report_topic, report=2, extra="x")
    engine.put(topic=order_topic, order=3)
    assert engine.pending == 3
    assert engine.drain() == 3
    assert engine.pending == 0
    assert calls == [
        ("order", (), {"order": 1, "topic": order_topic}),
        ("report", (), {"report": 2, "extra": "x", "topic": report_topic}),
        ("order", (), {"order": 3, "topic": order_topic}),
    ]
    assert engine.run_once() is False


# Generic templates that all match realtime.600000.TickData and call no pattern,
# so the engine remembers the route of a topic that meets them.
MATCHING_TEMPLATES = ["realtime.{ticker}.{dtype}", "realtime.(600000|600010).{dtype}", "realtime.{ticker}.TickData",
                      "realtime.600000.{dtype}", "realtime.(600000|600001).TickData",
                      "realtime.{code}.(TickData|TransactionData)", "realtime.(000001|600000).(OrderData|TickData)",
                      "{channel}.600000.TickData"]


@pytest.mark.parametrize("filed, reached", [
    # A pattern part keeps the route from being remembered: every message is matched afresh.
    pytest.param(["realtime.{ticker}.{dtype}", "realtime.(600000|600010).{dtype}", "realtime.{ticker}",
                  "realtime./^60/.TickData", "realtime.600000.TickData", "realtime./^00/.{dtype}"],
                 ["realtime.600000.TickData", "realtime.{ticker}.{dtype}", "realtime.(600000|600010).{dtype}",
                  "realtime./^60/.TickData"], id="with patterns"),
    # No pattern: the messages after the first take the remembered route.
    *(pytest.param(MATCHING_TEMPLATES[:n], MATCHING_TEMPLATES[:n], id=f"{n} generic, remembered")
      for n in range(2, len(MATCHING_TEMPLATES) + 1)),
    pytest.param(["realtime.600000.TickData"] + MATCHING_TEMPLATES[:3],
                 ["realtime.600000.TickData"] + MATCHING_TEMPLATES[:3], id="exact and 3 generic, remembered"),
])
def test_exact_hook_first_then_matching_generic_hooks_in_filing_order(engine, filed, reached):
    calls = []
    for text in filed:
        engine.register_handler(topic=Topic(text), handler=Recorder(text, calls))
    message = Topic("realtime.{ticker}.{dtype}").format(ticker="600000", dtype="TickData")
    engine.put(topic=message, n=1)
    engine.put(topic=message, n=2)
    engine.drain()
    assert [(name, kwargs["n"]) for name, _, kwargs in calls] == [(name, n) for n in (1, 2) for name in reached]


def test_a_generic_hook_reaches_messages_of_filled_dotted_tickers(engine):
    calls = []
    template = Topic("realtime.{ticker}.{dtype}")
    engine.register_handler(topic=template(ticker="600000.SH"), handler=Recorder("sim", calls))
    engine.put(topic=template(ticker="600000.SH", dtype="TickData"))
    engine.put(topic=template(ticker="600010.SH", dtype="TickData"))
    engine.drain()
    assert [str(kwargs["topic"]) for _, _, kwargs in calls] == ["realtime.600000.SH.TickData"]


def test_a_message_on_a_template_topic_reaches_the_hook_filed_under_that_key(engine):
    calls = []
    template = Topic("launch_order.{ticker}")
    engine.register_handler(topic=template, handler=Recorder("t", calls))
    engine.put(topic=Topic("launch_order.{ticker}"), order=1)
    engine.drain()
    assert len(calls) == 1


def test_hooks_are_looked_up_at_dispatch_time(engine):
    calls = []
    topic = Topic("eod")
    engine.register_handler(topic=topic, handler=Recorder("eod", calls))
    engine.put(topic=topic)
    engine.unregister_hook(topic)  # as another module pops the key
    engine.drain()
    assert calls == []


def test_put_takes_keywords_only_and_a_topic(engine):
    with pytest.raises(TypeError):
        engine.put(Topic("eod"))
    with pytest.raises(TypeError, match="topic"):
        engine.put(order=1)
    with pytest.raises(TypeError, match="Argument 'topic' has incorrect type"):
        engine.put(topic="eod")
    assert engine.pending == 0


def test_a_full_queue_refuses_and_keeps_what_it_holds():
    engine = Pulvane(capacity=2)
    topic = Topic("eod")
    marker = type("Marker", (), {})()
    engine.put(topic=topic, n=1)
    engine.put(topic=topic, n=2)
    with pytest.raises(RuntimeError, match="full"):
        engine.put(topic=topic, n=marker)
    record = engine_record(engine)
    assert (record.count, record.tail) == (2, 0)
    alive = weakref.ref(marker)
    del marker
    assert alive() is None  # the refused payload was released at once


def test_payloads_are_released_after_dispatch(engine):
    class Order:
        pass

    order = Order()
    alive = weakref.ref(order)
    topic = Topic("on_order")
    engine.register_handler(topic=topic, handler=lambda **kwargs: None)
    engine.put(topic=topic, order=order)
    del order
    assert alive() is not None  # the queued payload holds it
    engine.drain()
    assert alive() is None


def test_c_handlers_get_the_payload_and_their_user_with_the_lock_held(engine):
    topic = Topic("on_order")
    hook = EventHook.__new__(EventHook, topic, engine)
    engine.register_hook(hook)
    seen = []

    @C_HANDLER
    def on_message(payload, user):
        block = Payload.from_address(payload)
        seen.append({
            "args": block.args - payload, "topic": block.topic, "free": bool(block.free), "user": user,
            "py_topic": object_at(block.py_topic), "py_args": object_at(block.py_args),
            "kwargs": object_at(block.py_kwargs), "topic_kwargs": object_at(block.py_topic_kwargs),
        })

    append_c_handler(hook, on_message, 1234)
    engine.register_handler(topic=topic, handler=lambda **kwargs: seen.append("python"))
    engine.put(topic=topic, order="o")
    engine.drain()
    assert seen[0] == {"args": 32, "topic": word(topic, 24), "free": True, "user": 1234, "py_topic": topic,
                       "py_args": (), "kwargs": {"order": "o"}, "topic_kwargs": {"order": "o", "topic": topic}}
    assert seen[1] == "python"


def test_a_handler_removed_during_dispatch_is_not_called(engine):
    topic = Topic("eod")
    calls = []

    def first(**kwargs):
        calls.append("first")
        engine.unregister_handler(topic=topic, handler=second)

    def second(**kwargs):
        calls.append("second")

    engine.register_handler(topic=topic, handler=first)
    engine.register_handler(topic=topic, handler=second)
    engine.put(topic=topic)
    engine.drain()
    assert calls == ["first"]


def test_handlers_may_file_hooks_and_publish_while_dispatching(engine):
    template = Topic("md.{n}")
    calls = []

    def grow(**kwargs):
        calls.append(str(kwargs["topic"]))
        if len(calls) == 1:
            for i in range(40):  # forces the generic map to grow under the running dispatch
                engine.register_handler(topic=Topic(f"md.{{n}}.x{i}"), handler=grow)
            engine.put(topic=template(n="2"))

    engine.register_handler(topic=template, handler=grow)
    engine.put(topic=template(n="1"))
    assert engine.drain() == 2
    assert calls == ["md.1", "md.2"]


def test_handler_errors_are_reported_and_dispatch_goes_on(engine, unraisable):
    topic = Topic("eod")
    calls = []

    def broken(**kwargs):
        raise KeyError("boom")

    engine.register_handler(topic=topic, handler=broken)
    engine.register_handler(topic=topic, handler=lambda **kwargs: calls.append("after"))
    engine.put(topic=topic)
    engine.drain()
    assert calls == ["after"]
    assert [(type(seen.exc_value), seen.object) for seen in unraisable] == [(KeyError, broken)]


def test_bad_patterns_never_match_and_leave_no_error(engine):
    calls = []
    engine.register_handler(topic=Topic("md./(/"), handler=Recorder("bad", calls))
    engine.put(topic=Topic("md.x"))
    engine.drain()
    assert calls == []


def test_an_engine_in_a_cycle_with_its_hooks_and_handlers_is_collected():
    class Handler:
        def __call__(self, **kwargs):
            pass

    engine = Pulvane(capacity=4)
    handler = Handler()
    handler.engine = engine
    engine.register_handler(topic=Topic("eod"), handler=handler)
    engine.put(topic=Topic("eod"), handler=handler)  # an undispatched message too
    alive = weakref.ref(handler)
    del engine, handler
    gc.collect()
    assert alive() is None
