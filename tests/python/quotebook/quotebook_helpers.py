"""C-level access for the quotebook tests: quenlo's exports and the tables of
the quotebook classes, called through ctypes (PYFUNCTYPE keeps the
interpreter lock and turns a pending exception into a raise)."""
import ctypes
import gc
import struct

from capi_helpers import capsule_address, capsule_word, vtable_slots
from velmora.base.quenlo import quenlo, quotebook

# Offsets in a code-32 header.
BID_BOOK_AT = 184
ASK_BOOK_AT = 192


class Capi:
    """quenlo's c_init_buffer, MD_CFG_BOOK_SIZE and MarketData slot 0, and
    the OrderBook table."""

    def __init__(self):
        entries = quenlo.__capi__
        self.init_buffer = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_double)(
            capsule_address(entries["c_init_buffer"]))
        self.book_size = ctypes.c_size_t.from_address(capsule_address(entries["MD_CFG_BOOK_SIZE"]))
        self.from_header = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_int)(
            vtable_slots(quenlo.MarketData, 1)[0])
        book = vtable_slots(quotebook.OrderBook, 6)
        self.book_at_price = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.c_double)(book[4])
        self.book_at_level = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.c_ssize_t)(book[5])
        self.book_from_bytes = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_char_p, ctypes.c_size_t)(book[3])

    def decoder_variable(self, name):
        return capsule_word(quenlo.__capi__[name])


def book_pointers(header_address):
    """The (bid_book, ask_book) pointers of a code-32 header."""
    raw = ctypes.string_at(header_address + BID_BOOK_AT, 16)
    return struct.unpack("<QQ", raw)


def churn(rounds=200):
    """Collects garbage and reuses freed memory, so a read through a freed
    header or book sees other data (or trips the address sanitizer)."""
    gc.collect()
    keep = []
    # Book buffers of the default capacity filled with 0xee bytes end to end.
    poison = struct.pack("<QQiB3x", 10, 10, 2, 1) + b"\xee" * 240
    for i in range(rounds):
        keep.append(quotebook.OrderBook.from_bytes(poison))
        keep.append(quotebook.TickData(ticker="CHURN", timestamp=float(i), last_price=-1.0,
                                       bid_price_1=-2.0, bid_volume_1=-3.0, ask_price_1=-4.0, ask_volume_1=-5.0))
        keep.append(quotebook.OrderBook(direction=2, price=[-9.0] * 10, volume=[-9.0] * 10, n_orders=[9] * 10))
        keep.append(bytearray(b"\xee" * 264))
    return keep
