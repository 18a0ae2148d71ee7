"""Forked children that a test waits for with a deadline: a child that does
not finish in time is killed and reported, so a test never hangs on one."""
import os
import signal
import time


def wait_children(pids, limit):
    """Waits at most `limit` seconds for all of `pids`; kills those still
    running then. Returns each child's exit code (negative for a signal), or
    "killed" for a child that ran out of time."""
    deadline = time.monotonic() + limit
    codes = {}
    while len(codes) < len(pids) and time.monotonic() < deadline:
        for pid in pids:
            if pid in codes:
                continue
            got, status = os.waitpid(pid, os.WNOHANG)
            if got:
                codes[pid] = os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    for pid in pids:
        if pid not in codes:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            codes[pid] = "killed"
    return [codes[pid] for pid in pids]
