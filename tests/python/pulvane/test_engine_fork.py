"""Engines across fork(): the child has none of its parent's consumer threads.
Its engines are stopped engines with the queue, hooks and counters the parent
left; it may stop, drop or start them again, and it ends normally (exit
status 0, no signal, no hang), while the parent's engines go on working.

Each scenario runs in a fresh interpreter that forks, so that the child's
exit is a real interpreter exit (its at-exit handlers stop every engine)."""
import os
import textwrap

import pytest

PRELUDE = """
    import gc
    import os
    import signal
    import sys
    import threading
    import time
    import warnings
    import weakref

    from child_processes import wait_children
    from pulvane.buscore import Pulvane
    from pulvane.orlet import Topic

    # Newer interpreters warn that fork() with threads running may deadlock.
    warnings.filterwarnings("ignore", category=DeprecationWarning)

    class Engine(Pulvane):  # a subclass, so that it can be referenced weakly
        pass

    def wait_for(condition, timeout=20.0):
        deadline = time.monotonic() + timeout
        while not condition():
            assert time.monotonic() < deadline, "timed out"
            time.sleep(0.001)

    def keep_busy(engine, topic):
        # A handler that queues the next message: the consumer never rests.
        def again(**kwargs):
            try:
                engine.put(topic=topic)
            except RuntimeError:
                pass
        engine.register_handler(topic=topic, handler=again)
        engine.put(topic=topic)

    def start_all(engines):
        for engine in engines:
            engine.start()

    topic = Topic("eod")
    PARENT = os.getpid()

    def fork(child):
        # Runs child() in a forked child that then exits normally; returns
        # its exit code (negative: a signal, "killed": it hung).
        sys.stdout.flush()
        pid = os.fork()
        if pid == 0:
            signal.alarm(60)  # the child ends even if its parent is gone
            child()
            sys.exit(0)
        return wait_children([pid], 30)[0]

    def still_works(engine):
        # The parent's engine, started again if stopped, dispatches a new message.
        seen = threading.Event()
        check = Topic("check")
        engine.register_handler(topic=check, handler=lambda **kwargs: seen.set())
        engine.start()
        engine.put(topic=check)
        assert seen.wait(20)
        engine.stop()
        return engine.is_running
"""

SCENARIOS = {
    # Three consumers busy dispatching when the process is copied; the child
    # leaves them to its at-exit handlers.
    "busy engines, child exits": """
        engines = [Pulvane(capacity=16) for _ in range(3)]
        for engine in engines:
            keep_busy(engine, topic)
        start_all(engines)
        time.sleep(0.05)
        code = fork(lambda: None)
        print("child", code, [still_works(engine) for engine in engines])
    """,
    # An idle consumer waits on its empty queue when the process is copied.
    "idle engine, child exits": """
        engine = Pulvane(capacity=4)
        engine.start()
        time.sleep(0.05)
        code = fork(lambda: None)
        print("child", code, still_works(engine))
    """,
    # The child stops the engine, which it has no consumer of, and drops it:
    # the engine is freed there.
    "child stops and drops": """
        engines = [Engine(capacity=16), Engine(capacity=4)]
        keep_busy(engines[0], topic)
        start_all(engines)
        time.sleep(0.05)

        def child():
            assert [engine.is_running for engine in engines] == [False, False]
            alive = [weakref.ref(engine) for engine in engines]
            engines[0].stop()
            del engines[:]
            gc.collect()
            # The idle one is freed. The busy one may still be referenced
            # from the frame of a handler its parent's consumer was running
            # when the process was copied: that thread is not in the child,
            # and nothing can give its references back.
            assert alive[1]() is None
            print("child dropped its engines", flush=True)
        code = fork(child)
        print("child", code, [still_works(engine) for engine in engines])
    """,
    # The consumer is inside a handler (waiting, the interpreter lock let
    # go) with three messages queued behind it: the child finds them queued,
    # starts the engine again and its new consumer dispatches them and more.
    "child starts again": """
        engine = Pulvane(capacity=8)
        entered, release = threading.Event(), threading.Event()
        received = []

        def handler(**kwargs):
            received.append(kwargs["n"])
            if os.getpid() == PARENT and kwargs["n"] == 0:
                entered.set()
                release.wait(20)
        engine.register_handler(topic=topic, handler=handler)
        for n in range(4):
            engine.put(topic=topic, n=n)
        engine.start()
        assert entered.wait(20)

        def child():
            assert (engine.is_running, engine.pending, engine.dropped) == (False, 3, 0)
            engine.start()
            assert engine.is_running
            engine.put(topic=topic, n=4)
            wait_for(lambda: len(received) == 5)
            engine.stop()
            assert (received, engine.pending, engine.is_running) == ([0, 1, 2, 3, 4], 0, False)
            print("child dispatched", received, flush=True)
        code = fork(child)
        release.set()
        wait_for(lambda: len(received) == 4)
        engine.stop()
        print("child", code, received, still_works(engine))
    """,
    # Forked by C code, without the interpreter's own fork steps: the engine
    # is still found stopped in the child at its first use, and at exit.
    "forked outside os.fork": """
        import ctypes
        libc = ctypes.PyDLL(None)  # keeps the interpreter lock through the call
        # Idle consumers, waiting on their queues: a fork that skips the
        # interpreter's own steps must not copy a thread in the middle of
        # an allocation.
        engines = [Pulvane(capacity=16), Pulvane(capacity=4)]
        start_all(engines)
        time.sleep(0.05)
        sys.stdout.flush()
        pid = libc.fork()
        if pid == 0:
            signal.alarm(60)
            assert not engines[1].is_running
            sys.exit(0)
        code = wait_children([pid], 30)[0]
        print("child", code, [still_works(engine) for engine in engines])
    """,
}

