import ctypes
import datetime as dt
import enum
import math
import os
import subprocess
import sys
import types

import pytest

import velmora.exchange_profile
from velmora.exchange_profile import venuecal
from velmora.exchange_profile.venuecal import AuctionPhase, SessionPhase, SessionType

from capi_helpers import capsule_address
from profile_core import USE_CN_PROFILE

MODULE = "velmora.exchange_profile.venuecal"


# ---- enums ----

@pytest.mark.parametrize("cls, members", [
    (SessionType, [("NON_TRADING", 0), ("NORMINAL", 1), ("SUSPENDED", 2), ("HALF_DAY", 4), ("CIRCUIT_BREAK", 16)]),
    (SessionPhase, [("UNKNOWN", 0), ("PREOPEN", 64), ("OPEN_AUCTION", 128), ("CONTINUOUS", 208), ("BREAK", 16),
                    ("SUSPENDED", 32), ("CLOSE_AUCTION", 192), ("CLOSED", 48)]),
    (AuctionPhase, [("ACTIVE", 1), ("NO_CANCEL", 2), ("FROZEN", 3), ("UNCROSSING", 4), ("DONE", 5)]),
])
def test_enums_have_their_members_in_order(cls, members):
    assert issubclass(cls, enum.IntEnum)
    assert cls.__module__ == MODULE
    assert [(m.name, m.value) for m in cls] == members
    for name, value in members:
        assert cls(value) is cls[name] and cls[name] == value


@pytest.mark.parametrize("cls, value", [(SessionType, 3), (AuctionPhase, 0), (SessionPhase, 1)])
def test_enum_lookup_of_a_non_member_raises(cls, value):
    with pytest.raises(ValueError):
        cls(value)


def test_session_phase_property_gives_the_enum_member():
    assert venuecal.SessionTime(9, 30).session_phase is SessionPhase.CONTINUOUS
    assert venuecal.SessionDateTime.from_unix(0).time.session_phase is SessionPhase.CONTINUOUS


# ---- module attributes and exports ----

def test_module_attributes():
    assert venuecal.enum is enum
    assert venuecal.timezone is dt.timezone
    assert venuecal.LOGGER is velmora.exchange_profile.LOGGER
    assert venuecal.__test__ == {}
    for name in ("SessionTime", "SessionTimeRange", "SessionDateTime"):
        cls = getattr(venuecal, name)
        assert cls.__module__ == MODULE and cls.__name__ == name


def test_exported_functions_behave_as_the_module_functions():
    capi = venuecal.__capi__
    offset = ctypes.CFUNCTYPE(ctypes.c_double)(capsule_address(capi["local_utc_offset_seconds"]))
    assert offset() == venuecal.local_utc_offset_seconds()

    to_datetime = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_double)(capsule_address(capi["unix_to_datetime"]))
    assert to_datetime(1704187800.5) == venuecal.unix_to_datetime(1704187800.5)

    fill = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_double, ctypes.c_void_p)(
        capsule_address(capi["c_ex_profile_unix_to_datetime"]))
    image = ctypes.create_string_buffer(48)
    assert fill(-1.0, ctypes.addressof(image)) == 0
    raw = image.raw
    assert (int.from_bytes(raw[16:18], "little"), raw[18], raw[19]) == (1969, 12, 31)
    assert (raw[12], raw[13], raw[14]) == (23, 59, 59)
    assert int.from_bytes(raw[40:44], "little") == 719162
    assert raw[22:24] == b"\0\0" and raw[44:48] == b"\0\0\0\0"  # reserved bytes are never written
    assert fill(math.nan, ctypes.addressof(image)) == -1
    assert image.raw == raw  # a failure leaves the record as it was


# ---- module functions ----

@pytest.mark.parametrize("unix_ts", [0.0, -1.0, 1704187800.25, -62135596800.0, 253402300799.0, 951868799.5])
def test_unix_to_datetime_matches_datetime(unix_ts):
    got = venuecal.unix_to_datetime(unix_ts)
    # The default profile's wall clock, labelled with PROFILE's zone (None
    # while the machine's offset is the default profile's).
    assert got.tzinfo is venuecal.PROFILE.time_zone
    assert got.replace(tzinfo=None) == dt.datetime.fromtimestamp(unix_ts, dt.timezone.utc).replace(tzinfo=None)
    assert venuecal.unix_to_datetime(unix_ts=unix_ts) == got


@pytest.mark.parametrize("unix_ts, text", [
    (math.nan, "unix_ts: nan out of range."),
    (math.inf, "unix_ts: inf out of range."),
    (-math.inf, "unix_ts: -inf out of range."),
    (1e20, "unix_ts: 1e+20 out of range."),
    (253402300800.0, "unix_ts: 253402300800.0 out of range."),
])
def test_unix_to_datetime_out_of_range(unix_ts, text):
    with pytest.raises(ValueError) as info:
        venuecal.unix_to_datetime(unix_ts)
    assert str(info.value) == text


def test_unix_to_datetime_argument_errors():
    for call in (lambda: venuecal.unix_to_datetime(), lambda: venuecal.unix_to_datetime("0"),
                 lambda: venuecal.unix_to_datetime(1, 2), lambda: venuecal.unix_to_datetime(ts=1)):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize("zone, offset", [("UTC", 0.0), ("Asia/Shanghai", 28800.0), ("America/Sao_Paulo", -10800.0),
                                          ("Asia/Kolkata", 19800.0)])
