"""The shared string pool used by several processes: forked children intern
into their parent's pool at the same time as the parent, and a child that
exits normally leaves its parent's pages in place.

Each scenario runs in a fresh interpreter, so that the pool's pages hold only
what the scenario puts there."""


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
