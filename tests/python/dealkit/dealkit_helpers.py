"""C-level access for the dealkit tests: quenlo's exports and MarketData's
slot 0, and the C-level tables of TradeReport and TradeInstruction, called
through ctypes (PYFUNCTYPE keeps the interpreter lock and turns a pending
exception into a raise)."""
import ctypes
import struct

from capi_helpers import capsule_address, capsule_word, vtable_slots
from velmora.base.quenlo import dealkit, quenlo

_obj = ctypes.py_object
_call = ctypes.PYFUNCTYPE

T0 = 1704159000.0  # 2024-01-02 01:30:00 UTC

# Field offsets of the two record bodies.
REPORT = dict(price=72, volume=80, side=88, multiplier=96, notional=104, fee=112, order_id=120, trade_id=256)
INSTRUCTION = dict(limit_price=72, volume=80, side=88, order_id=92, order_type=228, multiplier=232,
                   order_state=240, filled_volume=248, filled_notional=256, fee=264, placed_ts=272,
                   canceled_ts=280, finished_ts=288)


def read_double(address, offset):
    return struct.unpack("<d", ctypes.string_at(address + offset, 8))[0]


def write_double(address, offset, value):
    ctypes.memmove(address + offset, struct.pack("<d", value), 8)


def read_int(address, offset):
    return struct.unpack("<i", ctypes.string_at(address + offset, 4))[0]


def write_int(address, offset, value):
    ctypes.memmove(address + offset, struct.pack("<i", value), 4)


class Capi:
    """quenlo's c_init_buffer and MarketData slot 0 (decoding by data type),
    and the trade classes' own table entries."""

    def __init__(self):
        entries = quenlo.__capi__
        self.init_buffer = _call(ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_double)(
            capsule_address(entries["c_init_buffer"]))
        self.from_header = _call(_obj, ctypes.c_void_p, ctypes.c_int)(vtable_slots(quenlo.MarketData, 1)[0])
        report = vtable_slots(dealkit.TradeReport, 10)
        self.report_to_json = _call(_obj, _obj)(report[5])
        self.report_from_json = _call(_obj, _obj)(report[6])
        self.report_reset_trade_id = _call(_obj, _obj, ctypes.c_void_p)(report[8])
        self.report_to_trade = _call(_obj, _obj)(report[9])
        table = vtable_slots(dealkit.TradeInstruction, 14)
        self.instruction_to_json = _call(_obj, _obj)(table[5])
        self.instruction_from_json = _call(_obj, _obj)(table[6])
        self.reset = _call(_obj, _obj)(table[7])
        self.set_order_state = _call(_obj, _obj, ctypes.c_int32, ctypes.c_double)(table[9])
        self.fill = _call(_obj, _obj, _obj)(table[10])
        self.add_trade = _call(_obj, _obj, _obj)(table[11])
        self.cancel_order = _call(_obj, _obj, ctypes.c_double)(table[12])
        self.canceled = _call(_obj, _obj, ctypes.c_double)(table[13])

    def decoder_variable(self, name):
        return capsule_word(quenlo.__capi__[name])
