"""Runs one operation many times and checks that nothing it does outlives it.

What is measured, after a warm-up and after the measured rounds (each time
after a full collection):

- the reference count of every shared object handed in (module singletons,
  classes): a lost decref of one of them grows it by one per round;
- the live blocks of the interpreter's allocator (`sys.getallocatedblocks`;
  it reads 0 under PYTHONMALLOC=malloc, and is then left out);
- the objects the garbage collector tracks (`len(gc.get_objects())`);
- the bytes in use on the C heap: the sanitizer allocator's own count when
  the process runs under it, else the C library's (mallinfo2);
- the bytes in use in each allocator of C records (record headers, order
  books, bus payloads), read from the allocator's pages and free lists,
  since their pages stay on the C heap whatever is released;
- the resident memory of the process (/proc/self/statm), except under the
  sanitizer, whose quarantine keeps freed memory resident on purpose.

A leak of one object per round grows each count by at least the number of
rounds, so a count may grow by less than half of it (what caches settle at
after the warm-up stays far below that). Byte measures settle within a
fixed slack; a sweep runs at least MIN_ROUNDS rounds, enough for a leak of
LEAK_BYTES per round to grow them by four times their slack. A measure that
grew too much is measured once more over as many rounds, and only growth
that repeats counts as a leak.
"""
import ctypes
import gc
import os
import sys

import record_allocators

_libc = ctypes.CDLL(None)
_asan_allocated = getattr(_libc, "__sanitizer_get_current_allocated_bytes", None)
UNDER_SANITIZER = _asan_allocated is not None

if UNDER_SANITIZER:
    _asan_allocated.restype = ctypes.c_size_t
    _asan_allocated.argtypes = []
    # The interpreter allocates through malloc here, so there is no block
    # count: the heap count, which is exact, must show even the smallest
    # object (16 bytes) leaked per round.
    LEAK_BYTES = 16
    BYTE_SLACK = {"heap bytes": 16 * 1024}
else:
    class _MallInfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
                     "fordblks", "keepcost")]

    _mallinfo2 = _libc.mallinfo2
    _mallinfo2.restype = _MallInfo2
    _mallinfo2.argtypes = []
    # The block count shows leaked objects; the byte measures are for native
    # leaks of a record (a few hundred bytes) or more. Resident memory moves
    # in whole pages as the interpreter's arenas come and go and malloc
    # trims its heap.
    LEAK_BYTES = 256
    BYTE_SLACK = {"heap bytes": 64 * 1024, "resident bytes": 256 * 1024}

RECORD_SLACK = 4 * 1024  # an allocator's free lists settle exactly; a little room for a cache
MIN_ROUNDS = 4 * max(BYTE_SLACK.values()) // LEAK_BYTES
_PAGE = os.sysconf("SC_PAGE_SIZE")


def heap_bytes():
    """Bytes handed out by the C heap and not yet freed."""
    if UNDER_SANITIZER:
        return _asan_allocated()
    info = _mallinfo2()
    return info.uordblks + info.hblkhd  # small chunks in use + chunks mapped on their own


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * _PAGE


def snapshot(shared):
    """Every measure by name, taken after a full collection."""
    gc.collect()
    gc.collect()  # what the first pass's finalizers let go
    measures = {f"refcount of {name}": sys.getrefcount(obj) for name, obj in shared.items()}
    blocks = sys.getallocatedblocks()
    if blocks:
        measures["allocated blocks"] = blocks
    measures["gc-tracked objects"] = len(gc.get_objects())
    measures["heap bytes"] = heap_bytes()
    measures.update(record_allocators.in_use())
    if "resident bytes" in BYTE_SLACK:
        measures["resident bytes"] = resident_bytes()
    return measures


def allowance(name, rounds):
    """How much a measure may grow over `rounds` rounds without a leak."""
    if name.startswith("record bytes"):
        return RECORD_SLACK
    return BYTE_SLACK.get(name, rounds // 2)


def sweep(operation, shared, rounds=MIN_ROUNDS):
    """Runs `operation()` a quarter of `rounds` times to fill caches and
    free lists, then `rounds` times measured. Measures
    that grew beyond their allowance are measured over `rounds` more: a leak
    grows them again, a one-off (a cache filled late, a table resized) does
    not. Raises AssertionError naming every measure that grew both times;
    returns the growths of the first measured run."""
    if rounds < MIN_ROUNDS:
        raise ValueError(f"{rounds} rounds cannot show a leak of {LEAK_BYTES} bytes a round; "
                         f"at least {MIN_ROUNDS} are needed")

    def measured_run():
        for _ in range(rounds):
            operation()
        return snapshot(shared)

    for _ in range(rounds // 4):
        operation()
    start = snapshot(shared)
    middle = measured_run()
    first = {name: middle[name] - start[name] for name in start}
    suspects = [name for name, grown in first.items() if grown > allowance(name, rounds)]
    if suspects:
        end = measured_run()
        second = {name: end[name] - middle[name] for name in suspects}
        leaks = [f"{name} grew by {first[name]}, then by {second[name]}, over {rounds} rounds each "
                 f"({(first[name] + second[name]) / (2 * rounds):.2f} per round, allowed {allowance(name, rounds)})"
                 for name in suspects if second[name] > allowance(name, rounds)]
        assert not leaks, f"{getattr(operation, '__name__', operation)} leaks:\n  " + "\n  ".join(leaks)
    return first
