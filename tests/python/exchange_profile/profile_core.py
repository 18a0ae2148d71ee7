"""Test access to the exchange-profile core and to ExchangeProfile's C-level
table, through ctypes:

- the core's globals (active profile, calendar cache, listener list);
- USE_CN_PROFILE, code that makes the CN profile active without its trading
  calendar in a fresh interpreter;
- installing a calendar of chosen days as the cache, or an empty one;
- profile records built in Python memory (kept alive for the whole run) and
  wrapped by the C-level factory;
- the 19 entries of ExchangeProfile's C-level method table;
- fixtures that activate a profile and always restore the default one.
"""
import ctypes
import datetime as dt
import os

import pytest

from capi_helpers import vtable_slots
from velmora.exchange_profile import venuecal

CORE = ctypes.CDLL(os.path.join(os.path.dirname(venuecal.__file__), "libvenuecore.so"))
LIBC = ctypes.CDLL(None)
LIBC.calloc.restype = ctypes.c_void_p
LIBC.calloc.argtypes = [ctypes.c_size_t, ctypes.c_size_t]
LIBC.free.argtypes = [ctypes.c_void_p]

EX_PROFILE = ctypes.c_void_p.in_dll(CORE, "EX_PROFILE")
CACHE = ctypes.c_void_p.in_dll(CORE, "EX_TRADE_CALENDAR_CACHE")
LISTENERS = ctypes.c_void_p.in_dll(CORE, "EX_PROFILE_ACTIVATION_LISTENERS")


# ---- records ----

class SessionTimeRecord(ctypes.Structure):
    _fields_ = [("elapsed_seconds", ctypes.c_double), ("nanosecond", ctypes.c_uint32), ("hour", ctypes.c_uint8),
                ("minute", ctypes.c_uint8), ("second", ctypes.c_uint8), ("session_phase", ctypes.c_uint8)]


class SessionDateRecord(ctypes.Structure):
    _fields_ = [("year", ctypes.c_uint16), ("month", ctypes.c_uint8), ("day", ctypes.c_uint8),
                ("session_type", ctypes.c_uint16)]


class RangeHead(ctypes.Structure):
    _fields_ = [("start_date", SessionDateRecord), ("end_date", SessionDateRecord), ("n_days", ctypes.c_uint64)]


class SessionBreakRecord(ctypes.Structure):
    pass


SessionBreakRecord._fields_ = [
    ("break_start", SessionTimeRecord), ("break_end", SessionTimeRecord), ("break_start_ts", ctypes.c_double),
    ("break_end_ts", ctypes.c_double), ("break_length_seconds", ctypes.c_double),
    ("next_break", ctypes.POINTER(SessionBreakRecord))]

PHASE_RESOLVER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_double)
TYPE_RESOLVER = ctypes.CFUNCTYPE(ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint8, ctypes.c_uint8)
TRADE_CALENDAR = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)


class ProfileRecord(ctypes.Structure):
    _fields_ = [("profile_id", ctypes.c_char * 64), ("session_start", SessionTimeRecord),
                ("session_end", SessionTimeRecord), ("session_start_ts", ctypes.c_double),
                ("session_end_ts", ctypes.c_double), ("session_length_seconds", ctypes.c_double),
                ("open_call_auction", ctypes.c_void_p), ("close_call_auction", ctypes.c_void_p),
                ("session_breaks", ctypes.POINTER(SessionBreakRecord)), ("tz_name", ctypes.c_char_p),
                ("tz_offset_seconds", ctypes.c_double), ("on_activate", ctypes.c_void_p),
                ("on_deactivate", ctypes.c_void_p), ("trade_calendar", TRADE_CALENDAR),
                ("resolve_auction_phase", PHASE_RESOLVER), ("resolve_session_phase", PHASE_RESOLVER),
                ("resolve_session_type", TYPE_RESOLVER)]


assert ctypes.sizeof(ProfileRecord) == 208 and ctypes.sizeof(SessionBreakRecord) == 64


def hm(hour, minute=0):
    return hour * 3600 + minute * 60


