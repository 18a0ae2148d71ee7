"""The shared string pool used by several processes: forked children intern
into their parent's pool at the same time as the parent, and a child that
exits normally leaves its parent's pages in place.

Each scenario runs in a fresh interpreter, so that the pool's pages hold only
what the scenario puts there."""
import os
import textwrap

import pytest


def test_parent_and_forked_children_intern_into_one_pool_at_once(fresh_python):
    proc = fresh_python("""
        import os
        import signal

        from child_processes import wait_children
        from velmora.base import lexhold

        pool = lexhold.POOL
        WORKERS = 4
        PER_WORKER = 300

        def texts(worker):
            return [f"velmora.fork.{worker}.{i:04d}" for i in range(PER_WORKER)]

        def intern_all(worker):
            return all(pool.istr(text) == text for text in texts(worker))

        before = len(pool)
        gate_read, gate_write = os.pipe()
        pids = []
        for worker in range(1, WORKERS + 1):
            pid = os.fork()
            if pid == 0:
                ok = False
                try:
                    signal.alarm(150)  # ends the child even if its parent is gone
                    os.close(gate_write)
                    os.read(gate_read, 1)  # start together with the others
                    ok = intern_all(worker)
                finally:
                    os._exit(0 if ok else 1)
            pids.append(pid)
        os.close(gate_read)
        os.write(gate_write, b"g" * WORKERS)
        own_ok = intern_all(0)
        codes = wait_children(pids, 60)
        missing = [text for worker in range(WORKERS + 1) for text in texts(worker) if text not in pool]
        print(own_ok, codes, len(missing), len(pool) - before)
    """)
    assert proc.stdout.split("\n")[0] == "True [0, 0, 0, 0] 0 1500"


def test_child_exiting_normally_leaves_the_parents_pages(fresh_python):
    proc = fresh_python("""
        import os
        import sys

        from child_processes import wait_children
        from velmora.base import lexhold

        def pages_of(pid):
            return sorted(n for n in os.listdir("/dev/shm") if f"_pg_{pid:x}_" in n)

        lexhold.POOL.istr("interned before the fork")
        pages = pages_of(os.getpid())
        child = os.fork()
        if child == 0:
            lexhold.POOL.istr("interned by the child")
            sys.exit(0)  # the interpreter's normal exit: exit handlers run
        codes = wait_children([child], 60)
        print(bool(pages), codes, pages_of(os.getpid()) == pages)
        # Another process finds the page by its name: the named object is the live page.
        with open("/dev/shm/" + pages[0], "rb") as page:
            print(page.read(552)[40:].split(b"\\0")[0].decode() == pages[0])
        print("interned by the child" in lexhold.POOL, "interned before the fork" in lexhold.POOL,
              lexhold.POOL.istr("interned after the child") == "interned after the child")
    """)
    assert proc.stdout.split("\n")[:3] == ["True [0] True", "True", "True True True"]


# Pages of the shared pool's context, read from the context itself.
PAGE_COUNT = """
import ctypes
from velmora.base.quenlo import pelrin

def page_count():
    ctx = ctypes.c_uint64.from_address(pelrin.MD_SHM_ALLOCATOR).value  # the protocol's shm_ctx
    return ctypes.c_uint64.from_address(ctx + 272).value
"""


def run_counting_pages(fresh_python, code, **options):
    """Runs `code` in a fresh interpreter that has `page_count()`."""
    return fresh_python(PAGE_COUNT + textwrap.dedent(code), **options)


# The child leaves with or without the exit handlers: its pages stay either way.
@pytest.mark.parametrize("leave", ["sys.exit", "os._exit"])
def test_parent_reads_every_text_of_pages_a_child_added_before_exiting(fresh_python, leave):
    proc = run_counting_pages(fresh_python, f"""
        import os
        import signal
        import sys

        from child_processes import wait_children
        from velmora.base import lexhold

        pool = lexhold.POOL
        texts = [f"child-{{i:05d}}-" + "x" * 2000 for i in range(1700)]  # 3.4 MB: pages of 1, 2 and 4 MiB
        before = page_count()
        child = os.fork()
        if child == 0:
            signal.alarm(60)
            ok = all(pool.istr(text) == text for text in texts)
            {leave}(0 if ok and page_count() >= 3 else 1)
        codes = wait_children([child], 60)
        read = [text for text in texts if text in pool]
        again = pool.istr(texts[-1])
        print(before, codes, page_count() >= 3, len(read) == len(texts), again == texts[-1],
              pool.istr("parent after") == "parent after")
    """)
    assert proc.stdout.split("\n")[0] == "1 [0] True True True True"


