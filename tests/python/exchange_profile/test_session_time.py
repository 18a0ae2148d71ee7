import copy
import gc
import math
import pickle
import sys
from datetime import datetime, time, timedelta, timezone

import pytest

from velmora.exchange_profile.venuecal import SessionPhase, SessionTime, SessionTimeRange

from profile_core import USE_CN_PROFILE

RANGE_TYPE_NAME = "velmora.exchange_profile.venuecal.SessionTime"


def churn():
    """Allocates and frees enough small blocks to reuse freed records."""
    gc.collect()
    for _ in range(3):
        junk = [bytearray(16) for _ in range(20000)] + [bytearray(40) for _ in range(20000)]
        del junk


def wall_clock(t):
    return (t.hour, t.minute, t.second, t.nanosecond)


# ---- construction ----

@pytest.mark.parametrize("args, clock, ts, text", [
    ((), (0, 0, 0, 0), 0.0, "<SessionTime>(00:00:00)"),
    ((9, 30, 0, 500_000_000), (9, 30, 0, 500_000_000), 34200.5, "<SessionTime>(09:30:00.500000)"),
    ((23, 59, 59, 999_999_999), (23, 59, 59, 999_999_999), 86399.999999999, "<SessionTime>(23:59:59.999999)"),
    ((14,), (14, 0, 0, 0), 50400.0, "<SessionTime>(14:00:00)"),
])
def test_constructor_stores_the_wall_clock(args, clock, ts, text):
    t = SessionTime(*args)
    assert wall_clock(t) == clock
    assert t.microsecond == clock[3] // 1000
    assert t.ts == pytest.approx(ts, abs=1e-9)
    assert repr(t) == str(t) == text
    # The default profile's session runs from midnight without breaks.
    assert t.elapsed_seconds == pytest.approx(ts, abs=1e-9)
    assert t.session_phase is SessionPhase.CONTINUOUS


def test_keywords_and_subclass_construction():
    class Custom(SessionTime):
        pass

    t = Custom(minute=5, nanosecond=7, hour=1)
    assert type(t) is Custom
    assert wall_clock(t) == (1, 5, 0, 7)
    assert repr(t) == "<Custom>(01:05:00)"  # 7 ns is no whole microsecond


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((-1,), {}, OverflowError, "can't convert negative value to uint8_t"),
    ((256,), {}, OverflowError, "value too large to convert to uint8_t"),
    ((0, 300), {}, OverflowError, "value too large to convert to uint8_t"),
    ((0, 0, -5), {}, OverflowError, "can't convert negative value to uint8_t"),
    ((0, 0, 0, 2**32), {}, OverflowError, "value too large to convert to uint32_t"),
    ((0, 0, 0, -1), {}, OverflowError, "can't convert negative value to uint32_t"),
    ((1.5,), {}, TypeError, "integer"),
    ((0, 0, 0, 0, True), {}, TypeError, "at most 4"),
    ((), {"hours": 1}, TypeError, "hours"),
])
def test_constructor_refuses_values_outside_the_c_widths(args, kwargs, error, text):
    with pytest.raises(error, match=text):
        SessionTime(*args, **kwargs)


def test_fields_are_stored_unchecked():
    t = SessionTime(25, 0, 0)
    assert t.ts == 90000.0
    with pytest.raises(ValueError):
        t.to_pytime()
    with pytest.raises(ValueError):
        repr(t)
    with pytest.raises(ValueError):
        SessionTime(0, 0, 0, 1_000_000_000).isoformat()
    big = SessionTime(0, 0, 0, 2**32 - 1)
    assert big.nanosecond == 2**32 - 1
    assert big.microsecond == (2**32 - 1) // 1000


