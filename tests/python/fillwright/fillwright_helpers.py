"""Builders and stand-ins for the simulator tests: orders and market data,
an event engine written in Python (for the Python wiring), and views of the
C engine's records through ctypes at the offsets other modules read them."""
import ctypes
import re

from velmora.base.quenlo import brivet, dealkit, quotebook

T0 = 1704159000.0  # 2024-01-02 01:30:00 UTC
BUY, SELL = 10, 16
LIMIT, CANCEL, MARKET = 10, 1, 20


def order(order_id="A", side=BUY, volume=10.0, limit=10.0, order_type=LIMIT, ticker="X", timestamp=T0):
    fields = dict(ticker=ticker, timestamp=timestamp, side=side, volume=volume, order_type=order_type,
                  order_id=order_id)
    if limit is not None:
        fields["limit_price"] = limit
    return dealkit.TradeInstruction(**fields)


def trade(price, volume, side=SELL, ticker="X", timestamp=T0 + 1):
    return brivet.TransactionData(ticker=ticker, timestamp=timestamp, price=price, volume=volume, side=side)


def tick(bid, ask, volume=100.0, ticker="X", timestamp=T0 + 1):
    return quotebook.TickDataLite(ticker=ticker, timestamp=timestamp, last_price=(bid + ask) / 2, bid_price=bid,
                                  bid_volume=volume, ask_price=ask, ask_volume=volume)


class PyEngine:
    """An engine that is not a C engine: handlers per topic text (templates
    with {placeholders} match any single part), messages queued by put and
    dispatched by drain with the put keywords plus `topic`."""

    def __init__(self):
        self.handlers = {}
        self.queue = []
        self.calls = []

    def register_handler(self, topic, handler):
        self.calls.append(("register", str(topic), handler))
        self.handlers.setdefault(str(topic), []).append(handler)

    def unregister_handler(self, topic, handler):
        self.calls.append(("unregister", str(topic), handler))
        self.handlers[str(topic)].remove(handler)

    def put(self, topic, **kwargs):
        self.queue.append((topic, kwargs))

    @staticmethod
    def _matches(template, text):
        pattern = "^" + re.sub(r"\\{[^.]*?\\}", r"[^.]+", re.escape(template)) + "$"
        return re.match(pattern, text) is not None

    def drain(self):
        done = 0
        while self.queue:
            topic, kwargs = self.queue.pop(0)
            for template, handlers in list(self.handlers.items()):
                if self._matches(template, str(topic)):
                    for handler in list(handlers):
                        handler(topic=topic, **kwargs)
            done += 1
        return done

    def handler_count(self):
        return sum(len(h) for h in self.handlers.values())


def session_type(record):
    """The session type of a record's calendar view, read from its header: the
    view starts at byte 24 of the header, its date at byte 16 of the view and
    the type at byte 4 of the date (u16)."""
    return ctypes.c_uint16.from_address(record.data_addr + 24 + 16 + 4).value


# ---- C records behind the bus objects (first data field at byte 24) ----

u64 = ctypes.c_uint64


class HookRecord(ctypes.Structure):
    _fields_ = [("reserved", u64), ("handlers", ctypes.c_void_p), ("n_handlers", u64)]


class ByteMapRecord(ctypes.Structure):
    _fields_ = [("entries", ctypes.c_void_p), ("head", ctypes.c_void_p), ("tail", ctypes.c_void_p),
                ("listeners", ctypes.c_void_p), ("capacity", u64), ("size", u64), ("occupied", u64),
                ("seed", u64), ("value_size", u64), ("entry_size", u64), ("end", ctypes.c_void_p)]


def word(obj, offset):
    return ctypes.c_void_p.from_address(id(obj) + offset).value


def hook_entries(hook):
    """The number of handler entries (C ones included) of an EventHook."""
    return HookRecord.from_address(word(hook, 24)).n_handlers


def generic_map(engine):
    """The byte map of an engine's generic hooks."""
    return ByteMapRecord.from_address(word(engine, 40))


def exact_map(engine):
    return ByteMapRecord.from_address(word(engine, 32))
