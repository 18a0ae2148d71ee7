"""The consumer thread: none before start(), dispatch on its own thread
between start() and stop(), and a clean interpreter exit while it runs."""
import os
import threading
import time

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


def test_a_handler_cannot_stop_its_own_consumer(engine):
    topic = Topic("eod")
    errors = []

    def stop_me(**kwargs):
        try:
            engine.stop()
        except RuntimeError as error:
            errors.append(str(error))

    engine.register_handler(topic=topic, handler=stop_me)
    engine.start()
    engine.put(topic=topic)
    wait_for(lambda: errors)
    assert "own consumer thread" in errors[0]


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
