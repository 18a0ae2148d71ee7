"""The consumer thread: none before start(), dispatch on its own thread
between start() and stop(), stop() from a handler or from several threads
at once, the engine kept alive by its running consumer, a KeyboardInterrupt
of a handler sent on to the main thread, and a clean interpreter exit while
it runs."""
import gc
import os
import signal
import textwrap
import threading
import time
import weakref

import pytest

from pulvane.buscore import Pulvane
from pulvane.orlet import Topic


def wait_for(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.001)


def test_the_consumer_dispatches_in_order_on_its_own_thread(engine):
    topic = Topic("on_order")
    received = []
    engine.register_handler(topic=topic, handler=lambda **kw: received.append((kw["n"], threading.get_ident())))
    assert engine.is_running is False
    engine.start()
    engine.start()  # already running: nothing more
    assert engine.is_running is True
    for n in range(200):
        while True:
            try:
                engine.put(topic=topic, n=n)
                break
            except RuntimeError:  # full: the consumer catches up
                time.sleep(0.001)
    wait_for(lambda: len(received) == 200)
    engine.stop()
    assert engine.is_running is False
    assert [n for n, _ in received] == list(range(200))
    assert {ident for _, ident in received} != {threading.get_ident()}


def test_stop_leaves_later_messages_queued_and_start_resumes(engine):
    topic = Topic("eod")
    received = []
    engine.register_handler(topic=topic, handler=lambda **kw: received.append(kw["n"]))
    engine.start()
    engine.stop()
    engine.stop()  # not running: nothing to do
    engine.put(topic=topic, n=1)
    time.sleep(0.05)
    assert received == [] and engine.pending == 1
    engine.start()
    wait_for(lambda: received == [1])


def test_a_handler_stops_its_own_consumer_after_the_current_message(engine, unraisable):
    topic = Topic("eod")
    received = []

    def stop_at_one(**kwargs):
        received.append(kwargs["n"])
        if kwargs["n"] == 1:
            engine.stop()  # returns at once: this thread is the consumer
            engine.stop()

    engine.register_handler(topic=topic, handler=stop_at_one)
    for n in range(3):
        engine.put(topic=topic, n=n)
    engine.start()
    wait_for(lambda: 1 in received)
    engine.stop()  # from here: waits until that consumer has ended
    assert (received, unraisable, engine.pending, engine.is_running) == ([0, 1], [], 1, False)
    engine.start()
    wait_for(lambda: received == [0, 1, 2])


def test_a_handler_cannot_restart_the_consumer_it_stopped(engine):
    topic = Topic("eod")
    errors = []

    def stop_and_start(**kwargs):
        engine.stop()
        try:
            engine.start()
        except RuntimeError as error:
            errors.append(str(error))

    engine.register_handler(topic=topic, handler=stop_and_start)
    engine.put(topic=topic)
    engine.start()
    wait_for(lambda: errors)
    assert "stopping" in errors[0]
    engine.stop()
    assert engine.is_running is False


@pytest.mark.parametrize("second_call", ["stop", "start"])
def test_a_stop_in_progress_is_waited_for_by_other_threads(engine, second_call):
    """While one thread stops the engine and the consumer is still inside a
    handler, stop() or start() on another thread returns only after that
    consumer has ended; start() then runs a new one."""
    topic = Topic("eod")
    entered, release = threading.Event(), threading.Event()
    finished = []

    def slow(**kwargs):
        entered.set()
        release.wait(10)
        finished.append(kwargs["n"])

    engine.register_handler(topic=topic, handler=slow)
    engine.put(topic=topic, n=1)
    engine.start()
    assert entered.wait(10)
    first = threading.Thread(target=engine.stop)
    first.start()
    releaser = threading.Timer(0.2, release.set)
    try:
        wait_for(lambda: engine.is_running is False)  # the first stop is under way
        releaser.start()
        getattr(engine, second_call)()
        assert finished == [1]
        first.join(10)
        assert not first.is_alive()
        assert engine.is_running is (second_call == "start")
        engine.put(topic=topic, n=2)
        engine.start()
        wait_for(lambda: finished == [1, 2])
    finally:
        release.set()
        releaser.cancel()
        first.join(10)


@pytest.mark.parametrize("stop_in_handler", [False, True], ids=["stopped by the caller", "stopped by a handler"])
def test_a_started_engine_lives_and_works_until_stop_even_when_dropped(stop_in_handler):
    class Engine(Pulvane):  # a subclass, so that it can be referenced weakly
        pass

    topic = Topic("eod")
    received = []

    def handler(**kwargs):
        received.append(kwargs["n"])
        if kwargs.get("stop"):
            alive().stop()

    engine = Engine(capacity=8)
    engine.register_handler(topic=topic, handler=handler)
    alive = weakref.ref(engine)
    engine.start()
    del engine
    gc.collect()
    assert alive() is not None and alive().is_running
    alive().put(topic=topic, n=1)
    wait_for(lambda: received == [1])
    assert alive() is not None
    if stop_in_handler:
        alive().put(topic=topic, n=2, stop=True)
    else:
        alive().stop()

    def collected():  # its hooks refer back to it: a cycle for the collector
        gc.collect()
        return alive() is None
    # Once its consumer has ended, nothing keeps the engine.
    wait_for(collected)


