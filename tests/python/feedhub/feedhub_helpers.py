"""Helpers for the feedhub tests: records of every kind, ctypes access to the
C-level tables of MonitorManager and MarketDataService (PYFUNCTYPE keeps the
interpreter lock and raises a pending exception), and a read-only view of a
service's subscription entries."""
import ctypes

from capi_helpers import capsule_address, vtable_slots
from velmora.base.quenlo import brivet, quenlo, quotebook, tavish
from velmora.engine import feedhub

TS = 1_700_000_000.0  # 2023-11-14 22:13:20 UTC


# ---- monitors and logger ----

class RecordingLogger:
    """Stands in for the module's LOGGER: keeps (level, text) pairs."""

    def __init__(self):
        self.lines = []

    def info(self, text):
        self.lines.append(("info", text))

    def error(self, text):
        self.lines.append(("error", text))


class Recorder(feedhub.MarketDataMonitor):
    """A monitor that keeps what it was fed (in a shared journal when given)
    and values itself as a dict."""

    def __init__(self, name="rec", monitor_id=None, journal=None, value=None):
        super().__init__(name, monitor_id)
        self.seen = []
        self.journal = journal
        self._value = value if value is not None else {}

    def __call__(self, market_data, **kwargs):
        self.seen.append(market_data)
        if self.journal is not None:
            self.journal.append(self.name)

    def clear(self):
        self.seen.clear()

    @property
    def value(self):
        return self._value


# ---- records ----

def tick(ticker="T", timestamp=TS, last_price=10.0, **levels):
    levels = levels or dict(bid_price_1=last_price - 0.5, bid_volume_1=5.0, ask_price_1=last_price + 0.5,
                            ask_volume_1=7.0)
    return quotebook.TickData(ticker=ticker, timestamp=timestamp, last_price=last_price, **levels)


def tick_lite(ticker="T", timestamp=TS, last_price=10.0):
    return quotebook.TickDataLite(ticker=ticker, timestamp=timestamp, last_price=last_price, bid_price=9.5,
                                  bid_volume=1.0, ask_price=10.5, ask_volume=1.0)


def transaction(ticker="T", timestamp=TS, price=10.0):
    return brivet.TransactionData(ticker=ticker, timestamp=timestamp, price=price, volume=2.0, side=1)


def order(ticker="T", timestamp=TS, price=10.0):
    return brivet.OrderData(ticker=ticker, timestamp=timestamp, price=price, volume=3.0, side=1)


def bar(ticker="T", timestamp=TS, close_price=10.0):
    return brivet.BarData(ticker=ticker, timestamp=timestamp, high_price=close_price + 1, low_price=close_price - 1,
                          close_price=close_price)


def internal(ticker="T", timestamp=TS):
    return tavish.InternalData(ticker=ticker, timestamp=timestamp)


class _Quenlo:
    def __init__(self):
        entries = quenlo.__capi__
        self.init_buffer = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_double)(
            capsule_address(entries["c_init_buffer"]))
        self.attach_header = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p, ctypes.c_int)(
            vtable_slots(quenlo.MarketData, 2)[1])


_QUENLO = _Quenlo()


def raw_record(dtype, ticker="T", timestamp=TS, price=0.0):
    """A plain MarketData owning a header of any data type (made as a generic
    header of the right size and relabelled), whatever decoders exist; the
    body's first field is `price`."""
    made_as = dtype if dtype in (20, 30, 31, 32, 40, 50, 51) else 50
    header = _QUENLO.init_buffer(made_as, ticker.encode(), timestamp)
    record = quenlo.MarketData.__new__(quenlo.MarketData)
    _QUENLO.attach_header(record, header, 1)
    ctypes.c_int32.from_address(header).value = dtype
    ctypes.c_double.from_address(header + 72).value = price
    return record


def headerless(cls=quenlo.MarketData):
    """A record object made without __init__: it has no header."""
    return cls.__new__(cls)


# ---- C-level tables ----

_void = None
_obj = ctypes.py_object
_ptr = ctypes.c_void_p


