"""Names of the shared-memory pages that somebody else already holds.

A process killed by a signal leaves its pages in /dev/shm. The same program
started again with the same process id and the same context address (a
restarted container, no address randomisation) must still import and
allocate: a taken name is passed over for the next free one, and the section
under it is never opened, let alone used as this process's memory."""
import ctypes
import os
import subprocess
import sys

import pytest

SHM = "/dev/shm/"
LEFT_BEHIND = b"left behind by a dead process " * 64

# Runs with a fixed address layout: it takes the usual name of the first page
# of MD_SHM_ALLOCATOR that this process would get if its context lands at the
# address whose low 32 bits (hexadecimal) argv[1] gives, and the alternates
# of that name up to argv[2] (hexadecimal, 0 for none); then imports.
RESTARTED = """
import ctypes
import os
import sys

usual = "/dev/shm/velmora_md_pg_%x_%s_0" % (os.getpid(), sys.argv[1])
# Every alternate's name is made whatever argv[2] says, so that the memory
# this takes moves the context's address alike in every run.
alternates = ["%s.%x" % (usual, k) for k in range(1, 0x1000)]
taken = [usual] + alternates[:int(sys.argv[2], 16)]
for name in taken:
    fd = os.open(name, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o600)
    os.write(fd, LEFT_BEHIND)
    os.close(fd)
try:
    try:
        from velmora.base import lexhold
        from velmora.base.quenlo import pelrin
    except MemoryError as error:
        print(sys.argv[1])  # landed where the names were taken
        print(os.path.basename(usual))
        print(error)
        sys.exit(0)

    ctx = ctypes.c_uint64.from_address(pelrin.MD_SHM_ALLOCATOR).value  # the protocol's shm_ctx
    print(format(ctx & 0xFFFFFFFF, "x"))
    print(os.path.basename(usual))
    print(ctypes.string_at(ctx + 16).decode())  # the newest page's name
    print(lexhold.POOL.istr("after a restart") == "after a restart")
    with open(usual, "rb") as section:
        print(section.read() == LEFT_BEHIND)
finally:
    for name in taken:
        os.unlink(name)
"""


def no_address_randomisation():
    ctypes.CDLL(None, use_errno=True).personality(0x0040000)  # ADDR_NO_RANDOMIZE


def run_restarted(context_low_bits, last_alternate="0"):
    code = f"LEFT_BEHIND = {LEFT_BEHIND!r}\n" + RESTARTED
    return subprocess.run([sys.executable, "-c", code, context_low_bits, last_alternate], capture_output=True,
                          text=True, timeout=120, preexec_fn=no_address_randomisation)


@pytest.fixture
def restart_address():
    """Where the context of a program started with a fixed address layout
    lands (the low 32 bits of its address, hexadecimal); learned from runs
    whose taken name no page gets."""
    learned = run_restarted("learn")
    assert learned.returncode == 0, learned.stderr
    address = learned.stdout.split("\n")[0]
    if run_restarted("learn").stdout.split("\n")[0] != address:
        pytest.skip("the address layout cannot be fixed here")
    return address


def test_a_page_name_left_by_a_killed_process_does_not_stop_the_import(restart_address):
    proc = run_restarted(restart_address)
    assert proc.returncode == 0, proc.stderr
    landed, taken, newest, works, left_alone = proc.stdout.split("\n")[:5]
    if landed != restart_address:
        pytest.skip("the context did not land where it did before")
    assert newest == taken + ".1"
    assert (works, left_alone) == ("True", "True")


def every_name_taken(name):
    """The MemoryError text for a page whose usual name `name` and every
    alternate of it are taken."""
    return (f"cannot add a shared-memory page: its name {name} is taken, and so is every alternate name, "
            f"{name}.1 to {name}.fff; pages left in /dev/shm by processes that no longer run can be removed "
            "from there")