def test_object_without_record_raises_instead_of_reading():
    empty = SessionTime(9, no_alloc=True)
    for read in (lambda: empty.hour, lambda: empty.nanosecond, lambda: empty.ts, lambda: empty.session_phase,
                 lambda: empty.elapsed_seconds, empty.to_pytime, lambda: repr(empty)):
        with pytest.raises(ValueError, match="SessionTime object holds no record"):
            read()
    # Comparisons order record-less objects first and equal among themselves.
    assert empty < SessionTime()
    assert SessionTime() > empty
    assert empty == SessionTime(no_alloc=True)
    assert not SessionTime(no_alloc=0) == empty  # a false no_alloc allocates


# ---- class methods ----

@pytest.mark.parametrize("ts, clock", [
    (0.0, (0, 0, 0, 0)),
    (34200.1, (9, 30, 0, 99_999_999)),  # truncated, not rounded
    (34200.5, (9, 30, 0, 500_000_000)),
    (86399.999999999, (23, 59, 59, 999_999_998)),
    (3600, (1, 0, 0, 0)),
])
def test_from_ts(ts, clock):
    t = SessionTime.from_ts(ts)
    assert type(t) is SessionTime
    assert wall_clock(t) == clock
    assert t.elapsed_seconds == pytest.approx(ts)


@pytest.mark.parametrize("ts", [86400.0, -0.5, 1e300, math.inf, -math.inf, math.nan])
def test_from_ts_refuses_seconds_outside_one_day(ts):
    with pytest.raises(ValueError) as info:
        SessionTime.from_ts(ts)
    assert str(info.value) == "Timestamp out of range for a single day: " + repr(ts)


# Timestamps whose fractions are exact binary fractions, so that the
# datetime oracle (which rounds to microseconds) sees the same instant.
TIMESTAMPS = [0.0, 1.5, -1.0, -0.25, 59.75, 86399.5, 86400.0, -86400.0, -86401.0, 1704187800.0, 1704240000.0,
              -2208988800.0, -62135596800.0, 253402300799.0, 951782400.0 + 0.125, 1e9 + 0.5]


@pytest.mark.parametrize("unix_ts", TIMESTAMPS)
def test_from_timestamp_matches_datetime(unix_ts):
    expected = datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(seconds=unix_ts)
    t = SessionTime.from_timestamp(unix_ts)
    assert type(t) is SessionTime
    assert (t.hour, t.minute, t.second, t.microsecond) == (
        expected.hour, expected.minute, expected.second, expected.microsecond)


@pytest.mark.parametrize("unix_ts", [math.nan, math.inf, -math.inf])
def test_from_timestamp_refuses_non_finite_times(unix_ts):
    with pytest.raises(ValueError) as info:
        SessionTime.from_timestamp(unix_ts)
    assert str(info.value) == "Invalid timestamp: " + repr(unix_ts)


def test_from_timestamp_keeps_far_times_within_the_day():
    for unix_ts in (1e300, -1e300, 2.0**60, -(2.0**60) - 0.5, -1e-300):
        assert 0.0 <= SessionTime.from_timestamp(unix_ts).ts < 86400.0


def test_from_pytime_and_fromisoformat():
    aware = time(9, 30, 1, 250, tzinfo=timezone(timedelta(hours=5)), fold=1)
    t = SessionTime.from_pytime(aware)
    assert wall_clock(t) == (9, 30, 1, 250_000)
    assert t.to_pytime() == time(9, 30, 1, 250)
    assert t.to_pytime().tzinfo is None
    parsed = SessionTime.fromisoformat("09:30:00.5")
    assert wall_clock(parsed) == (9, 30, 0, 500_000_000)
    assert parsed.isoformat() == "09:30:00.500000"
    assert parsed.isoformat(timespec="minutes") == "09:30"
    assert parsed.isoformat("seconds") == "09:30:00"


def test_class_methods_always_make_a_session_time():
    class Custom(SessionTime):
        pass

    for made in (Custom.from_pytime(time(1)), Custom.from_ts(1.0), Custom.from_timestamp(1.0),
                 Custom.fromisoformat("01:00")):
        assert type(made) is SessionTime