EXPECTED = {
    "busy engines, child exits": ["child 0 [False, False, False]"],
    "idle engine, child exits": ["child 0 False"],
    "child stops and drops": ["child dropped its engines", "child 0 [False, False]"],
    "child starts again": ["child dispatched [0, 1, 2, 3, 4]", "child 0 [0, 1, 2, 3] False"],
    "forked outside os.fork": ["child 0 [False, False]"],
}


@pytest.mark.parametrize("scenario", list(SCENARIOS))
def test_a_forked_child_has_stopped_engines_and_ends_normally(fresh_python, scenario):
    code = textwrap.dedent(PRELUDE) + textwrap.dedent(SCENARIOS[scenario])
    proc = fresh_python(code, env={**os.environ}, check=False)
    assert (proc.returncode, proc.stdout.splitlines()) == (0, EXPECTED[scenario]), proc.stderr
    assert "Traceback" not in proc.stderr and "Exception ignored" not in proc.stderr, proc.stderr


HANDLER_FORKS = """
    engine = Pulvane(capacity=8)
    done = threading.Event()

    def forking(**kwargs):
        sys.stdout.flush()
        pid = os.fork()
        if pid != 0:
            print("child", wait_children([pid], 30)[0], flush=True)
            done.set()
            return
        # The child: this thread is its only one, still inside the handler.
        signal.alarm(60)
        seen = threading.Event()
        check = Topic("check")
        engine.register_handler(topic=check, handler=lambda **kwargs: seen.set())
        assert not engine.is_running
        engine.start()
        engine.put(topic=check)
        assert seen.wait(20)
        engine.stop()
        print("child dispatched", flush=True)
        {ending}

    engine.register_handler(topic=topic, handler=forking)
    engine.start()
    engine.put(topic=topic)
    assert done.wait(60)
    print("parent", still_works(engine))
"""


@pytest.mark.parametrize("ending", ["os._exit(0)", "return"], ids=["child exits in the handler", "handler returns"])
def test_a_handler_that_forks_leaves_a_child_that_can_use_the_engine_and_end(fresh_python, ending):
    """The child goes on in the handler on the consumer's thread, now its only
    one: the engine is stopped there and can be started again; once the
    handler returns, that thread takes no more messages and the child ends
    with status 0."""
    code = textwrap.dedent(PRELUDE) + textwrap.dedent(HANDLER_FORKS).replace("{ending}", ending)
    proc = fresh_python(code, env={**os.environ}, check=False)
    assert (proc.returncode, proc.stdout.splitlines()) == (0, ["child dispatched", "child 0", "parent False"]), \
        proc.stderr
    assert "Traceback" not in proc.stderr, proc.stderr


# The engine is held only by a list the child empties: in the child the
# handler unregisters itself and drops that reference, so the consumer's own
# reference for the message it is dispatching is the last one. The weak
# reference's callback says when the engine is freed.
HANDLER_FORKS_AND_DROPS = """
    holder = [Engine(capacity=8)]
    done = threading.Event()
    watching = []

    def forking(**kwargs):
        sys.stdout.flush()
        pid = os.fork()
        if pid != 0:
            print("child", wait_children([pid], 30)[0], flush=True)
            done.set()
            return
        signal.alarm(60)
        engine = holder.pop()
        alive = weakref.ref(engine, lambda _: os.write(1, b"child freed the engine\\n"))
        watching.append(alive)
        engine.unregister_handler(topic=topic, handler=forking)
        del engine
        gc.collect()
        print("child's consumer keeps the engine", alive() is not None, flush=True)

    holder[0].register_handler(topic=topic, handler=forking)
    holder[0].start()
    holder[0].put(topic=topic)
    assert done.wait(60)
    print("parent", still_works(holder[0]))
"""


def test_a_forking_consumer_keeps_its_engine_until_it_is_done_with_the_message(fresh_python):
    """In the child, the handler lets go of every other reference to the
    engine: the engine lives on while the consumer finishes dispatching,
    is freed once it has, and the child ends with status 0. The interpreter's
    debug hooks fill freed memory, so that a consumer reading its engine
    after it was freed crashes the child rather than reading stale values
    (under AddressSanitizer the hooks free through malloc, which it
    checks)."""
    code = textwrap.dedent(PRELUDE) + textwrap.dedent(HANDLER_FORKS_AND_DROPS)
    proc = fresh_python(code, env={**os.environ, "PYTHONMALLOC": "malloc_debug"}, check=False)
    assert (proc.returncode, proc.stdout.splitlines()) == (
        0, ["child's consumer keeps the engine True", "child freed the engine", "child 0", "parent False"]), \
        proc.stderr
    assert "Traceback" not in proc.stderr and "Exception ignored" not in proc.stderr, proc.stderr