def test_an_import_whose_first_page_has_every_name_taken_says_so(restart_address):
    proc = run_restarted(restart_address, "fff")
    assert proc.returncode == 0, proc.stderr
    landed, taken, said = proc.stdout.split("\n")[:3]
    if landed != restart_address:
        pytest.skip("the context did not land where it did before")
    assert said == every_name_taken(taken)


def test_taken_names_of_the_next_pages_are_passed_over(fresh_python):
    proc = fresh_python("""
        import ctypes
        import os
        import signal

        from child_processes import wait_children
        from velmora.base import lexhold
        from velmora.base.quenlo import pelrin

        SHM = "/dev/shm/"
        LEFT_BEHIND = b"left behind" * 100
        ctx = ctypes.c_uint64.from_address(pelrin.MD_SHM_ALLOCATOR).value

        def chain():
            # Every page's name, newest first, each read from the header of the one after it.
            names = [ctypes.string_at(ctx + 16).decode()]
            while True:
                with open(SHM + names[-1], "rb") as page:
                    prev = page.read(552)[296:].split(b"\\0")[0].decode()
                if not prev:
                    return names
                names.append(prev)

        first = chain()[-1]
        stem = first.rsplit("_", 1)[0]
        taken = [f"{stem}_1", f"{stem}_1.1", f"{stem}_2"]
        print(" ".join(taken))
        for name in taken:
            fd = os.open(SHM + name, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o600)
            os.write(fd, LEFT_BEHIND)
            os.close(fd)

        pool = lexhold.POOL
        texts = [f"grow-{i:05d}-" + "x" * 2000 for i in range(1700)]  # 3.4 MB: pages of 1, 2 and 4 MiB
        made = all(pool.istr(text) == text for text in texts)
        child = os.fork()
        if child == 0:
            signal.alarm(60)
            os._exit(0 if all(text in pool for text in texts) else 1)
        names = chain()
        print(made, wait_children([child], 60), names[-3:] == [f"{stem}_2.1", f"{stem}_1.2", first])
        untouched = []
        for name in taken:
            with open(SHM + name, "rb") as section:
                untouched.append(section.read() == LEFT_BEHIND)
        print(untouched, sorted(set(names) & set(taken)))
        print(" ".join(names))
    """, check=False)
    lines = proc.stdout.split("\n")
    taken = lines[0].split()
    try:
        assert proc.returncode == 0, proc.stderr
        assert lines[1:3] == ["True [0] True", "[True, True, True] []"]
        # The interpreter's normal exit removed its own pages, and only those.
        assert [name for name in lines[3].split() if os.path.exists(SHM + name)] == []
        assert all(os.path.exists(SHM + name) for name in taken)
    finally:
        for name in taken:
            if os.path.exists(SHM + name):
                os.unlink(SHM + name)


def test_growth_past_a_page_whose_every_name_is_taken_says_so_and_goes_on_once_one_is_free(fresh_python):
    proc = fresh_python("""
        import ctypes
        import os

        from velmora.base import lexhold
        from velmora.base.quenlo import pelrin

        ctx = ctypes.c_uint64.from_address(pelrin.MD_SHM_ALLOCATOR).value
        first = ctypes.string_at(ctx + 16).decode()  # the only page so far
        usual = first.rsplit("_", 1)[0] + "_1"  # the next page's usual name
        print(usual, flush=True)
        taken = [usual] + [f"{usual}.{k:x}" for k in range(1, 0x1000)]
        try:
            for name in taken:
                os.close(os.open("/dev/shm/" + name, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o600))
            big = "g" * (2 << 20)  # needs a page of its own
            try:
                lexhold.POOL.istr(big)
            except MemoryError as error:
                print(error)
            print(big in lexhold.POOL, lexhold.POOL.istr("small") == "small")
        finally:
            for name in taken:
                os.unlink("/dev/shm/" + name)
        print(lexhold.POOL.istr(big) == big)
    """, check=False)
    usual = proc.stdout.split("\n")[0]
    for name in os.listdir(SHM):
        if name == usual or name.startswith(usual + "."):
            os.unlink(SHM + name)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split("\n")[1:4] == [every_name_taken(usual), "False True", "True"]
