"""The sweep itself: a deliberate leak of one thing per round must make it
fail on the measure that leak moves, and an operation that gives back all it
takes must pass, so the sweep cannot silently lose its teeth."""
import array
import ctypes
import itertools
import mmap
import sys

import pytest

from capi_helpers import capsule_address, vtable_slots
from leak_sweep import MIN_ROUNDS, UNDER_SANITIZER, sweep
from velmora.base.quenlo import quenlo

_libc = ctypes.CDLL(None)
_libc.malloc.restype = ctypes.c_void_p
_libc.malloc.argtypes = [ctypes.c_size_t]
_libc.free.argtypes = [ctypes.c_void_p]
_libc.mmap.restype = ctypes.c_void_p
_libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
_libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
_incref = ctypes.pythonapi.Py_IncRef
_incref.argtypes = [ctypes.py_object]
_decref = ctypes.pythonapi.Py_DecRef
_decref.argtypes = [ctypes.c_void_p]
_init_buffer = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_double)(
    capsule_address(quenlo.__capi__["c_init_buffer"]))
_attach_header = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p, ctypes.c_int)(
    vtable_slots(quenlo.MarketData, 2)[1])

ROUNDS = MIN_ROUNDS
CALLS = 2 * ROUNDS + ROUNDS // 4  # both measured runs and the default warm-up
# Where the interpreter counts its blocks, a leaked object shows there; under
# the sanitizer only the exact heap count can show a small untracked object.
OBJECT_MEASURE = "allocated blocks" if sys.getallocatedblocks() else "heap bytes"
SHARED_THING = type("SharedThing", (), {})()
KEPT = []  # what a leaking operation appends to, as a module-level cache would


class Leaks:
    """Deliberate leaks of one thing per call; `undo` gives everything back
    after the sweep, so that no other test sees them."""

    def __init__(self):
        self.addresses = array.array("Q", bytes(8 * CALLS))  # filled in place: the record itself never grows
        self.calls = 0

    def _note(self, address):
        self.addresses[self.calls] = address
        self.calls += 1

    def object_in_a_module_list(self):
        KEPT.append(object())

    def tracked_object_in_a_module_list(self):
        KEPT.append([])

    def lost_decref_of_a_shared_object(self):
        _incref(SHARED_THING)
        self._note(id(SHARED_THING))

    def lost_decref_of_a_new_object(self):
        made = object()
        _incref(made)
        self._note(id(made))

    def native_record_never_freed(self):
        record = _libc.malloc(256)
        ctypes.memset(record, 0xAB, 256)  # a record is written, so its pages are resident
        self._note(record)

    def record_header_never_released(self):
        self._note(_init_buffer(30, b"LEAK", 1.0))  # 120 bytes: below a page of its allocator

    def mapped_page_never_unmapped(self):
        page = _libc.mmap(None, mmap.PAGESIZE, mmap.PROT_READ | mmap.PROT_WRITE,
                          mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS, -1, 0)
        ctypes.memset(page, 0xAB, mmap.PAGESIZE)
        self._note(page)

    def undo(self, name):
        KEPT.clear()
        for address in self.addresses[:self.calls]:
            if name == "native_record_never_freed":
                _libc.free(address)
            elif name == "record_header_never_released":
                owner = quenlo.MarketData.__new__(quenlo.MarketData)
                _attach_header(owner, address, 1)  # releases the header when it goes
            elif name == "mapped_page_never_unmapped":
                _libc.munmap(address, mmap.PAGESIZE)
            else:
                _decref(address)


@pytest.mark.parametrize("name, measure", [
    ("object_in_a_module_list", OBJECT_MEASURE),
    ("tracked_object_in_a_module_list", "gc-tracked objects"),
    ("lost_decref_of_a_shared_object", "refcount of thing"),
    ("lost_decref_of_a_new_object", OBJECT_MEASURE),
    ("native_record_never_freed", "heap bytes"),
    ("record_header_never_released", r"record bytes \(MD_DEFAULT_ALLOCATOR\)"),
    pytest.param("mapped_page_never_unmapped", "resident bytes",
                 marks=pytest.mark.skipif(UNDER_SANITIZER, reason="the sanitizer keeps freed memory resident")),
])
def test_a_leak_of_one_thing_per_round_fails_the_sweep(name, measure):
    leaks = Leaks()
    try:
        grew_twice = rf"\n  {measure} grew by \d+, then by \d+, over {ROUNDS} rounds each"
        with pytest.raises(AssertionError, match=grew_twice):
            sweep(getattr(leaks, name), {"thing": SHARED_THING}, ROUNDS)
    finally:
        leaks.undo(name)


def test_an_operation_that_gives_everything_back_passes():
    def balanced():
        record = _libc.malloc(256)
        ctypes.memset(record, 0xAB, 256)
        _libc.free(record)
        _incref(SHARED_THING)
        _decref(id(SHARED_THING))
        KEPT.append([object(), bytearray(512)])
        KEPT.pop()

    growth = sweep(balanced, {"thing": SHARED_THING})
    assert growth["refcount of thing"] == 0


def test_growth_that_stops_is_no_leak():
    """A cache filled once, late in the first measured run, by more than any
    allowance: the second run shows it does not grow again."""
    calls = itertools.count()

    def fills_a_cache_once():
        if next(calls) == ROUNDS // 4 + ROUNDS // 2:  # halfway through the first measured run
            KEPT.extend([[] for _ in range(ROUNDS)])
            KEPT.append(bytearray(1 << 20))

    try:
        growth = sweep(fills_a_cache_once, {})
    finally:
        KEPT.clear()
    assert growth["gc-tracked objects"] >= ROUNDS


def test_too_few_rounds_are_refused():
    with pytest.raises(ValueError, match=f"at least {MIN_ROUNDS} are needed"):
        sweep(lambda: None, {}, MIN_ROUNDS - 1)