def test_child_reads_texts_its_parent_added_after_the_fork_at_the_same_addresses(fresh_python):
    proc = run_counting_pages(fresh_python, """
        import os
        import signal

        from child_processes import wait_children
        from velmora.base import lexhold

        pool = lexhold.POOL
        texts = [f"parent-{i:05d}-" + "y" * 2000 for i in range(1700)]
        go_read, go_write = os.pipe()
        out_read, out_write = os.pipe()
        child = os.fork()
        if child == 0:
            signal.alarm(60)
            os.read(go_read, 1)  # the parent has grown the pool since the fork
            found = all(text in pool for text in texts)
            addresses = [pool.istr(texts[i]).address for i in (0, 850, 1699)]
            os.write(out_write, repr((found, addresses)).encode())
            os._exit(0)
        made = [pool.istr(text) for text in texts]
        os.write(go_write, b"g")
        codes = wait_children([child], 60)
        found, addresses = eval(os.read(out_read, 4096))
        print(page_count() >= 3, codes, found, addresses == [made[i].address for i in (0, 850, 1699)])
    """)
    assert proc.stdout.split("\n")[0] == "True [0] True True"


def test_four_processes_grow_one_pool_at_once_and_each_sees_every_text(fresh_python):
    proc = run_counting_pages(fresh_python, """
        import os
        import signal

        from child_processes import wait_children
        from velmora.base import lexhold

        pool = lexhold.POOL
        WORKERS = 4

        def texts(worker):
            return [f"grow.{worker}.{i:04d}." + "z" * 1200 for i in range(700)]  # 3.4 MB in all

        everything = [text for worker in range(WORKERS) for text in texts(worker)]
        before = len(pool)
        start_read, start_write = os.pipe()
        done_read, done_write = os.pipe()
        check_read, check_write = os.pipe()
        pids = []
        for worker in range(WORKERS):
            pid = os.fork()
            if pid == 0:
                ok = False
                try:
                    signal.alarm(60)
                    os.read(start_read, 1)  # all start together
                    ok = all(pool.istr(text) == text for text in texts(worker))
                    os.write(done_write, b"d")
                    os.read(check_read, 1)  # every worker is done: look at all texts
                    ok = ok and all(text in pool for text in everything)
                finally:
                    os._exit(0 if ok else 1)
            pids.append(pid)
        os.write(start_write, b"s" * WORKERS)
        for _ in range(WORKERS):
            os.read(done_read, 1)
        os.write(check_write, b"c" * WORKERS)
        codes = wait_children(pids, 60)
        missing = [text for text in everything if text not in pool]
        print(codes, len(missing), page_count() >= 3, len(pool) - before)
    """)
    assert proc.stdout.split("\n")[0] == "[0, 0, 0, 0] 0 True 2800"


def test_a_process_killed_while_growing_the_pool_leaves_the_others_working(fresh_python):
    proc = run_counting_pages(fresh_python, """
        import os
        import random
        import signal
        import time

        from child_processes import wait_children
        from velmora.base import lexhold

        pool = lexhold.POOL
        random.seed(15)
        mine = []
        results = []
        killed = []
        for round in range(6):
            ready_read, ready_write = os.pipe()
            child = os.fork()
            if child == 0:
                signal.alarm(60)
                for i in range(400):  # 16 MB: pages keep being added
                    pool.istr(f"killed.{round}.{i:03d}." + "k" * 40000)
                    if i == 30:
                        os.write(ready_write, b"r")  # 1.2 MB in: growing for sure
                signal.pause()  # killed here at the latest
                os._exit(0)
            os.read(ready_read, 1)
            time.sleep(random.uniform(0.0, 0.03))
            os.kill(child, signal.SIGKILL)
            killed.append(child)
            code = wait_children([child], 60)[0]
            text = f"survivor.{round}." + "s" * 30000  # may itself need a new page
            mine.append(text)
            results.append((code, pool.istr(text) == text, all(t in pool for t in mine)))
            os.close(ready_read)
            os.close(ready_write)
        # A process forked afterwards works with all of it too.
        late = "late child" + "c" * 30000
        child = os.fork()
        if child == 0:
            signal.alarm(60)
            ok = all(t in pool for t in mine) and pool.istr(late) == late
            os._exit(0 if ok else 1)
        print(all(r == (-9, True, True) for r in results), wait_children([child], 60), late in pool,
              page_count() >= 4)
        print(" ".join(format(pid, "x") for pid in killed))
    """)
    lines = proc.stdout.split("\n")
    # A page a killed process was making when it died is no page of the pool,
    # and nobody is left to remove it.
    for pid in lines[1].split():
        for name in os.listdir("/dev/shm"):
            if f"_pg_{pid}_" in name:
                os.unlink("/dev/shm/" + name)
    assert lines[0] == "True [0] True True"