@pytest.fixture
def restore_sigint():
    previous = signal.getsignal(signal.SIGINT)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("sigint", ["Python's default", "the program's own"])
def test_a_keyboard_interrupt_of_a_handler_on_the_consumer_goes_to_the_main_thread(engine, unraisable,
                                                                                  restore_sigint, sigint):
    """The consumer has no caller to raise it to: the interrupt is reported,
    then set pending as if Ctrl-C were pressed, so the main thread's SIGINT
    handler runs there (the default one raises KeyboardInterrupt wherever
    the main thread is), and the consumer goes on with the next messages."""
    topic = Topic("eod")
    received = []

    def handler(**kwargs):
        received.append(kwargs["n"])
        if kwargs["n"] == 1:
            raise KeyboardInterrupt

    engine.register_handler(topic=topic, handler=handler)
    for n in range(4):
        engine.put(topic=topic, n=n)
    if sigint == "the program's own":
        handled = []
        signal.signal(signal.SIGINT, lambda signum, frame: handled.append((signum, threading.get_ident())))
        engine.start()
        wait_for(lambda: handled and len(received) == 4)
        assert handled == [(signal.SIGINT, threading.get_ident())]
    else:
        signal.signal(signal.SIGINT, signal.default_int_handler)
        with pytest.raises(KeyboardInterrupt):  # in this thread's wait
            engine.start()
            wait_for(lambda: False, timeout=30)
        wait_for(lambda: len(received) == 4)
    assert engine.is_running and received == [0, 1, 2, 3]
    assert [(r.exc_type, r.object) for r in unraisable] == [(KeyboardInterrupt, handler)]


def test_producers_on_other_threads_and_the_consumer_share_the_queue():
    engine = Pulvane(capacity=64)
    topic = Topic("md.{source}")
    received = []
    engine.register_handler(topic=topic, handler=lambda **kw: received.append((kw["source"], kw["n"])))
    engine.start()

    def produce(source):
        for n in range(300):
            while True:
                try:
                    engine.put(topic=topic(source=source), source=source, n=n)
                    break
                except RuntimeError:
                    time.sleep(0.0005)

    producers = [threading.Thread(target=produce, args=(s,)) for s in ("a", "b", "c")]
    for thread in producers:
        thread.start()
    for thread in producers:
        thread.join()
    wait_for(lambda: len(received) == 900)
    engine.stop()
    for source in ("a", "b", "c"):
        assert [n for s, n in received if s == source] == list(range(300))


def test_no_thread_before_start_and_exit_with_a_running_consumer(fresh_python):
    proc = fresh_python("""
        import os
        before = len(os.listdir('/proc/self/task'))
        from pulvane.buscore import PulvaneEx
        from pulvane.orlet import Topic
        engine = PulvaneEx()
        assert len(os.listdir('/proc/self/task')) == before, 'a thread was started'
        engine.start()
        assert len(os.listdir('/proc/self/task')) == before + 1
        engine.put(topic=Topic('eod'))
        print('started')
    """, env={**os.environ})
    assert proc.stdout.strip() == "started"


EXIT_SCENARIOS = {
    # The only reference is the running consumer's; the handler is busy and
    # more messages wait when the interpreter exits.
    "dropped while a handler runs": """
        entered = threading.Event()
        def handler(**kw):
            entered.set()
            time.sleep(0.2)
            print('handled', kw['n'], flush=True)
        engine.register_handler(topic=topic, handler=handler)
        for n in range(3):
            engine.put(topic=topic, n=n)
        engine.start()
        entered.wait(10)
        del engine
    """,
    # A handler that keeps the queue busy, in a cycle with its engine.
    "feeding itself": """
        def handler(**kw):
            engine.put(topic=topic)
        engine.register_handler(topic=topic, handler=handler)
        engine.start()
        engine.put(topic=topic)
        time.sleep(0.05)
        print('handled 0', flush=True)
    """,
    # The consumer was told to stop by its own handler just before exit.
    "stopped by its handler": """
        done = threading.Event()
        def handler(**kw):
            engine.stop()
            print('handled', kw['n'], flush=True)
            done.set()
        engine.register_handler(topic=topic, handler=handler)
        engine.put(topic=topic, n=0)
        engine.start()
        done.wait(10)
    """,
}


@pytest.mark.parametrize("scenario", EXIT_SCENARIOS.values(), ids=list(EXIT_SCENARIOS))
def test_the_interpreter_exits_cleanly_with_a_started_engine(fresh_python, scenario):
    prelude = """
        import threading, time
        from pulvane.buscore import Pulvane
        from pulvane.orlet import Topic
        topic = Topic('eod')
        engine = Pulvane(capacity=8)
    """
    code = textwrap.dedent(prelude) + textwrap.dedent(scenario) + "print('exiting', flush=True)\n"
    proc = fresh_python(code, env={**os.environ}, check=False)
    assert proc.returncode == 0, proc.stderr
    assert "handled 0" in proc.stdout and "exiting" in proc.stdout
    assert "Traceback" not in proc.stderr and "Exception ignored" not in proc.stderr, proc.stderr