class ManagerTable:
    """The ten slots of MonitorManager's table."""

    def __init__(self):
        s = vtable_slots(feedhub.MonitorManager, 10)
        self.feed_monitor = ctypes.PYFUNCTYPE(_void, _obj, _obj, _obj)(s[0])
        self.c_on_market_data = ctypes.PYFUNCTYPE(_void, _obj, _ptr)(s[1])
        self.on_market_data = ctypes.PYFUNCTYPE(_void, _obj, _obj)(s[2])
        self.add_monitor = ctypes.PYFUNCTYPE(_void, _obj, _obj)(s[3])
        self.pop_monitor = ctypes.PYFUNCTYPE(_void, _obj, _obj)(s[4])
        self.clear_monitors = ctypes.PYFUNCTYPE(_void, _obj)(s[5])
        self.start = ctypes.PYFUNCTYPE(_void, _obj)(s[6])
        self.stop = ctypes.PYFUNCTYPE(_void, _obj)(s[7])
        self.clear = ctypes.PYFUNCTYPE(_void, _obj)(s[8])
        self.get_values = ctypes.PYFUNCTYPE(_obj, _obj)(s[9])


class ServiceTable:
    """The eleven slots of MarketDataService's table."""

    def __init__(self):
        s = vtable_slots(feedhub.MarketDataService, 11)
        self.c_subscription_buffer_extend = ctypes.PYFUNCTYPE(_void, _obj)(s[0])
        self.c_update_subscription = ctypes.PYFUNCTYPE(_void, _obj, _ptr)(s[1])
        self.c_on_internal_data = ctypes.PYFUNCTYPE(_void, _obj, _ptr)(s[2])
        self.c_on_market_data = ctypes.PYFUNCTYPE(_void, _obj, _ptr)(s[3])
        self.on_internal_data = ctypes.PYFUNCTYPE(_void, _obj, _obj)(s[4])
        self.on_market_data = ctypes.PYFUNCTYPE(_void, _obj, _obj)(s[5])
        self.get_market_price = ctypes.PYFUNCTYPE(ctypes.c_double, _obj, _obj)(s[6])
        self.set_manager = ctypes.PYFUNCTYPE(_void, _obj, _obj)(s[7])
        self.add_monitor = ctypes.PYFUNCTYPE(_void, _obj, _obj)(s[8])
        self.pop_monitor = ctypes.PYFUNCTYPE(_void, _obj, _obj, _obj, _obj)(s[9])
        self.clear = ctypes.PYFUNCTYPE(_void, _obj)(s[10])


# ---- the service's subscription table, read in place ----

class Subscription(ctypes.Structure):
    _fields_ = [("ticker", ctypes.c_char_p), ("timestamp", ctypes.c_double), ("market_price", ctypes.c_double),
                ("n_records", ctypes.c_uint64), ("subscribed_transaction", ctypes.c_uint8),
                ("subscribed_order", ctypes.c_uint8), ("subscribed_tick_lite", ctypes.c_uint8),
                ("subscribed_tick", ctypes.c_uint8), ("subscribed_bar", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8 * 3)]


class ServiceFields(ctypes.Structure):
    _fields_ = [("ob_refcnt", ctypes.c_ssize_t), ("ob_type", ctypes.c_void_p), ("vtable", ctypes.c_void_p),
                ("subscription_capacity", ctypes.c_size_t), ("subscriptions", ctypes.c_void_p),
                ("subscription_buffer", ctypes.POINTER(Subscription)), ("profile", ctypes.c_void_p),
                ("timestamp", ctypes.c_double), ("n_subscribed", ctypes.c_size_t), ("monitor", ctypes.c_void_p),
                ("monitor_manager", ctypes.c_void_p)]


def fields(service):
    return ServiceFields.from_address(id(service))


def entry(service, index):
    """A copy of subscription entry `index` of the service."""
    f = fields(service)
    assert index < f.n_subscribed
    e = f.subscription_buffer[index]
    return Subscription.from_buffer_copy(e)


FLAGS = ("subscribed_transaction", "subscribed_order", "subscribed_tick_lite", "subscribed_tick", "subscribed_bar")


def flags(service, index):
    e = entry(service, index)
    return {name for name in FLAGS if getattr(e, name)}
