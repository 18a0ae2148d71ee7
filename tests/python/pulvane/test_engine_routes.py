"""An engine remembers which hooks a topic's messages go to: every change of
the hooks between two messages of the same topic must still be honoured, and
a topic made where a freed one lived must not inherit its hooks."""
import pytest

from pulvane.nimbel import EventHook
from pulvane.orlet import Topic
from pulvane_helpers import word

TEMPLATE = Topic("realtime.{ticker}.{dtype}")


def message_topic(ticker="600000.SH", dtype="TickData"):
    return TEMPLATE(ticker=ticker, dtype=dtype)


def recorder(name, calls):
    return lambda **kwargs: calls.append((name, kwargs.get("n")))


def add_exact(engine, calls):
    engine.register_handler(topic=message_topic(), handler=recorder("exact", calls))


def add_generic(engine, calls):
    engine.register_handler(topic=TEMPLATE(ticker="600000.SH"), handler=recorder("generic", calls))


def add_pattern(engine, calls):
    engine.register_handler(topic=Topic("realtime./^60/.{dtype}"), handler=recorder("pattern", calls))


def drop_exact(engine, calls):
    engine.unregister_hook(message_topic())


def drop_generic(engine, calls):
    engine.unregister_hook(TEMPLATE(ticker="600000.SH"))


def replace_generic(engine, calls):
    hook = EventHook.__new__(EventHook, TEMPLATE(ticker="600000.SH"), engine)
    hook.add_handler(recorder("replacement", calls))
    engine.register_hook(hook)


def add_handler_to_exact(engine, calls):
    engine.get_hook(message_topic()).add_handler(recorder("second exact", calls))


def many_generic(engine, calls):
    # More matching generic hooks than a remembered route holds.
    for i in range(12):
        engine.register_handler(topic=Topic(f"realtime.{{t{i}}}.TickData"), handler=recorder(f"many {i}", calls))


def nothing(engine, calls):
    pass


BOTH = (add_exact, add_generic)


# (hooks filed before the first message, change before the next two, hooks those reach)
@pytest.mark.parametrize("filed, change, second", [
    (BOTH, nothing, ["exact", "generic"]),
    (BOTH, add_pattern, ["exact", "generic", "pattern"]),
    (BOTH, drop_exact, ["generic"]),
    (BOTH, drop_generic, ["exact"]),
    (BOTH, replace_generic, ["exact", "replacement"]),
    (BOTH, add_handler_to_exact, ["exact", "second exact", "generic"]),
    (BOTH, many_generic, ["exact", "generic"] + [f"many {i}" for i in range(12)]),
    # The first message found no hook of one kind: the one filed since must be reached.
    ((add_generic,), add_exact, ["exact", "generic"]),
    ((add_exact,), add_generic, ["exact", "generic"]),
])
def test_hooks_changed_between_two_messages_of_a_topic_are_honoured(engine, filed, change, second):
    calls = []
    for add in filed:
        add(engine, calls)
    topic = message_topic()
    engine.put(topic=topic, n=1)
    engine.drain()
    assert calls == [(add.__name__.removeprefix("add_"), 1) for add in filed]
    del calls[:]
    change(engine, calls)
    engine.put(topic=topic, n=2)
    engine.put(topic=topic, n=3)
    engine.drain()
    assert calls == [(name, 2) for name in second] + [(name, 3) for name in second]


def test_hooks_filed_by_a_handler_reach_the_message_being_dispatched(engine):
    # The exact hook's handler files a generic hook: the generic hooks are
    # looked up after the exact hook ran, for this very message too.
    calls = []
    topic = message_topic()

    def file_generic(**kwargs):
        calls.append(("exact", kwargs["n"]))
        if kwargs["n"] == 2:
            add_generic(engine, calls)

    engine.register_handler(topic=topic, handler=file_generic)
    for n in (1, 2, 3):
        engine.put(topic=topic, n=n)
        engine.drain()
    assert calls == [("exact", 1), ("exact", 2), ("generic", 2), ("exact", 3), ("generic", 3)]


def test_messages_dispatched_inside_a_handler_keep_each_topic_on_its_own_hooks(engine):
    calls = []
    first, second = message_topic(dtype="TickData"), message_topic(dtype="TransactionData")

    def relay(**kwargs):
        calls.append(("first", kwargs["n"]))
        engine.put(topic=second, n=kwargs["n"])
        engine.drain()

    engine.register_handler(topic=first, handler=relay)
    engine.register_handler(topic=second, handler=recorder("second", calls))
    add_generic(engine, calls)
    for n in (1, 2):
        engine.put(topic=first, n=n)
        engine.drain()
    assert calls == [("first", 1), ("second", 1), ("generic", 1), ("generic", 1),
                     ("first", 2), ("second", 2), ("generic", 2), ("generic", 2)]


def test_a_topic_made_where_a_freed_one_lived_gets_its_own_hooks(engine):
    calls = []
    engine.register_handler(topic=Topic("feed.AA"), handler=recorder("AA", calls))
    engine.register_handler(topic=Topic("feed.BB"), handler=recorder("BB", calls))
    old = Topic("feed.AA")
    address = word(old, 24)
    engine.put(topic=old, n=1)
    engine.drain()
    del old
    # Records of one size come back from the allocator at the address just
    # freed; the ones that land elsewhere stay alive so the next try can.
    tries = []
    while len(tries) < 50:
        tries.append(Topic("feed.BB"))
        if word(tries[-1], 24) == address:
            break
    else:
        pytest.skip("the allocator never reused the freed record's address")
    engine.put(topic=tries[-1], n=2)
    engine.drain()
    assert calls == [("AA", 1), ("BB", 2)]
