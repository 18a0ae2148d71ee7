"""Shared-memory pages of an interpreter ended by an unhandled KeyboardInterrupt.

Such an interpreter finalizes and then kills itself by SIGINT, so the C
library's exit handlers never run: the pages' names must go when it
finalizes, still only when no other process shares them."""
import os
import signal

import pytest

SHM = "/dev/shm/"

# Defines pages_of(pid) and TEXTS, enough to make the pool add two pages to
# its first one of 1 MiB.
HELPERS = """
import os

def pages_of(pid):
    return sorted(n for n in os.listdir("/dev/shm") if f"_pg_{pid:x}_" in n)

TEXTS = [f"interrupted-{i:05d}-" + "x" * 2000 for i in range(1700)]  # 3.4 MB: pages of 1, 2 and 4 MiB
"""


def pages_of(pid):
    return sorted(name for name in os.listdir(SHM) if f"_pg_{pid:x}_" in name)


def remove_pages_of(pids):
    """Removes what an ended process left (so that a failing run does not
    litter /dev/shm); returns the names it found."""
    left = [name for pid in pids for name in pages_of(pid)]
    for name in left:
        os.unlink(SHM + name)
    return left


@pytest.mark.parametrize("interrupt", [
    "raise KeyboardInterrupt",
    "os.kill(os.getpid(), signal.SIGINT)\nsignal.pause()",  # a real Ctrl-C, delivered to itself
], ids=["raised", "sigint"])
def test_an_unhandled_keyboard_interrupt_removes_the_pages(fresh_python, interrupt):
    proc = fresh_python(HELPERS + f"""
import signal

from velmora.base import lexhold

print(os.getpid(), all(lexhold.POOL.istr(text) == text for text in TEXTS), len(pages_of(os.getpid())), flush=True)
{interrupt}
""", check=False)
    assert proc.stdout, proc.stderr
    pid, made, pages = proc.stdout.split()
    left = remove_pages_of([int(pid)])
    assert (made, int(pages) >= 3) == ("True", True), proc.stderr
    assert proc.returncode == -signal.SIGINT, proc.stderr
    assert proc.stderr.rstrip().endswith("KeyboardInterrupt")
    assert left == []


def test_a_forked_child_ending_by_keyboard_interrupt_leaves_the_pages_its_parent_shares(fresh_python):
    proc = fresh_python(HELPERS + """
import signal

from child_processes import wait_children
from velmora.base import lexhold

pool = lexhold.POOL
pool.istr("before the fork")
child = os.fork()
if child == 0:
    signal.alarm(60)
    for text in TEXTS:  # pages the child makes, under its own pid
        pool.istr(text)
    raise KeyboardInterrupt  # unhandled in the child: its interpreter finalizes, then ends by SIGINT
codes = wait_children([child], 60)
print(os.getpid(), child, flush=True)
print(codes, len(pages_of(os.getpid())), len(pages_of(child)) >= 2, all(text in pool for text in TEXTS),
      pool.istr("after the child") == "after the child", flush=True)
raise KeyboardInterrupt  # the last process sharing the pages: removes them all, the child's too
""", check=False)
    assert proc.stdout, proc.stderr
    lines = proc.stdout.split("\n")
    parent, child = (int(pid) for pid in lines[0].split())
    left = remove_pages_of([parent, child])
    assert lines[1] == f"[{-signal.SIGINT}] 1 True True True", proc.stderr
    assert proc.returncode == -signal.SIGINT, proc.stderr
    assert left == []