@pytest.mark.parametrize("call, text", [
    (lambda: SessionTime.from_pytime(None),
     "Argument 't' has incorrect type (expected datetime.time, got NoneType)"),
    (lambda: SessionTime.from_pytime(datetime(2024, 1, 1)),
     "Argument 't' has incorrect type (expected datetime.time, got datetime.datetime)"),
    (lambda: SessionTime.fromisoformat(b"09:30"),
     "Argument 'time_str' has incorrect type (expected str, got bytes)"),
    (lambda: SessionTime.from_ts("1"), "must be real number, not str"),
    (lambda: SessionTime.from_ts(), "missing required argument 'ts'"),
    (lambda: SessionTime.from_ts(1.0, 2.0), "from_ts() takes exactly 1 positional argument (2 given)"),
    (lambda: SessionTime.from_timestamp(unix=1.0), "unexpected keyword argument 'unix'"),
])
def test_class_method_argument_errors(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert text in str(info.value)


def test_float_arguments_by_keyword():
    assert wall_clock(SessionTime.from_ts(ts=60.0)) == (0, 1, 0, 0)
    assert wall_clock(SessionTime.from_timestamp(unix_ts=-60)) == (23, 59, 0, 0)


# ---- subtraction ----

def test_subtraction_gives_the_range_from_the_right_operand():
    for earlier in (SessionTime(9), time(9)):
        span = SessionTime(10) - earlier
        assert type(span) is SessionTimeRange
        assert wall_clock(span.start_time) == (9, 0, 0, 0)
        assert wall_clock(span.end_time) == (10, 0, 0, 0)
        assert span.elapsed_seconds == 3600.0


@pytest.mark.parametrize("left, right, text", [
    (SessionTime(10), 5, "Can not subtract SessionTime with int"),
    (SessionTime(10), datetime(2024, 1, 1), "Can not subtract SessionTime with datetime"),
    (SessionTime(10), None, "Can not subtract SessionTime with NoneType"),
    (5, SessionTime(10), "unsupported operand"),
    (time(10), SessionTime(9), "unsupported operand"),
])
def test_subtraction_errors(left, right, text):
    with pytest.raises(TypeError) as info:
        left - right
    assert text in str(info.value)


# ---- comparison and hashing ----

@pytest.mark.parametrize("a, b, order", [
    (SessionTime(9, 30), SessionTime(9, 30), 0),
    (SessionTime(9, 30), time(9, 30), 0),
    (SessionTime(9, 30, 0, 1), time(9, 30), 1),
    (SessionTime(9, 30, 0, 999), time(9, 30, 0, 1), -1),  # nanoseconds below a microsecond count
    (SessionTime(9, 59, 59), SessionTime(10), -1),
    (SessionTime(10, 0, 1), SessionTime(10, 0, 0, 999_999_999), 1),
    (SessionTime(23), time(1, 59), 1),
])
def test_comparisons_order_by_wall_clock(a, b, order):
    assert (a == b) is (order == 0)
    assert (a != b) is (order != 0)
    assert (a < b) is (order < 0)
    assert (a <= b) is (order <= 0)
    assert (a > b) is (order > 0)
    assert (a >= b) is (order >= 0)


def test_time_on_the_left_compares_through_the_reflected_operation():
    assert time(9, 30) == SessionTime(9, 30)
    assert time(9, 29) < SessionTime(9, 30)


def test_comparison_with_other_types_raises():
    for op in (lambda a, b: a == b, lambda a, b: a != b, lambda a, b: a < b, lambda a, b: a >= b):
        with pytest.raises(TypeError) as info:
            op(SessionTime(9, 30), "09:30")
        assert str(info.value) == "Can not compare SessionTime with str"


def test_unhashable():
    with pytest.raises(TypeError, match="unhashable"):
        hash(SessionTime(1))


def test_elapsed_seconds_take_no_part_in_equality(fresh_python):
    proc = fresh_python(
        "from velmora.exchange_profile.venuecal import SessionTime\n"
        "made_at_default = SessionTime(12)\n"
        + USE_CN_PROFILE +
        "made_at_cn = SessionTime(12)\n"
        "print(made_at_default == made_at_cn, made_at_default.elapsed_seconds, made_at_cn.elapsed_seconds,"
        " made_at_cn.session_phase.name)\n")
    equal, default_elapsed, cn_elapsed, phase = proc.stdout.split()
    assert (equal, phase) == ("True", "BREAK")
    # 12:00 is in the CN lunch break: two hours after the 09:30 start.
    assert (float(default_elapsed), float(cn_elapsed)) == pytest.approx((43200.0, 7200.0), abs=1e-6)


# ---- SessionTimeRange ----

def test_range_copies_its_ends_into_its_own_record():
    start, end = SessionTime(9, 30), SessionTime(11, 30, 0, 5000)
    refs = sys.getrefcount(start), sys.getrefcount(end)
    span = SessionTimeRange(start, end)
    assert (sys.getrefcount(start), sys.getrefcount(end)) == refs  # the arguments are not kept
    assert span.start_time is not start and span.start_time == start
    assert span.start_time is span.start_time  # made once
    assert span.end_time == end
    assert span.elapsed_seconds == pytest.approx(end.elapsed_seconds - start.elapsed_seconds)
    assert repr(span) == "<SessionTimeRange>(elapsed_seconds=7,200.000, start=09:30:00, end=11:30:00.000005)"


def test_range_views_outlive_the_range():
    hour = (SessionTime(10) - SessionTime(9)).start_time.hour
    churn()
    assert hour == 9
    end = SessionTimeRange(SessionTime(8), SessionTime(17, 45, 30, 123456789)).end_time
    churn()
    assert wall_clock(end) == (17, 45, 30, 123456789)
    views = [(SessionTime(h) - SessionTime(h - 1)) for h in range(1, 24)]
    kept = [(v.start_time, v.end_time) for v in views]
    del views
    churn()
    assert [(a.hour, b.hour) for a, b in kept] == [(h - 1, h) for h in range(1, 24)]


def test_range_constructor_errors():
    with pytest.raises(TypeError) as info:
        SessionTimeRange(None, SessionTime())
    assert str(info.value) == (
        f"Argument 'start_time' has incorrect type (expected {RANGE_TYPE_NAME}, got NoneType)")
    with pytest.raises(TypeError, match="Argument 'end_time' has incorrect type"):
        SessionTimeRange(SessionTime(), time(1))
    with pytest.raises(ValueError, match="SessionTime object holds no record"):
        SessionTimeRange(SessionTime(), SessionTime(no_alloc=True))
    with pytest.raises(TypeError):
        SessionTimeRange(SessionTime())


def test_range_without_record():
    shell = SessionTimeRange(None, None, no_alloc=True)
    assert shell.start_time is None and shell.end_time is None
    with pytest.raises(ValueError, match="SessionTimeRange object holds no record"):
        shell.elapsed_seconds
    with pytest.raises(ValueError):
        repr(shell)
    with pytest.raises(TypeError, match="Argument 'start_time' has incorrect type"):
        SessionTimeRange(1, None, no_alloc=True)


def test_range_identity_semantics_and_subclass_text():
    class Window(SessionTimeRange):
        pass

    a, b = SessionTimeRange(SessionTime(1), SessionTime(2)), SessionTimeRange(SessionTime(1), SessionTime(2))
    assert a != b and a == a
    assert hash(a) != hash(b)
    assert repr(Window(SessionTime(1), SessionTime(2))).startswith("<Window>(elapsed_seconds=3,600.000")
    assert gc.is_tracked(a)


@pytest.mark.parametrize("obj", [SessionTime(1), SessionTimeRange(SessionTime(1), SessionTime(2))])
def test_pickling_is_refused(obj):
    for attempt in (lambda: pickle.dumps(obj), lambda: copy.copy(obj), lambda: obj.__setstate__({})):
        with pytest.raises(TypeError) as info:
            attempt()
        assert str(info.value) == "no default __reduce__ due to non-trivial __cinit__"