def test_local_utc_offset_follows_the_machine_zone(zone, offset):
    if not os.path.exists(os.path.join("/usr/share/zoneinfo", zone)):
        pytest.skip("no zone data for " + zone)
    code = "from velmora.exchange_profile import venuecal; print(venuecal.local_utc_offset_seconds())"
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env={**os.environ, "TZ": zone}, check=True)
    assert float(proc.stdout) == offset


def test_unix_to_datetime_at_the_cn_offset(fresh_python):
    proc = fresh_python(USE_CN_PROFILE + """
print(venuecal.unix_to_datetime(0.0).isoformat())
""")
    assert proc.stdout.strip() == "1970-01-01T08:00:00+08:00"


# ---- signature lines ----

SIGNATURES = {
    venuecal.local_utc_offset_seconds: "local_utc_offset_seconds() -> float",
    venuecal.unix_to_datetime: "unix_to_datetime(double unix_ts) -> datetime",
    venuecal.SessionTime.from_pytime: "SessionTime.from_pytime(type cls, time t) -> SessionTime",
    venuecal.SessionTime.from_ts: "SessionTime.from_ts(type cls, double ts) -> SessionTime",
    venuecal.SessionTime.from_timestamp: "SessionTime.from_timestamp(type cls, double unix_ts) -> SessionTime",
    venuecal.SessionTime.fromisoformat: "SessionTime.fromisoformat(type cls, str time_str) -> SessionTime",
    venuecal.SessionTime.to_pytime: "SessionTime.to_pytime(self) -> time",
    venuecal.SessionTime.isoformat: "SessionTime.isoformat(self, *args, **kwargs) -> str",
    venuecal.SessionDateTime.from_unix: "SessionDateTime.from_unix(type cls, double unix_ts) -> SessionDateTime",
    venuecal.SessionDateTime.from_pydatetime:
        "SessionDateTime.from_pydatetime(type cls, datetime t) -> SessionDateTime",
    venuecal.SessionDateTime.to_pydatetime: "SessionDateTime.to_pydatetime(self) -> datetime",
    venuecal.SessionDateTime.fork: "SessionDateTime.fork(self) -> SessionDateTime",
    venuecal.SessionDateTime.update: "SessionDateTime.update(self, double unix_ts) -> SessionDateTime",
}


def test_every_method_carries_its_signature_line():
    for function, line in SIGNATURES.items():
        assert function.__doc__ == line
    method_kinds = (types.MethodDescriptorType, types.ClassMethodDescriptorType)
    for cls in (venuecal.SessionTime, venuecal.SessionTimeRange, venuecal.SessionDateTime):
        methods = {name: m for name, m in vars(cls).items() if isinstance(m, method_kinds)}
        assert "__reduce__" in methods
        for name, method in methods.items():
            first = "type cls" if isinstance(method, types.ClassMethodDescriptorType) else "self"
            assert method.__doc__.startswith(f"{cls.__name__}.{name}({first}"), (cls, name)


class Text(str):
    pass


# Every entry point of the module binds its arguments the same way, whichever
# calling convention it has (constructor, class or static method, method,
# module function), and says the same thing for the same mistake.
@pytest.mark.parametrize("call, text", [
    (lambda: venuecal.SessionTime(1, 2, 3, 4, True),
     "SessionTime() takes at most 4 positional arguments (5 given)"),
    (lambda: venuecal.SessionTime(hours=1), "SessionTime() got an unexpected keyword argument 'hours'"),
    (lambda: venuecal.SessionDateEx(2024, 1, 2, True),
     "SessionDateEx() takes exactly 3 positional arguments (4 given)"),
    (lambda: venuecal.SessionDateEx(2024, 1), "SessionDateEx() missing required argument 'day' (pos 3)"),
    (lambda: venuecal.SessionTimeRange(venuecal.SessionTime(), start_time=venuecal.SessionTime()),
     "argument for SessionTimeRange() given by name ('start_time') and position (1)"),
    (lambda: venuecal.SessionDateRange(None, None, True),
     "SessionDateRange() takes exactly 2 positional arguments (3 given)"),
    (lambda: venuecal.SessionDate.days_in_month(2024), "days_in_month() missing required argument 'month' (pos 2)"),
    (lambda: venuecal.SessionDateEx.fromisocalendar(2024, 1, 1, 1),
     "fromisocalendar() takes exactly 3 positional arguments (4 given)"),
    (lambda: venuecal.SessionDateTime.from_unix(0.0, unix_ts=0.0),
     "argument for from_unix() given by name ('unix_ts') and position (1)"),
    (lambda: venuecal.PROFILE.time_to_seconds(dt.time(10), True, True),
     "time_to_seconds() takes at most 2 positional arguments (3 given)"),
    (lambda: venuecal.PROFILE.is_trading_day(day=dt.date(2024, 1, 2)),
     "is_trading_day() got an unexpected keyword argument 'day'"),
    (lambda: venuecal.unix_to_datetime(), "unix_to_datetime() missing required argument 'unix_ts' (pos 1)"),
    (lambda: venuecal.CallAuction(1), "__init__() takes no arguments"),
    (lambda: venuecal.ExchangeProfile(profile_id="X"), "__init__() takes no arguments"),
    # `method` is declared str: a subclass is refused like any other type.
    (lambda: venuecal.PROFILE.nearest_trading_date(dt.date(2024, 1, 2), Text("next")),
     "Argument 'method' has incorrect type (expected str, got Text)"),
])
def test_argument_binding_texts(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text