def test_a_request_beyond_the_window_raises_memory_error_and_the_pool_keeps_working(fresh_python):
    env = dict(os.environ, VELMORA_SHM_WINDOW_MIB="8")
    proc = run_counting_pages(fresh_python, """
        import os
        import signal

        from child_processes import wait_children
        from velmora.base import lexhold

        pool = lexhold.POOL

        def refused(text):
            try:
                pool.istr(text)
            except MemoryError:
                return True
            return False

        # The first page has 1 MiB; this text would need a page of 8 MiB more.
        big = "b" * (6 << 20)
        print(refused(big), page_count(), big in pool)
        print(pool.istr("small") == "small", pool.istr("m" * (2 << 20)) == "m" * (2 << 20), page_count())
        child = os.fork()
        if child == 0:
            signal.alarm(60)
            ok = refused("c" * (3 << 20)) and "m" * (2 << 20) in pool and pool.istr("child") == "child"
            os._exit(0 if ok else 1)
        print(wait_children([child], 60), refused(big), "child" in pool, page_count())
    """, env=env)
    assert proc.stdout.split("\n")[:3] == ["True 1 False", "True True 2", "[0] True True 2"]


@pytest.mark.parametrize("window_mib, text_mib", [(1, 1), (8, 6)])
def test_a_request_beyond_the_window_says_which_limit_and_how_to_raise_it(fresh_python, window_mib, text_mib):
    proc = fresh_python(f"""
        from velmora.base import lexhold

        text = "w" * ({text_mib} << 20)
        try:
            lexhold.POOL.istr(text)
        except MemoryError as error:
            print(error)
        # The same text fits on the heap: what ran out is the window, not memory.
        print(lexhold.INTRA_POOL.istr(text) == text)
    """, env=dict(os.environ, VELMORA_SHM_WINDOW_MIB=str(window_mib)))
    assert proc.stdout.split("\n")[:2] == [
        f"no room left for this request in the shared-memory window of {window_mib} MiB; "
        "set VELMORA_SHM_WINDOW_MIB to a larger number of MiB before velmora's modules are imported",
        "True",
    ]


def test_the_window_size_must_be_a_whole_number_of_mib(fresh_python):
    for value in ("0", "-1", "1.5", "x", "67108865", "99999999999999999999999"):
        proc = fresh_python("from velmora.base import lexhold", env=dict(os.environ, VELMORA_SHM_WINDOW_MIB=value),
                            check=False)
        assert proc.returncode == 1
        assert f"ValueError: VELMORA_SHM_WINDOW_MIB must be a whole number of MiB from 1 to 67108864, not '{value}'" \
            in proc.stderr


def test_pages_stay_while_any_sharing_process_runs_and_go_with_the_last(fresh_python):
    proc = fresh_python("""
        import os
        import select
        import signal
        import sys

        from child_processes import wait_children

        def pages_of(pid):
            return sorted(n for n in os.listdir("/dev/shm") if f"_pg_{pid:x}_" in n)

        report_read, report_write = os.pipe()
        maker = os.fork()
        if maker == 0:
            maker = os.getpid()
            os.close(report_read)
            from velmora.base import lexhold  # the pool's context is made here
            pool = lexhold.POOL
            go_read, go_write = os.pipe()
            reader = os.fork()
            if reader == 0:
                signal.alarm(60)
                os.read(go_read, 1)  # the maker has added a page and exited meanwhile
                while os.getppid() == maker:
                    pass
                ok = all(f"maker.{i}." + "m" * 2000 in pool for i in range(1000))
                os.write(report_write, repr((ok, pages_of(maker))).encode())
                sys.exit(0)  # the last one out: removes every page
            for i in range(1000):
                pool.istr(f"maker.{i}." + "m" * 2000)
            os.write(report_write, repr(pages_of(maker)).encode() + b"\\n")
            os.write(go_write, b"g")
            sys.exit(0)  # exits normally first, leaving its pages to the reader
        os.close(report_write)
        print(wait_children([maker], 60))
        report = b""
        while select.select([report_read], [], [], 60)[0]:
            chunk = os.read(report_read, 4096)
            if not chunk:
                break  # the reader has exited
            report += chunk
        made, seen = report.split(b"\\n")
        made = eval(made)
        ok, kept = eval(seen)
        print(len(made) >= 2, ok, kept == made, pages_of(maker))
    """)
    assert proc.stdout.split("\n")[:2] == ["[0]", "True True True []"]