def time_record(seconds, nanosecond=0):
    seconds = int(seconds)
    return SessionTimeRecord(0.0, nanosecond, seconds // 3600, seconds % 3600 // 60, seconds % 60, 0)


def continuous_between(start, end, breaks=()):
    """A phase resolver: CONTINUOUS within [start, end) outside the breaks."""
    def phase(s):
        if not start <= s < end:
            return 48
        return 16 if any(b0 <= s < b1 for b0, b1 in breaks) else 208
    return phase


_KEEP = []  # records, breaks and callbacks live as long as the process


def make_record(profile_id=b"TEST", session=(hm(9, 30), hm(15)), breaks=((hm(11, 30), hm(13)),),
                tz_name=b"Test/Zone", tz_offset=28800.0, length=None, start_nanosecond=0, phase=None,
                session_type=lambda y, m, d: 1):
    """A profile record in Python memory with the given session, breaks and zone."""
    start, end = session
    chain = None
    for b0, b1 in reversed(breaks):
        node = SessionBreakRecord(time_record(b0), time_record(b1), b0, b1, b1 - b0,
                                  ctypes.pointer(chain) if chain is not None else None)
        _KEEP.append(node)
        chain = node
    if length is None:
        length = (end - start) - sum(b1 - b0 for b0, b1 in breaks)
    record = ProfileRecord()
    record.profile_id = profile_id
    record.session_start = time_record(start, start_nanosecond)
    record.session_end = time_record(end)
    record.session_start_ts, record.session_end_ts, record.session_length_seconds = start, end, length
    record.session_breaks = ctypes.pointer(chain) if chain is not None else None
    record.tz_name = tz_name
    record.tz_offset_seconds = tz_offset
    callbacks = (TRADE_CALENDAR(lambda a, b: None), PHASE_RESOLVER(lambda s: 5),
                 PHASE_RESOLVER(phase or continuous_between(start, end, breaks)), TYPE_RESOLVER(session_type))
    record.trade_calendar, record.resolve_auction_phase, record.resolve_session_phase, \
        record.resolve_session_type = callbacks
    _KEEP.extend((record, callbacks))
    return record


# ---- the C-level table ----

_SLOTS = vtable_slots(venuecal.ExchangeProfile, 19)
_P, _O, _D, _I = ctypes.py_object, ctypes.py_object, ctypes.c_double, ctypes.c_int


def _entry(slot, restype, *argtypes):
    # PYFUNCTYPE keeps the interpreter lock and raises a pending exception.
    return ctypes.PYFUNCTYPE(restype, *argtypes)(_SLOTS[slot])


class Table:
    """ExchangeProfile's C-level entries, by slot."""
    c_new_bound_instance = _entry(0, _O)
    c_from_header = _entry(1, _O, ctypes.c_void_p)
    c_listener_adapter = _entry(2, None, ctypes.c_void_p, ctypes.c_void_p, _P)
    c_bind = _entry(3, None, _P, ctypes.c_void_p)
    c_time_in_market_session = _entry(4, _I, _P, _O)
    c_timestamp_in_market_session = _entry(5, _I, _P, _D)
    c_timestamp_in_auction_session = _entry(6, _I, _P, _D)
    c_trade_calendar = _entry(7, _O, _P, _O, _O)
    c_is_trading_day = _entry(8, _I, _P, _O)
    c_timestamp_to_datetime = _entry(9, _O, _P, _D)
    c_timestamp_to_date = _entry(10, _O, _P, _D)
    c_time_to_seconds = _entry(11, _D, _P, _O, _I)
    c_timestamp_to_seconds = _entry(12, _D, _P, _D, _I)
    c_break_adjusted = _entry(13, _D, _P, _D)
    c_trading_time_between = _entry(14, _D, _P, _O, _O)
    c_trading_days_before = _entry(15, _O, _P, _O, ctypes.c_size_t)
    c_trading_days_after = _entry(16, _O, _P, _O, ctypes.c_size_t)
    c_trading_days_between = _entry(17, ctypes.c_int64, _P, _O, _O)
    c_nearest_trading_date = _entry(18, _O, _P, _O, _I)


HOOK = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


def count_hooks(record):
    """Sets the record's activation and deactivation hooks to counters; returns
    the {"activate": n, "deactivate": n} they count into."""
    counts = {"activate": 0, "deactivate": 0}

    def counter(name):
        def hook(_profile):
            counts[name] += 1
        return HOOK(hook)

    hooks = (counter("activate"), counter("deactivate"))
    record.on_activate, record.on_deactivate = (ctypes.cast(hook, ctypes.c_void_p).value for hook in hooks)
    _KEEP.append(hooks)
    return counts


def wrap(record):
    """ExchangeProfile.c_from_header of a record: a profile object bound to it for life."""
    return Table.c_from_header(ctypes.addressof(record))


# ---- the core's calendar cache and listeners ----

def drop_cache():
    LIBC.free(CACHE.value)
    CACHE.value = None


def install_calendar(days):
    """Replaces the calendar cache with one of these days (ascending dates)."""
    drop_cache()
    head = ctypes.sizeof(RangeHead)
    block = LIBC.calloc(1, head + 6 * len(days))
    assert block
    entries = (SessionDateRecord * len(days)).from_address(block + head)
    for entry, day in zip(entries, days):
        entry.year, entry.month, entry.day, entry.session_type = day.year, day.month, day.day, 1
    range_head = RangeHead.from_address(block)
    range_head.n_days = len(days)
    if days:
        range_head.start_date, range_head.end_date = entries[0], entries[len(days) - 1]
    CACHE.value = block


def listener_nodes():
    """(id, user_data) of every node of the activation-listener list, in order."""
    nodes, address = [], LISTENERS.value
    while address:
        node_id, _callback, user_data, address = (ctypes.c_void_p * 4).from_address(address)
        nodes.append((node_id, user_data))
    return nodes


def active_id():
    return (ctypes.c_char * 64).from_address(EX_PROFILE.value).value.decode()


# ---- the CN profile in a fresh interpreter ----

# Makes the CN profile the active one, without its trading calendar, for
# child-process tests of behaviour at a non-zero UTC offset. The profile is
# activated as usual (so the module's PROFILE follows it and datetimes carry
# its zone); the calendar cache its activation installs is then released
# again, so every day counts as a trading day as before. Run it in a fresh
# interpreter only (see the `fresh_python` fixture).
USE_CN_PROFILE = """
import ctypes, os
from velmora.exchange_profile import venuecal
_core = ctypes.CDLL(os.path.join(os.path.dirname(venuecal.__file__), "libvenuecore.so"))
venuecal.PROFILE_CN.activate()
_cache = ctypes.c_void_p.in_dll(_core, "EX_TRADE_CALENDAR_CACHE")
_libc_free = ctypes.CDLL(None).free
_libc_free.argtypes = [ctypes.c_void_p]
_libc_free(_cache.value)
_cache.value = None
"""


# ---- fixtures ----

@pytest.fixture
def restore_default():
    """Whatever a test activates, the default profile is active afterwards
    (which also frees any calendar cache)."""
    yield
    venuecal.PROFILE_DEFAULT.activate()
    assert active_id() == "DEFAULT" and CACHE.value is None


@pytest.fixture
def cn_active(restore_default):
    """The CN profile active, with its real trading calendar as the cache."""
    venuecal.PROFILE_CN.activate()
    yield venuecal.PROFILE_CN


SMALL_CALENDAR = [dt.date(2024, 1, 2), dt.date(2024, 1, 3), dt.date(2024, 1, 5), dt.date(2024, 1, 8)]


@pytest.fixture
def small_calendar(cn_active):
    """The CN session (09:30-15:00, break 11:30-13:00, 14400 s, UTC+8) active,
    with the cached trading days 2024-01-02, 01-03, 01-05 and 01-08."""
    install_calendar(SMALL_CALENDAR)
    yield cn_active


@pytest.fixture
def cn_without_cache(cn_active):
    """The CN session active with no calendar cache: every day counts."""
    drop_cache()
    yield cn_active
