"""Access to the C-level exports of the market-data base module from tests.

The record modules reach these entries from C; the tests call the same
addresses through ctypes (PYFUNCTYPE keeps the interpreter lock and turns a
pending exception into a raise).
"""
import ctypes

from capi_helpers import capsule_address, capsule_word, vtable_slots
from velmora.base.quenlo import quenlo

LONG_ID_BYTES = 136
HEADER_BYTES = {0: 72, 1: 80, 10: 72, 20: 184, 30: 120, 31: 152, 32: 200, 40: 136, 50: 392, 51: 296}


class BaseCapi:
    """Typed callables over `quenlo.__capi__` and the MarketData table."""

    def __init__(self):
        entries = quenlo.__capi__
        self.init_buffer = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_double)(
            capsule_address(entries["c_init_buffer"]))
        self.get_long_id = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p)(
            capsule_address(entries["c_get_long_id"]))
        self.set_long_id = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.py_object)(
            capsule_address(entries["c_set_long_id"]))
        self.book_size = ctypes.c_size_t.from_address(capsule_address(entries["MD_CFG_BOOK_SIZE"]))
        slots = vtable_slots(quenlo.MarketData, 5)
        self.from_header = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_int)(slots[0])
        self.attach_header = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p, ctypes.c_int)(slots[1])
        self.dtype_name = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)(slots[2])
        self.copy = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)(slots[3])
        self.to_bytes = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)(slots[4])

    def decoder_variable(self, name):
        """The current value of a decoder variable (an address or None)."""
        return capsule_word(quenlo.__capi__[name])

    def id_roundtrip(self, value):
        """Stores `value` into a fresh id record; returns (record bytes, value read back)."""
        record = ctypes.create_string_buffer(LONG_ID_BYTES)
        self.set_long_id(ctypes.addressof(record), value)
        return record.raw, self.get_long_id(ctypes.addressof(record))


def header_bytes(record, size=None):
    """The bytes of a record's header, read at its `data_addr`."""
    return ctypes.string_at(record.data_addr, size or HEADER_BYTES[record.dtype])


AP_HEADER_BYTES = 96
AP_MAGIC, AP_DEALLOC_MAGIC = 0xCFBBBBFC, 0xDEADDEAD


def protocol_magic(header_address):
    """The allocator-protocol magic word in front of a header: AP_MAGIC while
    the header is live, AP_DEALLOC_MAGIC once released (heap pages stay
    mapped, so the word stays readable)."""
    return ctypes.c_uint64.from_address(header_address - AP_HEADER_BYTES + 48).value
